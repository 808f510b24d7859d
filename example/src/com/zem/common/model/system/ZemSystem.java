package com.zem.common.model.system;

/** The application's system class; the launcher switches its test mode off before main runs. */
public final class ZemSystem {
    public static boolean testModeCapable = true;

    private ZemSystem() {}
}
