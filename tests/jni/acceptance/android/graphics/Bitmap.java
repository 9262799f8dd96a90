// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// An application's own minimal host Bitmap: only the three fields the native bitmap layer requires.
package android.graphics;

import java.nio.ByteBuffer;

public final class Bitmap {
    public int mWidth;
    public int mHeight;
    public ByteBuffer mBuffer;  // RGBA_8888 pixels, direct

    public Bitmap(int width, int height) {
        mWidth = width;
        mHeight = height;
        mBuffer = ByteBuffer.allocateDirect(width * height * 4);
    }
}
