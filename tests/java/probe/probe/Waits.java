package probe;

import java.io.IOException;

/**
 * Prints "READY" and runs until its standard input ends, so that a test can look at the running VM
 * from outside (jps, jcmd) and then let it go.
 */
public final class Waits {
    public static void main(String[] args) throws IOException {
        System.out.println("READY");
        System.out.flush();
        while (System.in.read() != -1) {
            // Nothing to do but wait for the end of the input.
        }
    }
}
