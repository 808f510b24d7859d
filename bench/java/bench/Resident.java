package bench;

/**
 * A running instance for the hand-over benchmark: main prints "ready" and runs until its standard
 * input ends; each later start's arguments come to anotherStart, which counts them as an application
 * would hand them to its window.
 */
public final class Resident {
    private static volatile int handOvers;

    public static void main(String[] args) throws java.io.IOException {
        System.out.println("ready");
        System.out.flush();
        while (System.in.read() != -1) {
            // Nothing to do but wait for the end of the input.
        }
        System.out.println("hand-overs " + handOvers);
    }

    public static void anotherStart(String[] args, String startFolder) {
        handOvers++;
    }
}
