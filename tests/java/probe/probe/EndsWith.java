package probe;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.List;

/**
 * An application that ends, start after start, as the list in -Dprobe.ends says: a number is
 * System.exit with that status, "throw" an exception out of main, "kill" SIGKILL from outside; "wait:" in front of either prints READY
 * and waits for the end of standard input first. Each start appends a line to
 * -Dprobe.log first: its start folder, working directory, PATH, LAUNCHER_RESTARTS as it sees it (or
 * "-") and its arguments, separated by tabs. Its hand-over method for Single-Instance= does nothing.
 */
public final class EndsWith {
    public static void main(String[] args) throws IOException, InterruptedException {
        Path log = Path.of(System.getProperty("probe.log"));
        List<String> earlier = Files.exists(log) ? Files.readAllLines(log) : List.of();
        String restarts = System.getenv("LAUNCHER_RESTARTS");
        String line = System.getProperty("user.start.dir") + "\t" + System.getProperty("user.dir") + "\t" + System.getenv("PATH") + "\t"
                + (restarts == null ? "-" : restarts) + "\t" + String.join("\t", args) + "\n";
        Files.writeString(log, line, StandardCharsets.UTF_8, StandardOpenOption.CREATE, StandardOpenOption.APPEND);
        String[] ends = System.getProperty("probe.ends").split(",");
        String end = ends[Math.min(earlier.size(), ends.length - 1)];
        if (end.startsWith("wait:")) {
            end = end.substring("wait:".length());
            System.out.println("READY");
            System.out.flush();
            while (System.in.read() != -1) {
                // Nothing to do but wait for the end of the input.
            }
        }
        if (end.equals("kill")) {
            new ProcessBuilder("kill", "-KILL", Long.toString(ProcessHandle.current().pid())).start().waitFor();
            Thread.sleep(Long.MAX_VALUE);
        }
        if (end.equals("throw")) throw new IllegalStateException("thrown by probe.EndsWith");
        System.exit(Integer.parseInt(end));
    }

    public static void anotherStart(String[] args, String startFolder) {}
}
