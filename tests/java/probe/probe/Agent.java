package probe;

/** A jar's Launcher-Agent-Class: the java command starts it before main, also on a dry run. */
public final class Agent {
    public static void agentmain(String arguments, java.lang.instrument.Instrumentation instrumentation) {
        System.out.println("agent ran");
    }
}
