// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// JVM tests of the native method table through the SDK's own DvNativeApi: handles, no-camera results, display checks.
package com.dravik.sdk.jvmtest;

import android.graphics.Bitmap;
import com.dravik.sdk.DvCamera;
import com.dravik.sdk.DvCameraException;
import com.dravik.sdk.DvFrame;
import com.dravik.sdk.DvNativeApi;
import com.dravik.sdk.DvParameter;
import com.dravik.sdk.IFrameCallback;
import com.dravik.sdk.IUpdateStatusCallback;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.List;
import java.util.TreeSet;
import java.util.concurrent.Callable;

public final class NativeApiTest {
    /** Reaches the protected handle field. */
    static final class Api extends DvNativeApi {
        void setField(long value) {
            mNativePtr = value;
        }
    }

    /** One row of the no-camera table: the method, the call and the expected result. */
    static final class Row {
        final String name;
        final Callable<Object> call;
        final Object expected;

        Row(String name, Object expected, Callable<Object> call) {
            this.name = name;
            this.call = call;
            this.expected = expected;
        }
    }

    private static final Check check = new Check();

    public static void main(String[] args) {
        check.run("registration", NativeApiTest::registration);
        check.run("no camera results", NativeApiTest::noCameraResults);
        check.run("handle bookkeeping", NativeApiTest::handles);
        check.run("camera without engine", NativeApiTest::cameraWithoutEngine);
        check.run("parameter getters", NativeApiTest::parameterGetters);
        check.run("upgrade natives", NativeApiTest::upgradeNatives);
        check.run("display conversion checks", NativeApiTest::displayChecks);
        check.run("DvCamera wrapper", NativeApiTest::wrapper);
        check.finish();
    }

    static List<Method> nativeMethods() {
        List<Method> out = new ArrayList<>();
        for (Method m : DvNativeApi.class.getDeclaredMethods()) {
            if (Modifier.isNative(m.getModifiers())) {
                out.add(m);
            }
        }
        return out;
    }

    // Loading registered every native: each row below calls one with handle 0,
    // so an unregistered one fails with UnsatisfiedLinkError.
    static void registration() throws Exception {
        check.equal(56, nativeMethods().size(), "natives declared by DvNativeApi");
        TreeSet<String> declared = new TreeSet<>();
        for (Method m : nativeMethods()) {
            declared.add(m.getName());
        }
        TreeSet<String> covered = new TreeSet<>();
        for (Row r : noCameraRows(new Api())) {
            covered.add(r.name);
        }
        check.equal(declared, covered, "every native has a no-camera row");
        Field f = DvNativeApi.class.getDeclaredField("mNativePtr");
        check.equal(long.class, f.getType(), "mNativePtr is a long");
    }

    static List<Row> noCameraRows(Api api) {
        Bitmap bmp = Bitmap.createBitmap(2, 2, Bitmap.Config.ARGB_8888);
        byte[] y16 = new byte[8];
        byte[] rgb = new byte[12];
        ByteBuffer y16Direct = ByteBuffer.allocateDirect(8);
        ByteBuffer rgbDirect = ByteBuffer.allocateDirect(12);
        IFrameCallback frameCb = (d, i, c) -> { };
        IUpdateStatusCallback statusCb = (s, v) -> { };
        List<Row> rows = new ArrayList<>();
        rows.add(new Row("nativeCreate", null, () -> null));  // covered by handle bookkeeping
        rows.add(new Row("nativeDestroy", null, () -> {
            api.nativeDestroy(0);
            return null;
        }));
        rows.add(new Row("nativeConnect", -1, () -> api.nativeConnect(0, 1, 2, 3, 4, 5, "/dev/bus/usb")));
        rows.add(new Row("nativeConnectLoader", -1,
                () -> api.nativeConnectLoader(0, 1, 2, 3, 4, 5, "/dev/bus/usb", null)));
        rows.add(new Row("nativeConnectWriteAndReset", -1,
                () -> api.nativeConnectWriteAndReset(0, 1, 2, 3, 4, 5, null, "/tmp/none.img")));
        rows.add(new Row("nativeRelease", -1, () -> api.nativeRelease(0)));
        rows.add(new Row("nativeSetPreviewSize", -1,
                () -> api.nativeSetPreviewSize(0, 640, 480, 1, 30, 0, 1.0f)));
        rows.add(new Row("nativeStartPreview", -1, () -> api.nativeStartPreview(0)));
        rows.add(new Row("nativeStopPreview", -1, () -> api.nativeStopPreview(0)));
        rows.add(new Row("nativeSetFrameCallback", -1, () -> api.nativeSetFrameCallback(0, frameCb, 0)));
        rows.add(new Row("nativeSetUpdateStatusCallback", -1,
                () -> api.nativeSetUpdateStatusCallback(0, statusCb)));
        rows.add(new Row("nativeSetWorkMode", 0, () -> api.nativeSetWorkMode(0, 1)));
        rows.add(new Row("nativeSetDataType", 0, () -> api.nativeSetDataType(0, 1)));
        rows.add(new Row("nativeSetPulseCount", 0, () -> api.nativeSetPulseCount(0, 300)));
        rows.add(new Row("nativeSetDepthRange", 0, () -> api.nativeSetDepthRange(0, 2)));
        rows.add(new Row("nativeSetRgbResolution", 0, () -> api.nativeSetRgbResolution(0, 1)));
        rows.add(new Row("nativeResetToBootmode", null, () -> {
            api.nativeResetToBootmode(0);
            return null;
        }));
        rows.add(new Row("nativeSetBGThreshold", 0, () -> api.nativeSetBGThreshold(0, 30)));
        rows.add(new Row("nativeSetGmmGain", 0, () -> api.nativeSetGmmGain(0, 100)));
        rows.add(new Row("nativeGetCenterDepthValue", (short) 0, () -> api.nativeGetCenterDepthValue(0)));
        rows.add(new Row("nativeGetPulseCount", 0, () -> api.nativeGetPulseCount(0)));
        rows.add(new Row("nativeGetBGThreshold", 0, () -> api.nativeGetBGThreshold(0)));
        rows.add(new Row("nativeGetGmmGain", 0, () -> api.nativeGetGmmGain(0)));
        rows.add(new Row("nativeGetDepthRange", 0, () -> api.nativeGetDepthRange(0)));
        rows.add(new Row("nativeGetPCBA", null, () -> api.nativeGetPCBA(0)));
        rows.add(new Row("nativeGetSn", null, () -> api.nativeGetSn(0)));
        rows.add(new Row("nativeGetFWVer", null, () -> api.nativeGetFWVer(0)));
        rows.add(new Row("nativeGetHWVer", null, () -> api.nativeGetHWVer(0)));
        rows.add(new Row("nativeGetFlashType", null, () -> api.nativeGetFlashType(0)));
        rows.add(new Row("nativeY16ToRgba", 0, () -> api.nativeY16ToRgba(0, y16, bmp, 2, 2, 1000)));
        rows.add(new Row("nativeY16ToRgba_bf", 0,
                () -> api.nativeY16ToRgba_bf(0, y16Direct, bmp, 2, 2, 1000)));
        rows.add(new Row("nativeRgbToRgba", 0, () -> api.nativeRgbToRgba(0, rgb, bmp, 2, 2)));
        rows.add(new Row("nativeRgbToRgba_bf", 0, () -> api.nativeRgbToRgba_bf(0, rgbDirect, bmp, 2, 2)));
        rows.add(new Row("nativeGetDepthCameraParameter", null, () -> {
            api.nativeGetDepthCameraParameter(0, new DvParameter.CameraParameter());
            return null;
        }));
        rows.add(new Row("nativeGetRgbCameraParameter", null, () -> {
            api.nativeGetRgbCameraParameter(0, new DvParameter.CameraParameter());
            return null;
        }));
        rows.add(new Row("getCameraExtrinsicParameter", null, () -> {
            api.getCameraExtrinsicParameter(0, new DvParameter.CameraExtrinsicParameter());
            return null;
        }));
        rows.add(new Row("nativeSetFilterEnabled", 0, () -> api.nativeSetFilterEnabled(0, true)));
        rows.add(new Row("nativeSetDepthUndistortionEnabled", 0,
                () -> api.nativeSetDepthUndistortionEnabled(0, true)));
        rows.add(new Row("nativeSetTimeFilterEnabled", 0, () -> api.nativeSetTimeFilterEnabled(0, true)));
        rows.add(new Row("nativeSetRemoveEdgeEnabled", 0, () -> api.nativeSetRemoveEdgeEnabled(0, true)));
        rows.add(new Row("nativeSetIrUndistortionEnabled", 0,
                () -> api.nativeSetIrUndistortionEnabled(0, true)));
        rows.add(new Row("nativeSetRgbUndistortionEnabled", 0,
                () -> api.nativeSetRgbUndistortionEnabled(0, true)));
        rows.add(new Row("nativeSetDepthFrameEnabled", 0, () -> api.nativeSetDepthFrameEnabled(0, false)));
        rows.add(new Row("nativeSetIrFrameEnabled", 0, () -> api.nativeSetIrFrameEnabled(0, false)));
        rows.add(new Row("nativeSetRgbFrameEnabled", 0, () -> api.nativeSetRgbFrameEnabled(0, false)));
        rows.add(new Row("nativeSetRgbAecEnabled", 0, () -> api.nativeSetRgbAecEnabled(0, false)));
        rows.add(new Row("nativeSetTofAecEnabled", 0, () -> api.nativeSetTofAecEnabled(0, true)));
        rows.add(new Row("nativeSetImageMirror", 0, () -> api.nativeSetImageMirror(0, 1)));
        rows.add(new Row("nativeSetImageRotation", 0, () -> api.nativeSetImageRotation(0, 90)));
        rows.add(new Row("nativeSetRgbExplosureTimeAndGain", 0,
                () -> api.nativeSetRgbExplosureTimeAndGain(0, 10.5f, 2.0f)));
        rows.add(new Row("nativeSetRgbCorrectionEnabled", 0,
                () -> api.nativeSetRgbCorrectionEnabled(0, true)));
        rows.add(new Row("nativeSetMapperEnabledDepthToRGB", 0,
                () -> api.nativeSetMapperEnabledDepthToRGB(0, true)));
        rows.add(new Row("nativeSetMapperEnabledRGBToDepth", 0,
                () -> api.nativeSetMapperEnabledRGBToDepth(0, false)));
        rows.add(new Row("nativeSetMapperEnabledRGBToIR", 0,
                () -> api.nativeSetMapperEnabledRGBToIR(0, false)));
        rows.add(new Row("nativeRestartCamera", 0, () -> api.nativeRestartCamera(0)));
        rows.add(new Row("nativeSetLDStatus", 0, () -> api.nativeSetLDStatus(0, 1)));
        return rows;
    }

    static void noCameraResults() throws Exception {
        Api api = new Api();
        for (Row r : noCameraRows(api)) {
            api.setField(1234);  // only nativeDestroy may touch the field
            Object got;
            try {
                got = r.call.call();
            } catch (UnsatisfiedLinkError e) {
                check.isTrue(false, r.name + " is not registered: " + e);
                continue;
            }
            check.equal(r.expected, got, r.name + "(0)");
            long expectedField = r.name.equals("nativeDestroy") ? 0 : 1234;
            check.equal(expectedField, api.getNativePtr(), r.name + "(0) leaves mNativePtr");
        }
    }

    static void handles() {
        Api api = new Api();
        long first = api.nativeCreate();
        check.isTrue(first != 0, "first handle is not 0");
        check.equal(first, api.getNativePtr(), "field holds the first handle");
        long second = api.nativeCreate();
        check.isTrue(second != 0 && second != first, "second handle differs from the first");
        check.equal(second, api.getNativePtr(), "field holds the second handle");

        // nativeDestroy(0) only clears the field: both cameras stay usable.
        api.nativeDestroy(0);
        check.equal(0L, api.getNativePtr(), "nativeDestroy(0) clears the field");
        check.equal("", api.nativeGetSn(first), "first camera alive after nativeDestroy(0)");
        check.equal("", api.nativeGetSn(second), "second camera alive after nativeDestroy(0)");

        api.setField(second);
        api.nativeDestroy(first);
        check.equal(0L, api.getNativePtr(), "nativeDestroy clears the field whatever it held");
        api.nativeDestroy(second);
        check.equal(0L, api.getNativePtr(), "field stays 0");
    }

    static void cameraWithoutEngine() {
        Api api = new Api();
        long h = api.nativeCreate();
        try {
            check.equal("", api.nativeGetSn(h), "nativeGetSn before connecting");
            check.equal("", api.nativeGetPCBA(h), "nativeGetPCBA before connecting");
            check.equal("", api.nativeGetFWVer(h), "nativeGetFWVer before connecting");
            check.equal("", api.nativeGetHWVer(h), "nativeGetHWVer before connecting");
            check.equal("", api.nativeGetFlashType(h), "nativeGetFlashType before connecting");

            check.equal(-1, api.nativeConnect(h, 0x2E1A, 0x0103, 0, 1, 2, "/dev/bus/usb"),
                    "nativeConnect with fd 0");
            check.equal(-1, api.nativeConnect(h, 0x2E1A, 0x0103, -3, 1, 2, null),
                    "nativeConnect with a negative fd and no path");
            check.equal(-1, api.nativeConnectLoader(h, 1, 2, 0, 1, 2, null, null),
                    "nativeConnectLoader with fd 0 and no strings");
            check.equal(-1, api.nativeConnectWriteAndReset(h, 1, 2, 0, 1, 2, null, null),
                    "nativeConnectWriteAndReset with fd 0 and no strings");

            // The camera's own results without an engine come back unchanged.
            check.equal(1, api.nativeSetPreviewSize(h, 640, 480, 1, 30, 0, 1.0f), "setPreviewSize");
            check.equal(1, api.nativeStartPreview(h), "startPreview");
            check.equal(0, api.nativeStopPreview(h), "stopPreview");
            check.equal(1, api.nativeSetFrameCallback(h, (d, i, c) -> { }, 0), "setFrameCallback");
            check.equal(1, api.nativeSetFrameCallback(h, null, 0), "setFrameCallback(null)");
            check.equal(0, api.nativeSetDepthUndistortionEnabled(h, true), "setDepthUndistortionEnabled");
            check.equal(0, api.nativeGetDepthRange(h), "getDepthRange");
            check.equal((short) 0, api.nativeGetCenterDepthValue(h), "getCenterDepthValue");
            check.equal(0, api.nativeRelease(h), "release of an empty camera");
        } finally {
            api.nativeDestroy(h);
        }
    }

    static void upgradeNatives() {
        Api api = new Api();
        long h = api.nativeCreate();
        final int[] calls = {0};
        IUpdateStatusCallback cb = (status, value) -> calls[0]++;
        try {
            check.equal(0, api.nativeSetUpdateStatusCallback(h, cb), "register the status callback");
            check.equal(0, api.nativeSetUpdateStatusCallback(h, cb), "register the same object again");
            check.equal(-1, api.nativeConnectLoader(h, 0x2207, 0x110A, 0, 1, 2, null, null),
                    "nativeConnectLoader with fd 0");
            check.equal(-1, api.nativeConnectWriteAndReset(h, 0x2207, 0x110A, 0, 1, 2, "/dev/bus/usb", null),
                    "nativeConnectWriteAndReset with fd 0");
            check.equal(0, calls[0], "no status reported for a refused descriptor");
        } finally {
            check.equal(0, api.nativeSetUpdateStatusCallback(h, null), "unregister");
            api.nativeDestroy(h);
        }
    }

    static void parameterGetters() throws Exception {
        Api api = new Api();
        long h = api.nativeCreate();
        try {
            for (long handle : new long[] {0, h}) {
                DvParameter.CameraParameter depth = filled(new DvParameter.CameraParameter());
                api.nativeGetDepthCameraParameter(handle, depth);
                expectAllZero(depth, "depth parameter, handle " + (handle == 0 ? "0" : "camera"));
                DvParameter.CameraParameter rgb = filled(new DvParameter.CameraParameter());
                api.nativeGetRgbCameraParameter(handle, rgb);
                expectAllZero(rgb, "rgb parameter, handle " + (handle == 0 ? "0" : "camera"));
                DvParameter.CameraExtrinsicParameter ext =
                        filled(new DvParameter.CameraExtrinsicParameter());
                api.getCameraExtrinsicParameter(handle, ext);
                expectAllZero(ext, "extrinsic parameter, handle " + (handle == 0 ? "0" : "camera"));
            }
            // A null record is ignored.
            api.nativeGetDepthCameraParameter(0, null);
            api.getCameraExtrinsicParameter(h, null);
            check.isTrue(true, "null parameter objects do not crash");
        } finally {
            api.nativeDestroy(h);
        }
    }

    static <T> T filled(T record) throws IllegalAccessException {
        int n = 1;
        for (Field f : record.getClass().getDeclaredFields()) {
            if (f.getType() == double.class && !Modifier.isStatic(f.getModifiers())) {
                f.setDouble(record, 100.0 + n++);
            }
        }
        return record;
    }

    static void expectAllZero(Object record, String what) throws IllegalAccessException {
        int fields = 0;
        for (Field f : record.getClass().getDeclaredFields()) {
            if (f.getType() == double.class && !Modifier.isStatic(f.getModifiers())) {
                fields++;
                check.equal(0.0, f.getDouble(record), what + "." + f.getName());
            }
        }
        boolean extrinsic = record instanceof DvParameter.CameraExtrinsicParameter;
        check.equal(extrinsic ? 30 : 9, fields, what + " field count");
    }

    static void wrapper() {
        // A failed open throws with the native code and frees the native camera.
        try {
            DvCamera.open(0x2E1A, 0x0103, 0, 1, 2, "/dev/bus/usb/001/002");
            check.isTrue(false, "open with fd 0 must throw");
        } catch (DvCameraException e) {
            check.equal(-1, e.getCode(), "open with fd 0: code");
        }

        DvCamera camera = DvCamera.create();
        check.isTrue(camera.nativeHandle() != 0, "create gives a handle");
        check.equal(camera.nativeHandle(), camera.nativeApi().getNativePtr(), "the handle is in mNativePtr");
        check.isTrue(!camera.isConnected(), "not connected");
        check.equal("", camera.getSerialNumber(), "serial number before connecting");
        try {
            camera.startPreview();
            check.isTrue(false, "startPreview without a connection must throw");
        } catch (DvCameraException e) {
            check.equal(-1, e.getCode(), "startPreview without a connection: code");
        }
        DvFrame frame = new DvFrame();
        frame.width = 2;
        frame.height = 2;
        frame.frameData = ByteBuffer.allocate(8);
        Bitmap bmp = Bitmap.createBitmap(2, 2, Bitmap.Config.ARGB_8888);
        check.isTrue(!camera.depthToBitmap(frame, bmp, 0), "a frame over a heap buffer is not drawn");
        check.isTrue(!camera.rgbToBitmap(null, bmp), "no frame, nothing drawn");
        check.equal(0.0, camera.getDepthCameraParameter().fx, "depth fx before connecting");
        check.equal(0.0, camera.getExtrinsicParameter().rotation1, "rotation before connecting");

        camera.close();
        check.equal(0L, camera.nativeHandle(), "close frees the handle");
        check.equal(0L, camera.nativeApi().getNativePtr(), "close clears mNativePtr");
        camera.close();  // a second close does nothing
        try {
            camera.setFrameCallback(null);
            check.isTrue(false, "a closed camera refuses calls");
        } catch (DvCameraException e) {
            check.equal(-1, e.getCode(), "closed camera: code");
        }
    }

    // ---- Display: what the natives accept, refuse and leave untouched ----

    static Bitmap patterned(int w, int h, Bitmap.Config config) {
        Bitmap b = Bitmap.createBitmap(w, h, config);
        b.eraseBytes((byte) 0x5A);
        return b;
    }

    /** One conversion call; returns the result. */
    interface Call {
        int run(Bitmap bitmap);
    }

    static void expectUntouched(String what, Bitmap bitmap, Call call, boolean locked) {
        byte[] before = bitmap.copyBytes();
        int result = call.run(bitmap);
        check.equal(0, result, what + ": result");
        check.equalBytes(before, bitmap.copyBytes(), what + ": bitmap untouched");
        check.equal(0, bitmap.lockCount(), what + ": no lock left held");
        check.equal(locked ? 1 : 0, bitmap.lockTotal(), what + (locked ? ": locked once" : ": not locked"));
    }

    static ByteBuffer direct(int bytes) {
        return ByteBuffer.allocateDirect(bytes).order(ByteOrder.nativeOrder());
    }

    static void displayChecks() {
        Api api = new Api();
        long cam = api.nativeCreate();
        final int w = 4;
        final int h = 3;
        try {
            for (long handle : new long[] {0, cam}) {
                String who = handle == 0 ? "handle 0" : "camera without engine";
                // Matching arguments: locked and unlocked, nothing converted.
                expectUntouched(who + " Y16 array", patterned(w, h, Bitmap.Config.ARGB_8888),
                        b -> api.nativeY16ToRgba(handle, new byte[w * h * 2], b, w, h, 1000), true);
                expectUntouched(who + " Y16 buffer", patterned(w, h, Bitmap.Config.ARGB_8888),
                        b -> api.nativeY16ToRgba_bf(handle, direct(w * h * 2), b, w, h, 1000), true);
                expectUntouched(who + " RGB array", patterned(w, h, Bitmap.Config.ARGB_8888),
                        b -> api.nativeRgbToRgba(handle, new byte[w * h * 3], b, w, h), true);
                expectUntouched(who + " RGB buffer", patterned(w, h, Bitmap.Config.ARGB_8888),
                        b -> api.nativeRgbToRgba_bf(handle, direct(w * h * 3), b, w, h), true);
                // A bitmap that holds the frame is accepted as well.
                expectUntouched(who + " larger bitmap", patterned(w + 1, h + 1, Bitmap.Config.ARGB_8888),
                        b -> api.nativeRgbToRgba(handle, new byte[w * h * 3], b, w, h), true);
            }

            // Refused before locking: the bitmap cannot hold the frame or is not RGBA_8888, the source is short,
            // the scale is not positive, the buffer is not direct, an argument is null.
            final long c = cam;
            expectUntouched("bitmap too narrow", patterned(w - 1, h, Bitmap.Config.ARGB_8888),
                    b -> api.nativeY16ToRgba(c, new byte[w * h * 2], b, w, h, 1000), false);
            expectUntouched("bitmap too short", patterned(w, h - 1, Bitmap.Config.ARGB_8888),
                    b -> api.nativeRgbToRgba_bf(c, direct(w * h * 3), b, w, h), false);
            expectUntouched("bitmap RGB_565", patterned(w, h, Bitmap.Config.RGB_565),
                    b -> api.nativeY16ToRgba_bf(c, direct(w * h * 2), b, w, h, 1000), false);
            expectUntouched("bitmap ALPHA_8", patterned(w, h, Bitmap.Config.ALPHA_8),
                    b -> api.nativeRgbToRgba(c, new byte[w * h * 3], b, w, h), false);
            expectUntouched("Y16 array one byte short", patterned(w, h, Bitmap.Config.ARGB_8888),
                    b -> api.nativeY16ToRgba(c, new byte[w * h * 2 - 1], b, w, h, 1000), false);
            expectUntouched("Y16 buffer one byte short", patterned(w, h, Bitmap.Config.ARGB_8888),
                    b -> api.nativeY16ToRgba_bf(c, direct(w * h * 2 - 1), b, w, h, 1000), false);
            expectUntouched("RGB array one byte short", patterned(w, h, Bitmap.Config.ARGB_8888),
                    b -> api.nativeRgbToRgba(c, new byte[w * h * 3 - 1], b, w, h), false);
            expectUntouched("RGB buffer one byte short", patterned(w, h, Bitmap.Config.ARGB_8888),
                    b -> api.nativeRgbToRgba_bf(c, direct(w * h * 3 - 1), b, w, h), false);
            expectUntouched("RGB source of 16-bit size", patterned(w, h, Bitmap.Config.ARGB_8888),
                    b -> api.nativeRgbToRgba(c, new byte[w * h * 2], b, w, h), false);
            expectUntouched("maxValue 0", patterned(w, h, Bitmap.Config.ARGB_8888),
                    b -> api.nativeY16ToRgba(c, new byte[w * h * 2], b, w, h, 0), false);
            expectUntouched("maxValue negative", patterned(w, h, Bitmap.Config.ARGB_8888),
                    b -> api.nativeY16ToRgba_bf(c, direct(w * h * 2), b, w, h, -1000), false);
            expectUntouched("width 0", patterned(w, h, Bitmap.Config.ARGB_8888),
                    b -> api.nativeRgbToRgba(c, new byte[w * h * 3], b, 0, h), false);
            expectUntouched("negative height", patterned(w, h, Bitmap.Config.ARGB_8888),
                    b -> api.nativeY16ToRgba(c, new byte[w * h * 2], b, w, -h, 1000), false);
            expectUntouched("huge size", patterned(w, h, Bitmap.Config.ARGB_8888),
                    b -> api.nativeRgbToRgba(c, new byte[w * h * 3], b, 65536, 65536), false);
            expectUntouched("heap buffer", patterned(w, h, Bitmap.Config.ARGB_8888),
                    b -> api.nativeY16ToRgba_bf(c, ByteBuffer.allocate(w * h * 2), b, w, h, 1000), false);
            expectUntouched("null array", patterned(w, h, Bitmap.Config.ARGB_8888),
                    b -> api.nativeY16ToRgba(c, null, b, w, h, 1000), false);
            expectUntouched("null buffer", patterned(w, h, Bitmap.Config.ARGB_8888),
                    b -> api.nativeRgbToRgba_bf(c, null, b, w, h), false);
            check.equal(0, api.nativeRgbToRgba(c, new byte[w * h * 3], null, w, h), "null bitmap");
            check.equal(0, api.nativeY16ToRgba_bf(c, direct(w * h * 2), null, w, h, 10), "null bitmap (buffer)");

            // A bitmap whose pixel memory is too small or not direct cannot be locked.
            Bitmap small = Bitmap.wrap(w, h, Bitmap.Config.ARGB_8888, direct(w * h * 4 - 1));
            expectUntouched("bitmap memory too small", small,
                    b -> api.nativeY16ToRgba(c, new byte[w * h * 2], b, w, h, 1000), false);
            Bitmap heap = Bitmap.wrap(w, h, Bitmap.Config.ARGB_8888, ByteBuffer.allocate(w * h * 4));
            expectUntouched("bitmap memory on the heap", heap,
                    b -> api.nativeRgbToRgba_bf(c, direct(w * h * 3), b, w, h), false);
        } finally {
            api.nativeDestroy(cam);
        }
    }
}
