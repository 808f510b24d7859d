package probe;

/**
 * Prints how deep a plain recursion gets before StackOverflowError on the thread that runs main and
 * on a thread that main starts, as "main <depth>" and "thread <depth>": the first shows the stack
 * the launcher's main thread has, the second the one -Xss gives the threads the application starts.
 */
public final class StackDepth {
    private static int depth;

    private static void down() {
        depth++;
        down();
    }

    private static int measure() {
        depth = 0;
        try {
            down();
        } catch (StackOverflowError e) {
            // The depth reached is the measurement.
        }
        return depth;
    }

    public static void main(String[] args) throws InterruptedException {
        int[] started = new int[1];
        Thread thread = new Thread(() -> started[0] = measure());
        thread.start();
        thread.join();
        System.out.println("main " + measure());
        System.out.println("thread " + started[0]);
    }
}
