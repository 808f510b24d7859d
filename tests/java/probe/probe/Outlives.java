package probe;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Returns from main at once but leaves a non-daemon thread that writes the file named by the first
 * argument a second later: the file exists after the process ended only if the launcher waited.
 */
public final class Outlives {
    public static void main(String[] args) {
        Path marker = Path.of(args[0]);
        Thread worker = new Thread(() -> {
            try {
                Thread.sleep(1000);
                Files.writeString(marker, "written after main returned");
            } catch (InterruptedException | IOException e) {
                throw new IllegalStateException(e);
            }
        });
        worker.setDaemon(false);
        worker.start();
    }
}
