package probe;

import java.lang.reflect.Field;

/** Crashes the VM after it was created: a write through the null address. */
public final class Crashes {
    public static void main(String[] args) throws ReflectiveOperationException {
        // Through reflection, so that javac has no internal API to warn of.
        Class<?> unsafeClass = Class.forName("sun.misc.Unsafe");
        Field field = unsafeClass.getDeclaredField("theUnsafe");
        field.setAccessible(true);
        unsafeClass.getMethod("putAddress", long.class, long.class).invoke(field.get(null), 0L, 0L);
    }
}
