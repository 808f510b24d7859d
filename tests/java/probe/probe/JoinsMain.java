package probe;

/**
 * Leaves a non-daemon thread that waits for the main thread to end, as desktop applications watch
 * their start-up thread. With the argument "throw", main installs a default uncaught-exception
 * handler and then throws.
 */
public final class JoinsMain {
    public static void main(String[] args) {
        Thread mainThread = Thread.currentThread();
        Thread watcher = new Thread(() -> {
            try {
                mainThread.join();
            } catch (InterruptedException e) {
                throw new IllegalStateException(e);
            }
            System.out.println("watcher: main thread ended, alive=" + mainThread.isAlive());
        });
        watcher.setDaemon(false);
        watcher.start();
        if (args.length > 0 && args[0].equals("throw")) {
            Thread.setDefaultUncaughtExceptionHandler(
                    (thread, e) -> System.out.println("handler: " + thread.getName() + " " + e));
            throw new IllegalStateException("thrown by probe.JoinsMain");
        }
    }
}
