// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// One delivered image (depth, IR or colour), filled by the native frame callback thread.
package com.dravik.sdk;

import java.nio.ByteBuffer;

/**
 * A frame handed to {@link IFrameCallback#onFrame}. The native side creates the object without a
 * constructor and sets its fields by name. {@link #frameData} is a direct buffer over native
 * memory that is valid only during the callback: copy the pixels there if they are needed later.
 */
public class DvFrame {
    public static final int TYPE_DEPTH = 0;
    public static final int TYPE_IR = 1;
    public static final int TYPE_RGB = 3;

    /** {@link #TYPE_DEPTH}, {@link #TYPE_IR} or {@link #TYPE_RGB}. */
    public int frameType;
    /** Same values as frameType: 16-bit depth (mm), 16-bit IR, packed R, G, B. */
    public int pixelFormat;
    /** Nominal rate: 15 for depth and IR, 30 for colour. */
    public int fps;
    public int width;
    public int height;
    /** 2 for depth and IR, 3 for colour. */
    public int bytesPerPixel;
    /** Sequence number of the composite frame; equal for the frames of one callback. */
    public int frameIndex;
    /** Milliseconds since the epoch at capture. */
    public long timeStamp;
    /** width x height x bytesPerPixel bytes, rows without gaps, native byte order. */
    public ByteBuffer frameData;

    /** A copy of the pixels that outlives the callback. */
    public byte[] copyData() {
        if (frameData == null) {
            return new byte[0];
        }
        ByteBuffer view = frameData.duplicate();
        view.clear();
        byte[] out = new byte[view.remaining()];
        view.get(out);
        return out;
    }

    @Override
    public String toString() {
        return "DvFrame{type=" + frameType + ", " + width + "x" + height + ", index=" + frameIndex
                + ", ts=" + timeStamp + "}";
    }
}
