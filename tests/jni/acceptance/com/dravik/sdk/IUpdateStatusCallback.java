// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The acceptance program's own upgrade status callback interface.
package com.dravik.sdk;

public interface IUpdateStatusCallback {
    void onUpgradeStatus(int status, int value);
}
