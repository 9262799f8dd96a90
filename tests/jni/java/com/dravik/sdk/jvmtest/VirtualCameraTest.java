// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// JVM tests against the in-process virtual camera: streaming, parameters, display, frame delivery,
// device text, scene pixels.
package com.dravik.sdk.jvmtest;

import android.graphics.Bitmap;
import com.dravik.sdk.DvCamera;
import com.dravik.sdk.DvFrame;
import com.dravik.sdk.DvNativeApi;
import com.dravik.sdk.DvParameter;
import com.dravik.sdk.IFrameCallback;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayDeque;
import java.util.function.Predicate;

public final class VirtualCameraTest {
    private static final Check check = new Check();
    private static final int VENDOR_ID = 0x2E1A;
    private static final int PRODUCT_ID = 0x0103;
    // Portrait depth/IR and colour at resolution 2.
    private static final int W = 480;
    private static final int H = 640;
    private static final int DEPTH_BYTES = W * H * 2;
    private static final int COLOUR_BYTES = W * H * 3;
    // Sequence numbers of injected frames, far above the camera's own.
    private static final int INJECTED = 0x40000000;
    private static final long WAIT_MS = 5000;

    public static void main(String[] args) {
        // The first use of DvNativeApi loads the library and installs the virtual camera.
        new DvNativeApi();
        boolean scene = args.length > 0 && args[0].equals("scene");
        if (scene) {
            check.run("frames from the scene", VirtualCameraTest::sceneFrames);
            check.run("all mapping flags at resolution 0", VirtualCameraTest::allFlagsFullResolution);
        } else {
            check.run("connect and stream", VirtualCameraTest::connectAndStream);
            check.run("camera parameters", VirtualCameraTest::cameraParameters);
            check.run("display conversion", VirtualCameraTest::displayConversion);
            check.run("delivery of queued frames", VirtualCameraTest::queuedFrames);
            check.run("callback registration", VirtualCameraTest::registration);
            check.run("device text to Java string", VirtualCameraTest::deviceText);
        }
        check.finish();
    }

    static DvCamera openCamera() throws Exception {
        // The camera's V4L2 node is found and used, so the descriptor (which the
        // native interface requires to be at least 1) is not touched.
        return DvCamera.open(VENDOR_ID, PRODUCT_ID, 1, 1, 2, null);
    }

    static void connectAndStream() throws Exception {
        try (DvCamera camera = openCamera()) {
            check.isTrue(camera.isConnected(), "connected over V4L2");
            check.equal("", camera.getSerialNumber(), "no serial number before the first start");
            camera.startPreview();
            check.isTrue(VirtualDevice.videoStreaming(), "the node streams");
            long before = VirtualDevice.framesServed();
            long deadline = System.currentTimeMillis() + WAIT_MS;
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

    // ---- Device text ----

    // The camera's text bytes reach Java as valid text: well-formed UTF-8 kept (a four-byte
    // character as its surrogate pair), every byte that starts no well-formed sequence one U+FFFD.
    // Raw bytes handed to NewStringUTF would come out otherwise (0xC0 0x80 is U+0000 to it) and
    // trip the JNI checker.
    static void deviceText() throws Exception {
        String plain;
        try (DvCamera camera = openCamera()) {
            camera.startPreview();
            camera.stopPreview();
            plain = camera.getSerialNumber();
        }
        check.equal("TNL2604120137", plain, "the camera's own serial number");
        byte[] raw = {'S', 'N', '-', (byte) 0xC3, (byte) 0xA9, (byte) 0xF0, (byte) 0x9F, (byte) 0x98,
                (byte) 0x80, (byte) 0xFF, (byte) 0xC0, (byte) 0x80, (byte) 0xED, (byte) 0xA0, (byte) 0x80, '7'};
        VirtualDevice.setSerialNumber(raw);
        try (DvCamera camera = openCamera()) {
            camera.startPreview();
            camera.stopPreview();
            check.equal("SN-\u00E9\uD83D\uDE00\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD7",
                    camera.getSerialNumber(), "serial number of raw bytes");
        } finally {
            VirtualDevice.setSerialNumber(plain.getBytes(java.nio.charset.StandardCharsets.UTF_8));
        }
    }

    // ---- Parameters ----

    static void cameraParameters() throws Exception {
        // Distinct distortion values, so that every field shows where it came from.
        VirtualDevice.setDistortion(new double[] {0.011, -0.012, 0.0013, -0.0014, 0.015, 0, 0, 0},
                new double[] {0.021, -0.022, 0.0023, -0.0024, 0.025, 0, 0, 0});
        try (DvCamera camera = openCamera()) {
            camera.startPreview();
            camera.stopPreview();
            long h = camera.nativeHandle();
            String[] names = {"fx", "fy", "cx", "cy", "k1", "k2", "k3", "p1", "p2"};
            DvParameter.CameraParameter[] javaRecords = {camera.getDepthCameraParameter(),
                    camera.getRgbCameraParameter()};
            for (int which = 0; which < 2; which++) {
                double[] engine = VirtualDevice.engineParameters(h, which);
                String what = which == 0 ? "depth " : "colour ";
                check.isTrue(engine[0] > 100 && engine[4] != 0, what + "record filled from the calibration");
                for (int i = 0; i < names.length; i++) {
                    double got = DvParameter.CameraParameter.class.getField(names[i]).getDouble(javaRecords[which]);
                    check.equal(engine[i], got, what + names[i]);
                }
            }
            DvParameter.CameraExtrinsicParameter ext = camera.getExtrinsicParameter();
            double[] engine = VirtualDevice.engineParameters(h, 2);
            double[] cal = VirtualDevice.calibration();
            for (int i = 0; i < 30; i++) {
                String name = i < 9 ? "rotation" + (i + 1) : i < 12 ? "translation" + (i - 8)
                        : i < 21 ? "e" + (i - 11) : "f" + (i - 20);
                double got = DvParameter.CameraExtrinsicParameter.class.getField(name).getDouble(ext);
                check.equal(engine[i], got, "extrinsic " + name);
                // R, t, E, F as the camera reports them (after 34 doubles of intrinsics).
                check.equal(cal[34 + i], got, "extrinsic " + name + " as calibrated");
            }
        } finally {
            VirtualDevice.setDistortion(null, null);
        }
    }

    // ---- Display conversion through a connected camera ----

    static void displayConversion() throws Exception {
        try (DvCamera camera = openCamera()) {
            DvNativeApi api = camera.nativeApi();
            long h = camera.nativeHandle();
            int[] values = {0, 2, 400, 1000, 4000};
            int[] grey = {0, 1, 102, 255, 255};
            ByteBuffer y16 = ByteBuffer.allocateDirect(values.length * 2).order(ByteOrder.nativeOrder());
            for (int v : values) {
                y16.putShort((short) v);
            }
            byte[] y16Array = new byte[values.length * 2];
            y16.position(0);
            y16.get(y16Array);
            for (int byArray = 0; byArray < 2; byArray++) {
                Bitmap bmp = Bitmap.createBitmap(values.length, 1, Bitmap.Config.ARGB_8888);
                int rc = byArray == 1 ? api.nativeY16ToRgba(h, y16Array, bmp, values.length, 1, 1000)
                        : api.nativeY16ToRgba_bf(h, y16, bmp, values.length, 1, 1000);
                check.equal(0, rc, "16-bit conversion result");
                for (int i = 0; i < values.length; i++) {
                    int g = grey[i];
                    check.equal(0xFF000000 | g << 16 | g << 8 | g, bmp.getPixel(i, 0),
                            (byArray == 1 ? "array " : "buffer ") + values[i] + " at max 1000");
                }
            }
            byte[] rgb = {10, 20, 30, (byte) 200, (byte) 150, 0};
            ByteBuffer rgbDirect = ByteBuffer.allocateDirect(rgb.length);
            rgbDirect.put(rgb);
            for (int byArray = 0; byArray < 2; byArray++) {
                Bitmap bmp = Bitmap.createBitmap(2, 1, Bitmap.Config.ARGB_8888);
                int rc = byArray == 1 ? api.nativeRgbToRgba(h, rgb, bmp, 2, 1)
                        : api.nativeRgbToRgba_bf(h, rgbDirect, bmp, 2, 1);
                check.equal(0, rc, "colour conversion result");
                check.equal(0xFF0A141E, bmp.getPixel(0, 0), "(10, 20, 30) keeps its bytes, alpha 255");
                check.equal(0xFFC89600, bmp.getPixel(1, 0), "(200, 150, 0) keeps its bytes, alpha 255");
            }

            // A larger bitmap with padded rows, as an application reuses one for a smaller frame:
            // the frame lands in the top-left corner, row by row at the stride, the rest is kept.
            int[][] frame = {values, {10, 3000, 777, 123, 999}};
            int[][] frameGrey = {grey, {3, 255, 198, 31, 255}};
            final int stride = 40;
            Bitmap big = Bitmap.createPadded(values.length + 2, 3, Bitmap.Config.ARGB_8888, stride);
            big.eraseBytes((byte) 0x5A);
            ByteBuffer twoRows = ByteBuffer.allocateDirect(values.length * 4).order(ByteOrder.nativeOrder());
            for (int[] row : frame) {
                for (int v : row) {
                    twoRows.putShort((short) v);
                }
            }
            check.equal(0, api.nativeY16ToRgba_bf(h, twoRows, big, values.length, 2, 1000),
                    "conversion into a larger bitmap");
            for (int y = 0; y < 3; y++) {
                for (int x = 0; x < values.length + 2; x++) {
                    int g = y < 2 && x < values.length ? frameGrey[y][x] : -1;
                    int expected = g < 0 ? 0x5A5A5A5A : 0xFF000000 | g << 16 | g << 8 | g;
                    check.equal(expected, big.getPixel(x, y), "larger bitmap pixel " + x + "," + y);
                }
            }
            byte[] bytes = big.copyBytes();
            for (int y = 0; y < 3; y++) {
                for (int i = (values.length + 2) * 4; i < stride; i++) {
                    check.equal(0x5A, bytes[y * stride + i], "row " + y + " padding byte " + i + " kept");
                }
            }
        }
    }

    // ---- Delivery ----

    /** What one DvFrame carried, copied during onFrame. */
    static final class FrameCopy {
        final int frameType, pixelFormat, fps, width, height, bytesPerPixel, frameIndex, capacity;
        final long timeStamp, address;
        final boolean direct;
        final byte[] data;

        FrameCopy(DvFrame f) {
            frameType = f.frameType;
            pixelFormat = f.pixelFormat;
            fps = f.fps;
            width = f.width;
            height = f.height;
            bytesPerPixel = f.bytesPerPixel;
            frameIndex = f.frameIndex;
            timeStamp = f.timeStamp;
            direct = f.frameData != null && f.frameData.isDirect();
            address = VirtualDevice.bufferAddress(f.frameData);
            capacity = f.frameData == null ? -1 : f.frameData.capacity();
            data = f.copyData();
        }

        static FrameCopy of(DvFrame f) {
            return f == null ? null : new FrameCopy(f);
        }

        int index() {
            return frameIndex;
        }
    }

    /** The three arguments of one onFrame call. */
    static final class Delivery {
        final FrameCopy depth, ir, rgb;

        Delivery(FrameCopy depth, FrameCopy ir, FrameCopy rgb) {
            this.depth = depth;
            this.ir = ir;
            this.rgb = rgb;
        }

        int index() {
            return depth != null ? depth.frameIndex : ir != null ? ir.frameIndex
                    : rgb != null ? rgb.frameIndex : -1;
        }
    }

    /** Keeps copies of the last deliveries; can be told to throw. */
    static final class Capture implements IFrameCallback {
        private final ArrayDeque<Delivery> kept = new ArrayDeque<>();
        private int calls;
        private int throwCalls;
        private int lastCameraIndex = -1;
        private int cameraOrderFaults;

        @Override
        public void onFrame(DvFrame depth, DvFrame ir, DvFrame rgb) {
            Delivery d = new Delivery(FrameCopy.of(depth), FrameCopy.of(ir), FrameCopy.of(rgb));
            boolean fail;
            synchronized (this) {
                calls++;
                int index = d.index();
                if (index >= 0 && index < INJECTED) {
                    if (index <= lastCameraIndex) {
                        cameraOrderFaults++;
                    }
                    lastCameraIndex = index;
                }
                kept.addLast(d);
                while (kept.size() > 6) {
                    kept.removeFirst();
                }
                fail = throwCalls > 0;
                if (fail) {
                    throwCalls--;
                }
                notifyAll();
            }
            if (fail) {
                throw new IllegalStateException("onFrame fails on purpose");
            }
        }

        synchronized int calls() {
            return calls;
        }

        synchronized int cameraOrderFaults() {
            return cameraOrderFaults;
        }

        synchronized void throwNext(int n) {
            throwCalls = n;
        }

        /** The first kept delivery matching p (older ones are dropped), or null after the wait. */
        synchronized Delivery await(Predicate<Delivery> p, long ms) throws InterruptedException {
            long deadline = System.currentTimeMillis() + ms;
            while (true) {
                while (!kept.isEmpty()) {
                    Delivery d = kept.removeFirst();
                    if (p.test(d)) {
                        return d;
                    }
                }
                long left = deadline - System.currentTimeMillis();
                if (left <= 0) {
                    return null;
                }
                wait(left);
            }
        }
    }

    static byte[] pattern(int n, int seed) {
        byte[] b = new byte[n];
        for (int i = 0; i < n; i++) {
            b[i] = (byte) (i * 7 + i / 251 + seed);
        }
        return b;
    }

    static byte[] slice(byte[] b, int from, int n) {
        byte[] out = new byte[n];
        System.arraycopy(b, from, out, 0, n);
        return out;
    }

    /** The image as the mirror turns it: 1 left-right, 2 top-bottom, 3 both. */
    static byte[] mirrored(byte[] src, int w, int h, int bpp, int mirror) {
        byte[] out = new byte[src.length];
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int sx = (mirror == 1 || mirror == 3) ? w - 1 - x : x;
                int sy = (mirror == 2 || mirror == 3) ? h - 1 - y : y;
                System.arraycopy(src, (sy * w + sx) * bpp, out, (y * w + x) * bpp, bpp);
            }
        }
        return out;
    }

    static void checkFrame(FrameCopy f, int type, int fps, int bpp, int index, long ts, String what) {
        if (f == null) {
            check.isTrue(false, what + ": missing");
            return;
        }
        check.equal(type, f.frameType, what + " frameType");
        check.equal(type, f.pixelFormat, what + " pixelFormat");
        check.equal(fps, f.fps, what + " fps");
        check.equal(W, f.width, what + " width");
        check.equal(H, f.height, what + " height");
        check.equal(bpp, f.bytesPerPixel, what + " bytesPerPixel");
        check.equal(index, f.frameIndex, what + " frameIndex");
        check.equal(ts, f.timeStamp, what + " timeStamp");
        check.isTrue(f.direct, what + " buffer is direct");
        check.equal(W * H * bpp, f.capacity, what + " buffer length");
    }

    /** Injects frames until one with sequence seq arrives (the queue may refuse one when full). */
    static Delivery deliver(Capture capture, long h, int depthStatus, int irStatus, int seq, byte[] px)
            throws InterruptedException {
        for (int attempt = 0; attempt < 3; attempt++) {
            check.isTrue(VirtualDevice.injectDeliveryFrame(h, depthStatus, irStatus, W, H, seq,
                    1766372400000L + seq, px), "frame injected");
            Delivery d = capture.await(x -> x.index() == seq, 2000);
            if (d != null) {
                return d;
            }
        }
        return null;
    }

    // Frames put on the engine's callback queue reach onFrame through the frame
    // callback thread, whatever the stages before it deliver.
    static void queuedFrames() throws Exception {
        try (DvCamera camera = openCamera()) {
            Capture capture = new Capture();
            camera.setFrameCallback(capture);
            camera.startPreview();
            long h = camera.nativeHandle();
            byte[] px = pattern(2 * DEPTH_BYTES + COLOUR_BYTES, 0);

            Delivery d = deliver(capture, h, 1, 1, INJECTED + 1, px);
            check.isTrue(d != null, "depth, IR and colour delivered");
            if (d != null) {
                long ts = 1766372400000L + INJECTED + 1;
                checkFrame(d.depth, 0, 15, 2, INJECTED + 1, ts, "depth");
                checkFrame(d.ir, 1, 15, 2, INJECTED + 1, ts, "ir");
                checkFrame(d.rgb, 3, 30, 3, INJECTED + 1, ts, "colour");
                if (d.depth != null && d.ir != null && d.rgb != null) {
                    check.equal(614400L, d.ir.address - d.depth.address, "IR buffer offset");
                    check.equal(1228800L, d.rgb.address - d.depth.address, "colour buffer offset");
                    check.equalBytes(slice(px, 0, DEPTH_BYTES), d.depth.data, "depth pixels");
                    check.equalBytes(slice(px, DEPTH_BYTES, DEPTH_BYTES), d.ir.data, "IR pixels");
                    check.equalBytes(slice(px, 2 * DEPTH_BYTES, COLOUR_BYTES), d.rgb.data, "colour pixels");
                }
            }

            byte[] colourOnly = pattern(COLOUR_BYTES, 3);
            d = deliver(capture, h, 0, 0, INJECTED + 2, colourOnly);
            check.isTrue(d != null && d.depth == null && d.ir == null, "colour alone: null depth and IR");
            if (d != null && d.rgb != null) {
                check.equalBytes(colourOnly, d.rgb.data, "colour alone starts at the first byte");
            }

            int seq = INJECTED + 3;
            for (int mirror : new int[] {1, 2}) {
                check.equal(0, camera.setImageMirror(mirror), "setImageMirror " + mirror);
                d = deliver(capture, h, 1, 1, seq, px);
                check.isTrue(d != null && d.depth != null && d.ir != null && d.rgb != null,
                        "mirrored frame " + mirror + " delivered");
                if (d != null && d.depth != null && d.ir != null && d.rgb != null) {
                    check.equalBytes(mirrored(slice(px, 0, DEPTH_BYTES), W, H, 2, mirror), d.depth.data,
                            "depth with mirror " + mirror);
                    check.equalBytes(mirrored(slice(px, DEPTH_BYTES, DEPTH_BYTES), W, H, 2, mirror),
                            d.ir.data, "IR with mirror " + mirror);
                    check.equalBytes(mirrored(slice(px, 2 * DEPTH_BYTES, COLOUR_BYTES), W, H, 3, mirror),
                            d.rgb.data, "colour with mirror " + mirror);
                }
                seq++;
            }
            camera.setImageMirror(0);

            // A throwing onFrame is not called again for the same frame, and the next frame arrives.
            capture.throwNext(1);
            check.isTrue(deliver(capture, h, 1, 1, seq, px) != null, "the throwing call happened");
            check.isTrue(deliver(capture, h, 1, 1, seq + 1, px) != null, "the frame after the throw arrives");
            camera.stopPreview();
        }
    }

    // A callback without onFrame is refused; null unregisters.
    static void registration() throws Exception {
        try (DvCamera camera = openCamera()) {
            Capture capture = new Capture();
            camera.setFrameCallback(capture);
            camera.startPreview();
            long h = camera.nativeHandle();
            byte[] px = pattern(2 * DEPTH_BYTES + COLOUR_BYTES, 5);
            check.isTrue(deliver(capture, h, 1, 1, INJECTED + 10, px) != null, "registered callback called");
            camera.stopPreview();

            check.equal(0, VirtualDevice.registerObjectWithoutOnFrame(h, new Object()),
                    "an object without onFrame: result 0");
            camera.startPreview();
            VirtualDevice.injectDeliveryFrame(h, 1, 1, W, H, INJECTED + 11, 0, px);
            check.isTrue(capture.await(x -> x.index() == INJECTED + 11, 500) == null,
                    "after the refused object nothing is registered");
            camera.stopPreview();

            camera.setFrameCallback(capture);
            camera.startPreview();
            check.isTrue(deliver(capture, h, 1, 1, INJECTED + 12, px) != null, "registered again");
            camera.setFrameCallback(capture);  // the same object again changes nothing
            check.isTrue(deliver(capture, h, 1, 1, INJECTED + 13, px) != null, "the same object twice");
            camera.stopPreview();
            camera.setFrameCallback(null);
            camera.startPreview();
            VirtualDevice.injectDeliveryFrame(h, 1, 1, W, H, INJECTED + 14, 0, px);
            check.isTrue(capture.await(x -> x.index() == INJECTED + 14, 500) == null,
                    "null unregisters");
            camera.stopPreview();
        }
    }

    // ---- Pixels of the camera's scene, end to end ----

    static int u16(byte[] b, int i) {
        return (b[2 * i] & 0xFF) | (b[2 * i + 1] & 0xFF) << 8;
    }

    /** Waits for a delivery of the camera's own frames with all three parts, or null. */
    static Delivery cameraFrame(Capture capture, int after) throws InterruptedException {
        return capture.await(x -> x.index() > after && x.index() < INJECTED && x.depth != null
                && x.ir != null && x.rgb != null, WAIT_MS);
    }

    /**
     * The sequence number the camera's next composite frame gets: frames above it arrive after
     * this call and so pass every stage under the settings made before it.
     */
    static int nextSequence(long h) {
        return (int) VirtualDevice.engineCounters(h)[6];
    }

    /** Where the frames stopped, for a failure message. */
    static String counters(long h) {
        long[] c = VirtualDevice.engineCounters(h);
        return "ToF queued " + c[0] + ", colour queued " + c[1] + ", depth/IR taken " + c[2]
                + ", colour taken " + c[3] + ", mapping took " + c[4] + ", callback thread took " + c[5];
    }

    static void sceneFrames() throws Exception {
        try (DvCamera camera = openCamera()) {
            Capture capture = new Capture();
            camera.setFrameCallback(capture);
            camera.startPreview();
            long h = camera.nativeHandle();
            long served = VirtualDevice.framesServed();
            Delivery first = cameraFrame(capture, -1);
            if (first == null) {
                check.isTrue(VirtualDevice.framesServed() > served + 5, "the camera sends frames");
                check.isTrue(false, "no frame of the camera reached delivery: " + counters(h));
                return;
            }

            // Default mapping flags: depth and IR registered onto the 480 x 640 colour picture.
            int index = first.index();
            checkFrame(first.depth, 0, 15, 2, index, first.depth.timeStamp, "depth");
            checkFrame(first.ir, 1, 15, 2, index, first.depth.timeStamp, "ir");
            checkFrame(first.rgb, 3, 30, 3, index, first.depth.timeStamp, "colour");
            check.equal(614400L, first.ir.address - first.depth.address, "IR buffer offset");
            check.equal(1228800L, first.rgb.address - first.depth.address, "colour buffer offset");
            check.isTrue(Math.abs(first.depth.timeStamp - System.currentTimeMillis()) < 60_000,
                    "timestamp in milliseconds since the epoch");

            // Above the horizon the camera sees only the back wall (z = 2500 mm):
            // registered depth there is the wall's or a hole (0).
            int wall = VirtualDevice.decodedDepth(2500);
            int seen = 0;
            int off = 0;
            for (int r = 0; r < H / 3; r++) {
                for (int c = 0; c < W; c++) {
                    int v = u16(first.depth.data, r * W + c);
                    if (v != 0) {
                        seen++;
                        if (v != wall) {
                            off++;
                        }
                    }
                }
            }
            check.isTrue(seen > W * H / 6, "registered wall depth covers the upper third (" + seen + ")");
            check.equal(0, off, "registered depth above the horizon is the wall's " + wall);

            // Colour: the scene's picture through JPEG, cut, scale and turn.
            byte[] colour = VirtualDevice.expectedColour();
            long sum = 0;
            int far = 0;
            for (int i = 0; i < colour.length; i++) {
                int e = Math.abs((colour[i] & 0xFF) - (first.rgb.data[i] & 0xFF));
                sum += e;
                if (e > 48) {
                    far++;
                }
            }
            check.isTrue(sum / (double) colour.length < 4.0, "colour mean error " + sum / (double) colour.length);
            check.isTrue(far < colour.length / 100, "colour bytes far off: " + far);

            // Mirror 1 and 2 on the camera's frames (the scene stands still).
            for (int mirror : new int[] {1, 2}) {
                camera.setImageMirror(mirror);
                Delivery m = cameraFrame(capture, nextSequence(h));
                check.isTrue(m != null, "mirrored camera frame " + mirror);
                if (m != null) {
                    check.equalBytes(mirrored(first.depth.data, W, H, 2, mirror), m.depth.data,
                            "camera depth with mirror " + mirror);
                }
            }
            camera.setImageMirror(0);

            // Unregistered (RGBToDepth clear): depth and IR exactly as decoded and turned.
            camera.nativeApi().nativeSetMapperEnabledRGBToDepth(h, false);
            Delivery plain = cameraFrame(capture, nextSequence(h));
            check.isTrue(plain != null, "unregistered frame");
            if (plain != null) {
                short[] depth = VirtualDevice.expectedDepth();
                short[] ir = VirtualDevice.expectedIr();
                int depthOff = 0;
                int irOff = 0;
                for (int i = 0; i < W * H; i++) {
                    if (u16(plain.depth.data, i) != (depth[i] & 0xFFFF)) {
                        depthOff++;
                    }
                    if (u16(plain.ir.data, i) != (ir[i] & 0xFFFF)) {
                        irOff++;
                    }
                }
                check.equal(0, depthOff, "unregistered depth pixels off the scene");
                check.equal(0, irOff, "unregistered IR pixels off the scene");
            }
            camera.nativeApi().nativeSetMapperEnabledRGBToDepth(h, true);
            check.equal(0, capture.cameraOrderFaults(), "frameIndex increases from call to call");
            camera.stopPreview();
        }
    }

    // Colour 1080 x 1920 against depth 480 x 640 with all three mapping flags:
    // depth and IR registered onto the colour picture (its size, which the
    // frame's width and height carry), colour registered onto depth (depth size).
    static void allFlagsFullResolution() throws Exception {
        final int cw = 1080;
        final int ch = 1920;
        try (DvCamera camera = openCamera()) {
            DvNativeApi api = camera.nativeApi();
            long h = camera.nativeHandle();
            api.nativeSetMapperEnabledDepthToRGB(h, true);
            api.nativeSetMapperEnabledRGBToDepth(h, true);
            api.nativeSetMapperEnabledRGBToIR(h, true);
            Capture capture = new Capture();
            camera.setFrameCallback(capture);
            camera.startPreview();
            // Work mode 1 starts at resolution 2; the change is made while streaming.
            check.equal(0, camera.setRgbResolution(0), "setRgbResolution 0 while streaming");
            Delivery d = capture.await(x -> x.index() < INJECTED && x.depth != null && x.ir != null
                    && x.rgb != null && x.depth.width == cw, WAIT_MS);
            if (d == null) {
                check.isTrue(false, "no frame of the camera reached delivery at resolution 0: " + counters(h));
                return;
            }
            FrameCopy[] parts = {d.depth, d.ir, d.rgb};
            int[][] sizes = {{cw, ch, 2}, {cw, ch, 2}, {W, H, 3}};
            String[] names = {"depth", "IR", "colour"};
            for (int i = 0; i < 3; i++) {
                check.equal(sizes[i][0], parts[i].width, names[i] + " width");
                check.equal(sizes[i][1], parts[i].height, names[i] + " height");
                check.equal(sizes[i][2], parts[i].bytesPerPixel, names[i] + " bytesPerPixel");
                check.equal(sizes[i][0] * sizes[i][1] * sizes[i][2], parts[i].capacity, names[i] + " length");
            }
            check.equal((long) cw * ch * 2, d.ir.address - d.depth.address, "IR buffer offset");
            check.equal((long) cw * ch * 4, d.rgb.address - d.depth.address, "colour buffer offset");

            // Registered depth above the horizon is the wall's (or a hole).
            int wall = VirtualDevice.decodedDepth(2500);
            int seen = 0;
            int off = 0;
            for (int r = 0; r < ch / 3; r++) {
                for (int c = 0; c < cw; c++) {
                    int v = u16(d.depth.data, r * cw + c);
                    if (v != 0) {
                        seen++;
                        if (v != wall) {
                            off++;
                        }
                    }
                }
            }
            check.isTrue(seen > cw * ch / 6, "registered wall depth covers the upper third (" + seen + ")");
            check.equal(0, off, "registered depth above the horizon is the wall's " + wall);
            int lit = 0;
            for (byte b : d.rgb.data) {
                if (b != 0) {
                    lit++;
                }
            }
            check.isTrue(lit > d.rgb.data.length / 2, "colour registered onto depth is mostly filled (" + lit + ")");
            camera.stopPreview();
        }
    }
}
