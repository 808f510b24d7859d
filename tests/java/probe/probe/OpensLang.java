package probe;

import java.lang.reflect.Field;

/** Reads a private field of java.lang.String, which only "--add-opens java.base/java.lang=ALL-UNNAMED" allows. */
public final class OpensLang {
    public static void main(String[] args) throws ReflectiveOperationException {
        Field value = String.class.getDeclaredField("value");
        value.setAccessible(true);
        System.out.println("PROBE {\"opened\":" + (value.get("x") != null) + "}");
    }
}
