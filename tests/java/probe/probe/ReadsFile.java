package probe;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Opens each argument as a file from the working directory, as an editor opens the files it is
 * given, and prints "READ <name>: <its text>" for each; one that cannot be read ends it with the
 * exception.
 */
public final class ReadsFile {
    public static void main(String[] args) throws Exception {
        for (String name : args) {
            String text = new String(Files.readAllBytes(Path.of(name)), StandardCharsets.UTF_8);
            System.out.println("READ " + name + ": " + text.trim());
        }
    }
}
