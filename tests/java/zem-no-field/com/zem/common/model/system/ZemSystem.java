package com.zem.common.model.system;

/** A system class without the test-mode flag. */
public final class ZemSystem {
    public static boolean otherFlag = true;
}
