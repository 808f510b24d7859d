package com.zem.common.model.system;

/** A system class whose static initializer throws: found, but it cannot be initialized. */
public final class ZemSystem {
    public static boolean testModeCapable = Integer.parseInt("not a number") > 0;
}
