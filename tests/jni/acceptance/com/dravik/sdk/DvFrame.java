// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The acceptance program's own frame class: the fields the library fills by name.
package com.dravik.sdk;

import java.nio.ByteBuffer;

public class DvFrame {
    public int frameType;
    public int pixelFormat;
    public int fps;
    public int width;
    public int height;
    public int bytesPerPixel;
    public int frameIndex;
    public long timeStamp;
    public ByteBuffer frameData;
}
