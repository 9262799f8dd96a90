// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A frame receiver for the delivery tests: keeps the last call's frames and, when asked, throws.
package com.dravik.sdk.jvmtest;

import com.dravik.sdk.DvFrame;
import com.dravik.sdk.IFrameCallback;

public final class RecordingCallback implements IFrameCallback {
    /** Calls so far. */
    public volatile int calls;
    /** The arguments of the last call (their buffers are valid only during that call). */
    public volatile DvFrame depth;
    public volatile DvFrame ir;
    public volatile DvFrame rgb;
    /** Calls still to be answered with an exception (after recording). */
    public volatile int throwCalls;

    @Override
    public void onFrame(DvFrame depthFrame, DvFrame irFrame, DvFrame rgbFrame) {
        depth = depthFrame;
        ir = irFrame;
        rgb = rgbFrame;
        calls++;
        if (throwCalls > 0) {
            throwCalls--;
            throw new IllegalStateException("onFrame fails on purpose");
        }
    }
}
