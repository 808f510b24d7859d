package probe;

import java.awt.Frame;

/**
 * An application with a window: it prints "WINDOW" once the window shows and then waits. When its X
 * server goes away (the session ends), Xlib ends the process with exit(1), past the VM's own exit.
 */
public final class ShowsWindow {
    public static void main(String[] args) throws Exception {
        Frame frame = new Frame("probe");
        frame.setSize(200, 100);
        frame.setVisible(true);
        System.out.println("WINDOW");
        System.out.flush();
        Thread.sleep(Long.MAX_VALUE);
    }
}
