package probe;

/** Another thread ends the process with status 42 while main waits for it. */
public final class ExitsFromThread {
    public static void main(String[] args) throws InterruptedException {
        Thread exiter = new Thread(() -> System.exit(42));
        exiter.start();
        exiter.join();
        throw new IllegalStateException("main went on after System.exit");
    }
}
