package bench;

import java.awt.AWTEvent;
import java.awt.EventQueue;
import java.awt.Frame;
import java.awt.Toolkit;
import java.awt.event.WindowEvent;
import java.util.Arrays;

/**
 * Starts another desktop application's main class (the first argument, the rest its arguments) and
 * exits once its first frame has opened, so that the time to the exit is the time a user waits for
 * the application's window. Windows that are no frame (a splash) are passed over. It prints one line
 * naming the frame.
 */
public final class FirstFrame {
    private FirstFrame() {}

    public static void main(String[] args) throws Exception {
        Toolkit.getDefaultToolkit().addAWTEventListener(event -> {
            if (event.getID() == WindowEvent.WINDOW_OPENED && event.getSource() instanceof Frame) {
                final String title = ((Frame) event.getSource()).getTitle();
                EventQueue.invokeLater(() -> {
                    System.out.println("first frame " + title);
                    System.exit(0);
                });
            }
        }, AWTEvent.WINDOW_EVENT_MASK);
        Class.forName(args[0]).getMethod("main", String[].class).invoke(null, (Object) Arrays.copyOfRange(args, 1, args.length));
    }
}
