// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// JVM tests against the in-process virtual camera: connect, stream with attached worker threads, device texts.
package com.dravik.sdk.jvmtest;

import com.dravik.sdk.DvCamera;
import com.dravik.sdk.DvNativeApi;

public final class VirtualCameraTest {
    private static final Check check = new Check();
    private static final int VENDOR_ID = 0x2E1A;
    private static final int PRODUCT_ID = 0x0103;

    public static void main(String[] args) {
        // The first use of DvNativeApi loads the library and installs the virtual camera.
        new DvNativeApi();
        check.run("connect and stream", VirtualCameraTest::connectAndStream);
        check.finish();
    }

    static void connectAndStream() throws Exception {
        // The camera's V4L2 node is found and used, so the descriptor (which the
        // native interface requires to be at least 1) is not touched.
        try (DvCamera camera = DvCamera.open(VENDOR_ID, PRODUCT_ID, 1, 1, 2, null)) {
            check.isTrue(camera.isConnected(), "connected over V4L2");
            check.equal("", camera.getSerialNumber(), "no serial number before the first start");
            camera.startPreview();
            check.isTrue(VirtualDevice.videoStreaming(), "the node streams");
            long before = VirtualDevice.framesServed();
            long deadline = System.currentTimeMillis() + 5000;
            while (VirtualDevice.framesServed() < before + 5 && System.currentTimeMillis() < deadline) {
                Thread.sleep(5);
            }
            check.isTrue(VirtualDevice.framesServed() >= before + 5, "frames are captured");
            camera.stopPreview();
            // The second start only restarts the worker threads.
            camera.startPreview();
            camera.stopPreview();
        }
    }
}
