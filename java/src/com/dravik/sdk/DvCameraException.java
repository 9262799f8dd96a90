// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A native camera operation that returned a failure code.
package com.dravik.sdk;

public class DvCameraException extends Exception {
    private static final long serialVersionUID = 1L;
    private final int code;

    public DvCameraException(String message, int code) {
        super(message);
        this.code = code;
    }

    /** The native result: negative library or USB error, or 1 when no engine exists. */
    public int getCode() {
        return code;
    }
}
