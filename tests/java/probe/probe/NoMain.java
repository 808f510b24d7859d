package probe;

/** A class with no main at all, whose static initializer leaves a sign on standard output. */
public final class NoMain {
    static {
        System.out.println("initializer ran");
    }
}
