package bench;

import com.zem.common.model.system.ZemSystem;

/**
 * The application the launchers are timed with: small, but it reads its arguments, a system
 * property and the test-mode flag, and prints, as a desktop application's first lines would.
 * StringBuilder rather than "+" keeps string concatenation's bootstrap out of the timings.
 */
public final class Hello {
    public static void main(String[] args) {
        StringBuilder line = new StringBuilder("hello");
        for (String argument : args) line.append(' ').append(argument);
        line.append(" from ").append(System.getProperty("user.start.dir"));
        line.append(", test mode ").append(ZemSystem.testModeCapable);
        System.out.println(line);
    }
}
