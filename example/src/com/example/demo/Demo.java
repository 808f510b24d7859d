package com.example.demo;

import com.zem.common.model.system.ZemSystem;

/** Shows what the launcher handed to the application. */
public final class Demo {
    public static void main(String[] args) {
        System.out.println("Started through the launcher with " + args.length + " argument(s):");
        for (int i = 0; i < args.length; i++) {
            System.out.println("  [" + i + "] \"" + args[i] + "\"");
        }
        System.out.println("working directory  " + System.getProperty("user.dir"));
        System.out.println("user.start.dir     " + System.getProperty("user.start.dir"));
        System.out.println("java.class.path    " + System.getProperty("java.class.path"));
        System.out.println("example.greeting   " + System.getProperty("example.greeting"));
        System.out.println("test mode          " + ZemSystem.testModeCapable);
        System.out.println("Java               " + System.getProperty("java.version") + " in "
                + System.getProperty("java.home"));
    }
}
