package probe;

/** A main class whose static main is declared by the class it extends, where JNI finds it too. */
public final class InheritsMain extends InitRuns {
    static {
        System.out.println("initializer ran");
    }
}
