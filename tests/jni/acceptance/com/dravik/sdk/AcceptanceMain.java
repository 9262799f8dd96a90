// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Acceptance program: an application's own DvNativeApi loads the library and sees the documented results.
package com.dravik.sdk;

import android.graphics.Bitmap;
import com.dravik.sdk.jvmtest.Check;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.ByteBuffer;

public final class AcceptanceMain {
    public static void main(String[] args) {
        if (args.length > 0 && args[0].equals("stream")) {
            stream();
            return;
        }
        Check check = new Check();
        check.run("load and link", () -> {
            DvNativeApi api = new DvNativeApi();
            int natives = 0;
            for (Method m : DvNativeApi.class.getDeclaredMethods()) {
                natives += Modifier.isNative(m.getModifiers()) ? 1 : 0;
            }
            check.equal(56, natives, "natives declared");
            // Every native, handle 0: an unregistered one throws UnsatisfiedLinkError.
            Bitmap bmp = new Bitmap(2, 2);
            check.equal(-1, api.nativeConnect(0, 1, 2, 3, 4, 5, null), "nativeConnect");
            check.equal(-1, api.nativeConnectLoader(0, 1, 2, 3, 4, 5, null, null), "nativeConnectLoader");
            check.equal(-1, api.nativeConnectWriteAndReset(0, 1, 2, 3, 4, 5, null, null), "nativeConnectWriteAndReset");
            check.equal(-1, api.nativeRelease(0), "nativeRelease");
            check.equal(-1, api.nativeSetPreviewSize(0, 640, 480, 1, 30, 0, 1f), "nativeSetPreviewSize");
            check.equal(-1, api.nativeStartPreview(0), "nativeStartPreview");
            check.equal(-1, api.nativeStopPreview(0), "nativeStopPreview");
            check.equal(-1, api.nativeSetFrameCallback(0, null, 0), "nativeSetFrameCallback");
            check.equal(-1, api.nativeSetUpdateStatusCallback(0, null), "nativeSetUpdateStatusCallback");
            int zeros = api.nativeSetWorkMode(0, 1) | api.nativeSetDataType(0, 1) | api.nativeSetPulseCount(0, 1)
                    | api.nativeSetDepthRange(0, 1) | api.nativeSetRgbResolution(0, 1)
                    | api.nativeSetBGThreshold(0, 1) | api.nativeSetGmmGain(0, 1) | api.nativeGetCenterDepthValue(0)
                    | api.nativeGetPulseCount(0) | api.nativeGetBGThreshold(0) | api.nativeGetGmmGain(0)
                    | api.nativeGetDepthRange(0) | api.nativeY16ToRgba(0, new byte[8], bmp, 2, 2, 1000)
                    | api.nativeY16ToRgba_bf(0, ByteBuffer.allocateDirect(8), bmp, 2, 2, 1000)
                    | api.nativeRgbToRgba(0, new byte[12], bmp, 2, 2)
                    | api.nativeRgbToRgba_bf(0, ByteBuffer.allocateDirect(12), bmp, 2, 2)
                    | api.nativeSetFilterEnabled(0, true) | api.nativeSetDepthUndistortionEnabled(0, true)
                    | api.nativeSetTimeFilterEnabled(0, true) | api.nativeSetRemoveEdgeEnabled(0, true)
                    | api.nativeSetIrUndistortionEnabled(0, true) | api.nativeSetRgbUndistortionEnabled(0, true)
                    | api.nativeSetDepthFrameEnabled(0, true) | api.nativeSetIrFrameEnabled(0, true)
                    | api.nativeSetRgbFrameEnabled(0, true) | api.nativeSetRgbAecEnabled(0, true)
                    | api.nativeSetTofAecEnabled(0, true) | api.nativeSetImageMirror(0, 1)
                    | api.nativeSetImageRotation(0, 1) | api.nativeSetRgbExplosureTimeAndGain(0, 1f, 1f)
                    | api.nativeSetRgbCorrectionEnabled(0, true) | api.nativeSetMapperEnabledDepthToRGB(0, true)
                    | api.nativeSetMapperEnabledRGBToDepth(0, true) | api.nativeSetMapperEnabledRGBToIR(0, true)
                    | api.nativeRestartCamera(0) | api.nativeSetLDStatus(0, 1);
            check.equal(0, zeros, "every int/short native with handle 0 gives 0");
            api.nativeResetToBootmode(0);
            boolean nulls = api.nativeGetPCBA(0) == null && api.nativeGetSn(0) == null
                    && api.nativeGetFWVer(0) == null && api.nativeGetHWVer(0) == null
                    && api.nativeGetFlashType(0) == null;
            check.isTrue(nulls, "string getters with handle 0 give null");
            DvParameter.CameraParameter p = new DvParameter.CameraParameter();
            api.nativeGetDepthCameraParameter(0, p);
            check.isTrue(p.fx == 0 && p.fy == 0 && p.cx == 0 && p.cy == 0 && p.k1 == 0 && p.k2 == 0
                    && p.k3 == 0 && p.p1 == 0 && p.p2 == 0, "depth parameter zeroed");
            DvParameter.CameraParameter q = new DvParameter.CameraParameter();
            api.nativeGetRgbCameraParameter(0, q);
            check.equal(0.0, q.fx + q.fy + q.cx + q.cy + q.k1 + q.k2 + q.k3 + q.p1 + q.p2, "rgb parameter zeroed");
            DvParameter.CameraExtrinsicParameter e = new DvParameter.CameraExtrinsicParameter();
            api.getCameraExtrinsicParameter(0, e);
            check.equal(0.0, e.sum(), "extrinsic parameter zeroed");
        });
        check.run("handles", () -> {
            DvNativeApi api = new DvNativeApi();
            long a = api.nativeCreate();
            long b = api.nativeCreate();
            check.isTrue(a != 0 && b != 0 && a != b, "two different handles");
            check.equal(b, api.mNativePtr, "field holds the second");
            check.equal("", api.nativeGetSn(b), "nativeGetSn before connecting");
            check.equal(-1, api.nativeConnect(b, 0x2E1A, 0x0103, 0, 1, 2, "/dev/bus/usb/001/002"), "fd 0");
            api.nativeDestroy(0);
            check.equal(0L, api.mNativePtr, "nativeDestroy(0) clears the field");
            check.equal("", api.nativeGetSn(a), "first camera still alive");
            api.nativeDestroy(a);
            api.nativeDestroy(b);
            check.equal(0L, api.mNativePtr, "field 0 after destroy");
        });
        check.run("display refusals with a minimal bitmap", () -> {
            DvNativeApi api = new DvNativeApi();
            long h = api.nativeCreate();
            Bitmap bmp = new Bitmap(3, 2);
            for (int i = 0; i < 24; i++) {
                bmp.mBuffer.put(i, (byte) 7);
            }
            check.equal(0, api.nativeY16ToRgba(h, new byte[12], bmp, 3, 2, 1000), "matching, no engine");
            check.equal(0, api.nativeY16ToRgba(h, new byte[11], bmp, 3, 2, 1000), "short source");
            check.equal(0, api.nativeRgbToRgba(h, new byte[18], bmp, 2, 3), "transposed size");
            check.equal(0, api.nativeRgbToRgba_bf(h, ByteBuffer.allocate(18), bmp, 3, 2), "heap buffer");
            boolean untouched = true;
            for (int i = 0; i < 24; i++) {
                untouched &= bmp.mBuffer.get(i) == 7;
            }
            check.isTrue(untouched, "bitmap untouched");
            api.nativeDestroy(h);
        });
        check.finish();
    }

    /** One onFrame call, as the application saw it. */
    static final class Seen {
        final DvFrame[] frames;
        final int[] capacities = new int[3];
        final boolean[] direct = new boolean[3];

        Seen(DvFrame depth, DvFrame ir, DvFrame rgb) {
            frames = new DvFrame[] {depth, ir, rgb};
            for (int i = 0; i < 3; i++) {
                ByteBuffer b = frames[i] == null ? null : frames[i].frameData;
                capacities[i] = b == null ? -1 : b.capacity();
                direct[i] = b != null && b.isDirect();
            }
        }
    }

    // Streaming with the application's own classes (run against the library
    // variant with the in-process virtual camera): the library fills this
    // program's DvFrame by field name and calls this program's IFrameCallback.
    static void stream() {
        Check check = new Check();
        check.run("stream with the application's classes", () -> {
            DvNativeApi api = new DvNativeApi();
            long h = api.nativeCreate();
            final Seen[] seen = new Seen[1];
            IFrameCallback callback = (depth, ir, rgb) -> {
                synchronized (seen) {
                    if (seen[0] == null && depth != null && ir != null && rgb != null) {
                        seen[0] = new Seen(depth, ir, rgb);
                        seen.notifyAll();
                    }
                }
            };
            try {
                // The camera's V4L2 node is used; the descriptor only has to be at least 1.
                check.equal(0, api.nativeConnect(h, 0x2E1A, 0x0103, 1, 1, 2, null), "connect");
                check.equal(0, api.nativeSetPreviewSize(h, 640, 480, 1, 30, 0, 1f), "preview size");
                check.equal(0, api.nativeSetFrameCallback(h, callback, 0), "register");
                check.equal(0, api.nativeStartPreview(h), "start");
                synchronized (seen) {
                    long deadline = System.currentTimeMillis() + 5000;
                    while (seen[0] == null && System.currentTimeMillis() < deadline) {
                        seen.wait(Math.max(1, deadline - System.currentTimeMillis()));
                    }
                }
                api.nativeStopPreview(h);
                Seen s = seen[0];
                check.isTrue(s != null, "onFrame received depth, IR and colour");
                if (s != null) {
                    int[] types = {0, 1, 3};
                    int[] bpp = {2, 2, 3};
                    int[] fps = {15, 15, 30};
                    for (int i = 0; i < 3; i++) {
                        DvFrame f = s.frames[i];
                        check.equal(types[i], f.frameType, "frameType " + i);
                        check.equal(types[i], f.pixelFormat, "pixelFormat " + i);
                        check.equal(fps[i], f.fps, "fps " + i);
                        check.equal(480, f.width, "width " + i);
                        check.equal(640, f.height, "height " + i);
                        check.equal(bpp[i], f.bytesPerPixel, "bytesPerPixel " + i);
                        check.equal(s.frames[0].frameIndex, f.frameIndex, "frameIndex " + i);
                        check.equal(s.frames[0].timeStamp, f.timeStamp, "timeStamp " + i);
                        check.isTrue(s.direct[i], "direct buffer " + i);
                        check.equal(480 * 640 * bpp[i], s.capacities[i], "buffer length " + i);
                    }
                }
                check.equal(0, api.nativeSetFrameCallback(h, null, 0), "unregister");
                check.equal(0, api.nativeRelease(h), "release");
            } finally {
                api.nativeDestroy(h);
            }
        });
        check.finish();
    }
}
