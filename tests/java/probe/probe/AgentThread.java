package probe;

/** A jar's Launcher-Agent-Class that starts a non-daemon thread that never ends: the VM then never ends. */
public final class AgentThread {
    public static void agentmain(String arguments, java.lang.instrument.Instrumentation instrumentation) {
        new Thread(() -> {
            while (true) {
                try {
                    Thread.sleep(60_000);
                } catch (InterruptedException e) {
                    return;
                }
            }
        }, "never ends").start();
    }
}
