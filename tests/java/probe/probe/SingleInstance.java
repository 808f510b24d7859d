package probe;

import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;

/**
 * An application that runs once per user: main and each hand-over append a line to the file that the
 * property probe.log names ("main" or "handover", the start folder and the arguments as UTF-16 code
 * units in hex), so that a test sees which process got what. main prints "READY" and runs until its
 * standard input ends. A hand-over whose first argument is "throw" throws, one whose first argument is
 * "hang" never returns, and the first hand-over of all whose first argument is "exit" ends the
 * application with System.exit and the status that follows (a file beside the log remembers it).
 * Started with "restart MS", main restarts the application the way
 * docs/application-authors.md tells authors to: a shutdown hook starts the executable that jpackage.app-path names (with
 * "restarted") and lingers MS milliseconds, and main calls System.exit.
 */
public final class SingleInstance {
    public static void main(String[] args) throws IOException {
        log("main", System.getProperty("user.dir"), args);
        if (args.length == 2 && args[0].equals("restart")) {
            long linger = Long.parseLong(args[1]);
            Runtime.getRuntime().addShutdownHook(new Thread(() -> {
                try {
                    new ProcessBuilder(System.getProperty("jpackage.app-path"), "restarted")
                            .redirectOutput(ProcessBuilder.Redirect.DISCARD)
                            .redirectError(ProcessBuilder.Redirect.DISCARD)
                            .start();
                    Thread.sleep(linger);
                } catch (Exception e) {
                    throw new RuntimeException(e);
                }
            }));
            System.exit(0);
        }
        System.out.println("READY");
        System.out.flush();
        while (System.in.read() != -1) {
            // Nothing to do but wait for the end of the input.
        }
    }

    public static void anotherStart(String[] args, String startFolder) throws Exception {
        log("handover", startFolder, args);
        if (args.length > 0 && args[0].equals("throw")) {
            throw new IllegalStateException("thrown by the hand-over");
        }
        if (args.length > 0 && args[0].equals("hang")) {
            Thread.sleep(Long.MAX_VALUE);
        }
        if (args.length == 2 && args[0].equals("exit")) {
            File ended = new File(System.getProperty("probe.log") + ".exit");
            if (ended.createNewFile()) System.exit(Integer.parseInt(args[1]));
        }
    }

    // Has the name of a hand-over method but not its parameters.
    public static void oneParameter(String[] args) {
        log("handover", "", args);
    }

    private static synchronized void log(String call, String folder, String[] args) {
        StringBuilder line = new StringBuilder(call).append(' ').append(codeUnits(folder));
        for (String arg : args) {
            line.append(' ').append(codeUnits(arg));
        }
        line.append('\n');
        try (FileOutputStream out = new FileOutputStream(System.getProperty("probe.log"), true)) {
            out.write(line.toString().getBytes(StandardCharsets.US_ASCII));
        } catch (IOException e) {
            throw new RuntimeException(e);
        }
    }

    private static String codeUnits(String text) {
        StringBuilder hex = new StringBuilder("u");
        for (int i = 0; i < text.length(); i++) {
            hex.append(String.format("%04x", (int) text.charAt(i)));
        }
        return hex.toString();
    }
}
