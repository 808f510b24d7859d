package probe;

/**
 * An application whose main throws an exception with a cause chain: twenty exceptions deep ("chain"),
 * or two exceptions that are each other's cause ("loop").
 */
public final class Causes {
    /** Throwable.initCause refuses a loop; an exception that names its cause itself does not ask. */
    static final class Looped extends IllegalStateException {
        private Throwable other;

        Looped(String message) {
            super(message);
        }

        @Override
        public synchronized Throwable getCause() {
            return other;
        }
    }

    public static void main(String[] args) {
        if (args.length > 0 && args[0].equals("loop")) {
            Looped first = new Looped("first");
            Looped second = new Looped("second");
            first.other = second;
            second.other = first;
            throw first;
        }
        RuntimeException thrown = new IllegalStateException("cause 20");
        for (int depth = 19; depth >= 1; --depth) thrown = new IllegalStateException("cause " + depth, thrown);
        throw thrown;
    }
}
