// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A tiny assertion helper for the JVM test programs: counts checks and reports them.
package com.dravik.sdk.jvmtest;

import java.util.Arrays;
import java.util.Objects;

public final class Check {
    private int passed;
    private int failed;
    private String group = "";

    public void group(String name) {
        group = name;
        System.out.println("-- " + name);
    }

    public void isTrue(boolean condition, String what) {
        if (condition) {
            passed++;
        } else {
            failed++;
            System.out.println("FAIL [" + group + "] " + what);
        }
    }

    public void equal(Object expected, Object actual, String what) {
        isTrue(Objects.equals(expected, actual),
                what + ": expected <" + expected + "> got <" + actual + ">");
    }

    public void equal(long expected, long actual, String what) {
        isTrue(expected == actual, what + ": expected <" + expected + "> got <" + actual + ">");
    }

    public void equal(double expected, double actual, String what) {
        isTrue(Double.compare(expected, actual) == 0,
                what + ": expected <" + expected + "> got <" + actual + ">");
    }

    public void equalBytes(byte[] expected, byte[] actual, String what) {
        isTrue(Arrays.equals(expected, actual), what + ": byte contents differ");
    }

    /** Runs body; a Throwable counts as one failure of the group (the program goes on). */
    public void run(String name, ThrowingRunnable body) {
        group(name);
        try {
            body.run();
        } catch (Throwable t) {
            failed++;
            System.out.println("FAIL [" + name + "] threw " + t);
            t.printStackTrace(System.out);
        }
    }

    /**
     * Prints the summary as the final line and exits non-zero when anything failed or nothing was
     * checked. There is no skip: these programs need nothing the build does not, so a check that
     * cannot run is a failure of the behaviour it checks.
     */
    public void finish() {
        System.out.println(passed + " passed, " + failed + " failed");
        System.out.flush();
        System.exit(failed == 0 && passed > 0 ? 0 : 1);
    }

    public interface ThrowingRunnable {
        void run() throws Throwable;
    }
}
