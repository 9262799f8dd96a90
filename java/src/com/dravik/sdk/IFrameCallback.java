// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Receiver of delivered frames, called on the library's frame callback thread.
package com.dravik.sdk;

public interface IFrameCallback {
    /**
     * One composite frame. Any argument is null when that image was not produced. Runs on the
     * native frame callback thread: do not call stopPreview from here, and copy pixels that must
     * outlive the call. Exceptions thrown here are discarded.
     */
    void onFrame(DvFrame depth, DvFrame ir, DvFrame rgb);
}
