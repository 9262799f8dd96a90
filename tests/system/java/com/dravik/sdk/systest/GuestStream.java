// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Streams from the camera through the Java layer and writes one delivery's pixels to files.
package com.dravik.sdk.systest;

import com.dravik.sdk.DvCamera;
import com.dravik.sdk.DvFrame;
import com.dravik.sdk.IFrameCallback;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.PrintWriter;

/**
 * Usage: GuestStream OUT_DIR VENDOR_ID. Opens the camera as an app does (the V4L2 node is found
 * by its ids), turns registration off so that depth and IR arrive as decoded, streams until a
 * delivery with depth, IR and colour arrives, and writes OUT_DIR/depth.bin, ir.bin, rgb.bin and
 * frames.txt ("type width height bytesPerPixel frameIndex" per part). Exit status 0 on success.
 */
public final class GuestStream {
    private GuestStream() {}

    static final class Grab implements IFrameCallback {
        private byte[][] data;
        private DvFrame[] frames;
        private int calls;

        @Override
        public void onFrame(DvFrame depth, DvFrame ir, DvFrame rgb) {
            // The buffers are valid only during the call: copy them.
            byte[][] d = {depth == null ? null : depth.copyData(), ir == null ? null : ir.copyData(),
                    rgb == null ? null : rgb.copyData()};
            synchronized (this) {
                calls++;
                // Skip the first deliveries: settings made before the start apply from the
                // stream's first frames, but the stages may still hold older work.
                if (data == null && calls > 3 && d[0] != null && d[1] != null && d[2] != null) {
                    data = d;
                    frames = new DvFrame[] {depth, ir, rgb};
                    notifyAll();
                }
            }
        }

        synchronized boolean await(long ms) throws InterruptedException {
            long deadline = System.currentTimeMillis() + ms;
            while (data == null) {
                long left = deadline - System.currentTimeMillis();
                if (left <= 0) {
                    return false;
                }
                wait(left);
            }
            return true;
        }
    }

    static void write(String path, byte[] bytes) throws IOException {
        try (FileOutputStream out = new FileOutputStream(path)) {
            out.write(bytes);
        }
    }

    public static void main(String[] args) throws Exception {
        String dir = args[0];
        int vendor = Integer.decode(args[1]);
        try (DvCamera camera = DvCamera.open(vendor, 0x0103, 1, 1, 2, null)) {
            Grab grab = new Grab();
            camera.setFrameCallback(grab);
            camera.nativeApi().nativeSetMapperEnabledRGBToDepth(camera.nativeHandle(), false);
            camera.startPreview();
            boolean got = grab.await(120_000);
            camera.stopPreview();
            if (!got) {
                System.out.println("guest stream: no delivery with depth, IR and colour");
                System.exit(1);
            }
            String[] names = {"depth", "ir", "rgb"};
            try (PrintWriter meta = new PrintWriter(dir + "/frames.txt")) {
                for (int i = 0; i < 3; i++) {
                    write(dir + "/" + names[i] + ".bin", grab.data[i]);
                    DvFrame f = grab.frames[i];
                    meta.println(f.frameType + " " + f.width + " " + f.height + " " + f.bytesPerPixel + " "
                            + f.frameIndex);
                }
            }
        }
        System.out.println("guest stream: done");
    }
}
