package probe;

/** An application whose main ends with an exception. */
public final class Throws {
    public static void main(String[] args) {
        throw new IllegalStateException("thrown by probe.Throws");
    }
}
