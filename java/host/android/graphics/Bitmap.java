// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Host-only stand-in for android.graphics.Bitmap: pixels in a direct buffer the native side locks.
package android.graphics;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * The subset of Android's Bitmap that the SDK and its tests use on a desktop JVM. The native
 * bitmap layer reads mWidth, mHeight, mRowBytes (the stride), mConfig (its ndkFormat) and
 * mBuffer, and counts locks in mLockCount (held now) and mLockTotal (ever taken).
 */
public final class Bitmap {
    /** Pixel formats; ndkFormat is the NDK's AndroidBitmapFormat value. */
    public enum Config {
        ALPHA_8(8, 1),
        RGB_565(4, 2),
        ARGB_4444(7, 2),
        ARGB_8888(1, 4),
        RGBA_F16(9, 8);

        final int ndkFormat;
        final int bytesPerPixel;

        Config(int ndkFormat, int bytesPerPixel) {
            this.ndkFormat = ndkFormat;
            this.bytesPerPixel = bytesPerPixel;
        }
    }

    private final int mWidth;
    private final int mHeight;
    private final int mRowBytes;
    private final Config mConfig;
    private final ByteBuffer mBuffer;
    private int mLockCount;
    private int mLockTotal;

    private Bitmap(int width, int height, Config config, int rowBytes, ByteBuffer buffer) {
        mWidth = width;
        mHeight = height;
        mRowBytes = rowBytes;
        mConfig = config;
        mBuffer = buffer;
    }

    public static Bitmap createBitmap(int width, int height, Config config) {
        return createPadded(width, height, config, width * config.bytesPerPixel);
    }

    /**
     * A bitmap whose rows are rowBytes apart, as Android may lay them out (host tests: also rows
     * shorter than the width, which no real bitmap has).
     */
    public static Bitmap createPadded(int width, int height, Config config, int rowBytes) {
        if (width <= 0 || height <= 0 || rowBytes <= 0) {
            throw new IllegalArgumentException("width, height and rowBytes must be > 0");
        }
        long bytes = (long) rowBytes * height;
        if (bytes > Integer.MAX_VALUE) {
            throw new IllegalArgumentException("bitmap too large");
        }
        return new Bitmap(width, height, config, rowBytes,
                ByteBuffer.allocateDirect((int) bytes).order(ByteOrder.nativeOrder()));
    }

    /** A bitmap over a caller-supplied buffer (host tests: too small or not direct). */
    public static Bitmap wrap(int width, int height, Config config, ByteBuffer buffer) {
        return new Bitmap(width, height, config, width * config.bytesPerPixel, buffer);
    }

    public int getWidth() {
        return mWidth;
    }

    public int getHeight() {
        return mHeight;
    }

    public Config getConfig() {
        return mConfig;
    }

    public int getRowBytes() {
        return mRowBytes;
    }

    public int getByteCount() {
        return getRowBytes() * mHeight;
    }

    /** The pixel as 0xAARRGGBB, for ARGB_8888 bitmaps (memory order R, G, B, A). */
    public int getPixel(int x, int y) {
        if (mConfig != Config.ARGB_8888) {
            throw new IllegalStateException("getPixel is only supported for ARGB_8888");
        }
        if (x < 0 || y < 0 || x >= mWidth || y >= mHeight) {
            throw new IllegalArgumentException("pixel outside the bitmap");
        }
        int at = y * mRowBytes + x * 4;
        int r = mBuffer.get(at) & 0xFF;
        int g = mBuffer.get(at + 1) & 0xFF;
        int b = mBuffer.get(at + 2) & 0xFF;
        int a = mBuffer.get(at + 3) & 0xFF;
        return (a << 24) | (r << 16) | (g << 8) | b;
    }

    /** Fills every byte of the pixel memory with the value. */
    public void eraseBytes(byte value) {
        for (int i = 0; i < mBuffer.capacity(); i++) {
            mBuffer.put(i, value);
        }
    }

    /** Copies the pixel memory (RGBA bytes for ARGB_8888). */
    public byte[] copyBytes() {
        byte[] out = new byte[mBuffer.capacity()];
        for (int i = 0; i < out.length; i++) {
            out[i] = mBuffer.get(i);
        }
        return out;
    }

    public int lockCount() {
        return mLockCount;
    }

    public int lockTotal() {
        return mLockTotal;
    }
}
