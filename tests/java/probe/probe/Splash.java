package probe;

import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.HeadlessException;
import java.awt.Rectangle;
import java.awt.SplashScreen;
import java.io.File;
import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Paths;
import javax.swing.JFrame;
import javax.swing.SwingUtilities;

/**
 * What the application sees of the splash screen. Prints "SPLASH" lines: whether the JDK's splash
 * library is in the process, the splash's image URL and bounds (or "none"), and the VM's input
 * arguments. With a splash it paints the top-left 20x20 pixels blue, prints "DRAWN" and waits for the
 * file named by its first argument; then it shows its first window, prints "WINDOW" and whether the
 * splash is still visible, and waits for the file named by its second argument.
 */
public final class Splash {
    public static void main(String[] args) throws Exception {
        String maps = new String(Files.readAllBytes(Paths.get("/proc/self/maps")));
        System.out.println("SPLASH library " + (maps.contains("libsplashscreen.so") ? "loaded" : "absent"));
        System.out.println("SPLASH arguments " + ManagementFactory.getRuntimeMXBean().getInputArguments());
        SplashScreen splash = null;
        try {
            splash = SplashScreen.getSplashScreen();
        } catch (HeadlessException e) {
            // No splash in a headless VM, as with the java command.
        }
        if (splash == null) {
            System.out.println("SPLASH none");
            return;
        }
        Rectangle bounds = splash.getBounds();
        System.out.println("SPLASH url " + splash.getImageURL());
        System.out.println("SPLASH bounds " + bounds.x + " " + bounds.y + " " + bounds.width + " " + bounds.height);
        Graphics2D g = splash.createGraphics();
        g.setColor(Color.BLUE);
        g.fillRect(0, 0, 20, 20);
        splash.update();
        System.out.println("SPLASH DRAWN");
        waitFor(args[0]);
        JFrame[] frame = new JFrame[1];
        SwingUtilities.invokeAndWait(() -> {
            frame[0] = new JFrame("first window");
            frame[0].setSize(200, 100);
            frame[0].setVisible(true);
        });
        System.out.println("SPLASH WINDOW visible " + splash.isVisible());
        waitFor(args[1]);
        SwingUtilities.invokeAndWait(() -> frame[0].dispose());
        System.exit(0);
    }

    private static void waitFor(String name) throws InterruptedException {
        while (!new File(name).exists()) {
            Thread.sleep(20);
        }
    }
}
