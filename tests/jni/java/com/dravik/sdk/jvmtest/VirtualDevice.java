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

    /** Address of a direct buffer's memory, 0 for any other buffer. */
    public static native long bufferAddress(java.nio.ByteBuffer buffer);

    /**
     * Puts a frame for delivery (depth, IR, colour parts one after the other in pixels) on the
     * engine's callback queue, as the mapping stage does. False without an engine.
     */
    public static native boolean injectDeliveryFrame(long handle, int depthStatus, int irStatus,
            int width, int height, int sequence, long timeStamp, byte[] pixels);

    /** Hands the engine an object without onFrame as frame callback. */
    public static native int registerObjectWithoutOnFrame(long handle, Object plain);

    /**
     * Frames through the engine: raw ToF queued, raw colour queued, taken by the depth/IR,
     * colour, mapping and frame callback workers; then the sequence number of the next composite
     * frame. Null without an engine.
     */
    public static native long[] engineCounters(long handle);

    /** The engine's depth (0) or colour (1) record (fx..p2), or its extrinsic record (2). */
    public static native double[] engineParameters(long handle, int which);

    /** The calibration the camera reports: depth K, depth dist, colour K, colour dist, R, t, E, F. */
    public static native double[] calibration();

    /** Replaces the reported lens distortion (8 each; null keeps); both null restore the default. */
    public static native void setDistortion(double[] depth, double[] rgb);

    /** Unregistered depth the host should deliver: 480 x 640 portrait, mm. */
    public static native short[] expectedDepth();

    /** The decoded depth of a flat surface at mm millimetres. */
    public static native int decodedDepth(int mm);

    /** Unregistered IR the host should deliver: 480 x 640 portrait, 12-bit codes. */
    public static native short[] expectedIr();

    /** Colour the host should deliver at resolution 2 before JPEG coding: 480 x 640, R, G, B. */
    public static native byte[] expectedColour();
}
