package probe;

import java.awt.SplashScreen;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/**
 * An application that uses the launcher's features together, for the cases that turn two of them on at
 * once. Each run of main appends a line to the file that -Dprobe.log names: "main", its start folder,
 * its working directory, "splash" when the VM shows a splash screen (asked only with -Dprobe.splash set)
 * or "-", then its arguments, separated by tabs; each hand-over appends "handover", the later start's
 * folder and its arguments. The n-th run ends as the n-th entry of -Dprobe.ends says (the last entry for
 * the runs after it): a number is System.exit with that status; "wait:" in front of it waits first until
 * the file <probe.log>.go<n> exists.
 */
public final class Features {
    public static void main(String[] args) throws Exception {
        Path log = Path.of(System.getProperty("probe.log"));
        long run = 1 + (Files.exists(log) ? Files.readAllLines(log).stream().filter(l -> l.startsWith("main\t")).count() : 0);
        String splash = "-";
        if (System.getProperty("probe.splash") != null) {
            SplashScreen screen = SplashScreen.getSplashScreen();
            if (screen != null && screen.isVisible()) {
                splash = "splash";
                screen.close();
            }
        }
        append("main", System.getProperty("user.start.dir") + "\t" + System.getProperty("user.dir") + "\t" + splash, args);
        String[] ends = System.getProperty("probe.ends", "0").split(",");
        String end = ends[(int) Math.min(run, ends.length) - 1];
        if (end.startsWith("wait:")) {
            end = end.substring("wait:".length());
            Path go = Path.of(log + ".go" + run);
            while (!Files.exists(go)) {
                Thread.sleep(20);
            }
        }
        System.exit(Integer.parseInt(end));
    }

    public static void anotherStart(String[] args, String startFolder) throws IOException {
        append("handover", startFolder, args);
    }

    private static synchronized void append(String call, String fields, String[] args) throws IOException {
        StringBuilder line = new StringBuilder(call).append('\t').append(fields);
        for (String arg : args) {
            line.append('\t').append(arg);
        }
        Files.writeString(Path.of(System.getProperty("probe.log")), line.append('\n'), StandardCharsets.UTF_8,
                StandardOpenOption.CREATE, StandardOpenOption.APPEND);
    }
}
