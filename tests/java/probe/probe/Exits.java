package probe;

/** An application that ends the process with its own status. */
public final class Exits {
    public static void main(String[] args) {
        System.exit(42);
    }
}
