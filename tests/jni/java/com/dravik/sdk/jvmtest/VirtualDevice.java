// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Steering of the in-process virtual camera of the library's test variant.
package com.dravik.sdk.jvmtest;

/** Available only when the test variant of libTarnelCamera.so is loaded. */
public final class VirtualDevice {
    private VirtualDevice() {}

    /** The serial number the camera reports from its next information read (raw bytes). */
    public static native void setSerialNumber(byte[] raw);

    /** Composite frames the camera has handed out so far. */
    public static native long framesServed();

    /** Whether the video node is streaming. */
    public static native boolean videoStreaming();
}
