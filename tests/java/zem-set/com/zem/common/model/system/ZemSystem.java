package com.zem.common.model.system;

/** The application's system class as shipped: its static initializer turns the test mode on. */
public final class ZemSystem {
    public static boolean testModeCapable;

    static {
        testModeCapable = true;
    }
}
