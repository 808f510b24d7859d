package probe;

/** An application whose main throws an exception whose message holds U+0000 and a character past U+FFFF. */
public final class ThrowsText {
    public static void main(String[] args) {
        throw new IllegalStateException("smile \uD83D\uDE00, nul \u0000 end");
    }
}
