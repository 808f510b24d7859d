package bench;

import java.awt.AWTEvent;
import java.awt.EventQueue;
import java.awt.Frame;
import java.awt.Toolkit;
import java.awt.event.WindowEvent;
import java.util.Arrays;

/**
 * Starts another desktop application's main class (the first argument, the rest its arguments; without
 * arguments, the properties bench.main and bench.args, the latter split at blanks) and exits once its
 * first frame has opened, so that the time to the exit is the time a user waits for
 * the application's window. Windows that are no frame, or a frame without a title (a splash), are passed over. It prints one line
 * naming the frame.
 */
public final class FirstFrame {
    private FirstFrame() {}

    public static void main(String[] args) throws Exception {
        Toolkit.getDefaultToolkit().addAWTEventListener(event -> {
            // A splash may be a frame without a title (JOSM's).
            if (event.getID() == WindowEvent.WINDOW_OPENED && event.getSource() instanceof Frame
                    && !((Frame) event.getSource()).getTitle().isEmpty()) {
                final String title = ((Frame) event.getSource()).getTitle();
                EventQueue.invokeLater(() -> {
                    System.out.println("first frame " + title);
                    System.exit(0);
                });
            }
        }, AWTEvent.WINDOW_EVENT_MASK);
        // A start with program arguments makes no start-up cache: the benchmark names jEdit by properties.
        final String[] target = args.length > 0 ? args
                : (System.getProperty("bench.main") + " " + System.getProperty("bench.args", "")).trim().split(" +");
        Class.forName(target[0]).getMethod("main", String[].class).invoke(null, (Object) Arrays.copyOfRange(target, 1, target.length));
    }
}
