package probe;

/** A main class whose static initializer leaves a sign on standard output: a dry run must not run it. */
public class InitRuns {
    static {
        System.out.println("initializer ran");
    }

    public static void main(String[] args) {
        System.out.println("main ran");
    }
}
