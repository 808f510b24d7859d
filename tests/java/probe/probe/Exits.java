package probe;

/** An application that ends the process with its own status: 42, or the property probe.status. */
public final class Exits {
    public static void main(String[] args) {
        System.exit(Integer.getInteger("probe.status", 42));
    }
}
