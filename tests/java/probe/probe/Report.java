package probe;

import java.lang.reflect.Field;
import java.util.Map;
import java.util.TreeMap;

/**
 * Prints, on one line that starts with "PROBE ", a JSON object of what the application sees once the
 * launcher has started it: its arguments as UTF-16 code units in hex (so that no decoding on the test's
 * side can hide a wrong unit), every system property, PATH and the test-mode flag.
 */
public final class Report {
    public static void main(String[] args) {
        StringBuilder out = new StringBuilder("PROBE {\"args\":[");
        for (int i = 0; i < args.length; i++) {
            if (i > 0) out.append(',');
            out.append('"').append(codeUnits(args[i])).append('"');
        }
        out.append("],\"properties\":{");
        Map<String, String> properties = new TreeMap<>();
        for (String name : System.getProperties().stringPropertyNames()) {
            properties.put(name, System.getProperty(name));
        }
        boolean first = true;
        for (Map.Entry<String, String> entry : properties.entrySet()) {
            if (!first) out.append(',');
            first = false;
            out.append(quoted(entry.getKey())).append(':').append(quoted(entry.getValue()));
        }
        out.append("},\"path\":").append(quoted(String.valueOf(System.getenv("PATH"))));
        out.append(",\"testMode\":").append(quoted(testMode())).append('}');
        System.out.println(out);
    }

    private static String codeUnits(String text) {
        StringBuilder hex = new StringBuilder();
        for (int i = 0; i < text.length(); i++) {
            hex.append(String.format("%04x", (int) text.charAt(i)));
        }
        return hex.toString();
    }

    private static String quoted(String text) {
        StringBuilder json = new StringBuilder("\"");
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '"' || c == '\\') {
                json.append('\\').append(c);
            } else if (c < 0x20 || c > 0x7e) {
                json.append(String.format("\\u%04x", (int) c));
            } else {
                json.append(c);
            }
        }
        return json.append('"').toString();
    }

    // Read by reflection, because each case puts a different ZemSystem (or none) on the class path.
    private static String testMode() {
        Class<?> system;
        try {
            system = Class.forName("com.zem.common.model.system.ZemSystem");
        } catch (ClassNotFoundException e) {
            return "no class";
        }
        try {
            Field field = system.getDeclaredField("testModeCapable");
            field.setAccessible(true);
            return String.valueOf(field.get(null));
        } catch (NoSuchFieldException e) {
            return "no field";
        } catch (IllegalAccessException e) {
            throw new IllegalStateException(e);
        }
    }
}
