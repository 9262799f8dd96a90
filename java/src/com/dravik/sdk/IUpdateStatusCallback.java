// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Receiver of firmware upgrade progress, called on the thread that runs the upgrade step.
package com.dravik.sdk;

public interface IUpdateStatusCallback {
    int LOADER_START = 1;
    int LOADER_END = 2;
    int WRITE_START = 3;
    int WRITE_PROGRESS = 4;
    int WRITE_END = 5;
    int RESET_DONE = 6;
    int FAILED = 7;

    /** status is one of the constants above; value is the percentage for WRITE_PROGRESS, else 0. */
    void onUpgradeStatus(int status, int value);
}
