package probe;

import java.io.File;
import java.lang.management.ManagementFactory;
import java.util.ArrayList;
import java.util.List;

/**
 * An application that starts itself again, as an editor's File > Restart does, in one of three ways
 * named by its first argument, then ends with the new instance's exit status:
 * "app-path" runs the executable that jpackage.app-path names; "input-arguments" runs the java
 * command with the VM's input arguments as docs/application-authors.md tells authors to (options only,
 * the launcher's hook names left out), the class path and this class; "input-arguments-as-they-are" runs
 * it with every input argument. The new instance, started with "restarted", prints one line that
 * starts with "RESTARTED ": how it was started, the program that runs it, its input arguments.
 */
public final class Restarts {
    public static void main(String[] args) throws Exception {
        if (args.length > 1 && args[0].equals("restarted")) {
            String program = ProcessHandle.current().info().command().orElse("?");
            System.out.println("RESTARTED " + args[1] + " by " + program + " with "
                    + ManagementFactory.getRuntimeMXBean().getInputArguments());
            return;
        }
        String how = args[0];
        List<String> command = new ArrayList<>();
        if (how.equals("app-path")) {
            command.add(System.getProperty("jpackage.app-path"));
        } else {
            command.add(System.getProperty("java.home") + File.separator + "bin" + File.separator + "java");
            for (String argument : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
                if (how.equals("input-arguments") && !argument.startsWith("-")) continue;
                command.add(argument);
            }
            command.add("-cp");
            command.add(System.getProperty("java.class.path"));
            command.add(Restarts.class.getName());
        }
        command.add("restarted");
        command.add(how);
        Process process = new ProcessBuilder(command).inheritIO().start();
        System.exit(process.waitFor());
    }
}
