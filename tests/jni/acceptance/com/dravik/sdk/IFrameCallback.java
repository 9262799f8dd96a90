// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The acceptance program's own frame callback interface.
package com.dravik.sdk;

public interface IFrameCallback {
    void onFrame(DvFrame depth, DvFrame ir, DvFrame rgb);
}
