package probe;

/** A main class whose static initializer throws, so that loading it fails with the cause behind it. */
public final class InitFails {
    static final int VALUE = Integer.parseInt("not a number");

    public static void main(String[] args) {
        System.out.println(VALUE);
    }
}
