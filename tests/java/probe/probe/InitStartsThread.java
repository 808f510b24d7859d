package probe;

/**
 * A main class whose static initializer starts a non-daemon thread (a java.util.Timer's) that never
 * ends: DestroyJavaVM would wait for it for ever.
 */
public final class InitStartsThread {
    static final java.util.Timer TIMER = new java.util.Timer("never ends");

    static {
        System.out.println("initializer ran");
    }

    public static void main(String[] args) {
        System.out.println("main ran");
        TIMER.cancel();
    }
}
