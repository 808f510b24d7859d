package probe;

/** Has a static main that takes no arguments. */
public final class NoArgsMain {
    public static void main() {
        System.out.println("main() ran");
    }
}
