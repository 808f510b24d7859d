package com.zem.common.model.system;

/** The application's system class, as the launcher finds it in a real application. */
public final class ZemSystem {
    public static boolean testModeCapable = true;

    private ZemSystem() {}
}
