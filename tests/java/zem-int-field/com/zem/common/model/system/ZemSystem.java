package com.zem.common.model.system;

/** A system class whose test-mode flag is an int, which the launcher's boolean lookup does not match. */
public final class ZemSystem {
    public static int testModeCapable = 1;
}
