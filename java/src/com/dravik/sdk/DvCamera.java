// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The application-facing camera object: open, stream, configure and close one camera.
package com.dravik.sdk;

import android.graphics.Bitmap;
import java.nio.ByteBuffer;

/**
 * One depth camera. The application opens the USB device itself (on Android through UsbManager)
 * and hands over its identity and file descriptor; this object owns the native camera from
 * {@link #open} to {@link #close}. Not thread-safe: call it from one thread (frame callbacks arrive
 * on a native thread of their own).
 *
 * <pre>
 * try (DvCamera camera = DvCamera.open(vid, pid, fd, bus, addr, usbFsPath)) {
 *     camera.setFrameCallback((depth, ir, rgb) -&gt; show(depth, rgb));
 *     camera.startPreview();
 *     ...
 *     camera.stopPreview();
 * }
 * </pre>
 */
public class DvCamera implements AutoCloseable {
    /** Full-scale depth (mm) used by {@link #depthToBitmap} when none is given. */
    public static final int DEFAULT_DISPLAY_MAX_DEPTH = 4000;

    private final DvNativeApi api = new DvNativeApi();
    private long handle;
    private boolean connected;
    private boolean streaming;
    private boolean previewSizeSet;

    private DvCamera() {
        handle = api.nativeCreate();
    }

    /** Creates a camera object that is not connected yet (for the firmware upgrade, for one). */
    public static DvCamera create() {
        return new DvCamera();
    }

    /** Creates the camera object and connects it; throws and frees everything on failure. */
    public static DvCamera open(int vendorId, int productId, int fd, int busNum, int devAddr,
            String usbFsPath) throws DvCameraException {
        DvCamera camera = new DvCamera();
        try {
            camera.connect(vendorId, productId, fd, busNum, devAddr, usbFsPath);
            return camera;
        } catch (DvCameraException e) {
            camera.close();
            throw e;
        }
    }

    public void connect(int vendorId, int productId, int fd, int busNum, int devAddr,
            String usbFsPath) throws DvCameraException {
        ensureOpen();
        check("connect",
                api.nativeConnect(handle, vendorId, productId, fd, busNum, devAddr, usbFsPath));
        connected = true;
    }

    public boolean isConnected() {
        return connected;
    }

    /** Requested stream: 640 x 480 depth at 1 to 30 frames a second, full USB bandwidth. */
    public static final int DEFAULT_WIDTH = 640;
    public static final int DEFAULT_HEIGHT = 480;

    /**
     * Sets up the stream. Optional: the first startPreview uses the defaults when it was not
     * called.
     */
    public void setPreviewSize(int width, int height, int minFps, int maxFps, int mode,
            float bandwidth) throws DvCameraException {
        ensureConnected();
        check("setPreviewSize",
                api.nativeSetPreviewSize(handle, width, height, minFps, maxFps, mode, bandwidth));
        previewSizeSet = true;
    }

    /** Registers the frame receiver (null unregisters). Register while the preview is stopped. */
    public void setFrameCallback(IFrameCallback callback) throws DvCameraException {
        ensureOpen();
        check("setFrameCallback", api.nativeSetFrameCallback(handle, callback, 0));
    }

    public void setUpdateStatusCallback(IUpdateStatusCallback callback) throws DvCameraException {
        ensureOpen();
        check("setUpdateStatusCallback", api.nativeSetUpdateStatusCallback(handle, callback));
    }

    /** Starts streaming (the first time) or restarts delivery after stopPreview. */
    public void startPreview() throws DvCameraException {
        ensureConnected();
        if (!previewSizeSet) {
            setPreviewSize(DEFAULT_WIDTH, DEFAULT_HEIGHT, 1, 30, 0, 1.0f);
        }
        int rc = api.nativeStartPreview(handle);
        // 1: the stream kept running since the first start and only delivery restarted.
        if (rc != 0 && rc != 1) {
            throw new DvCameraException("startPreview failed: " + rc, rc);
        }
        streaming = true;
    }

    /** Stops delivery; must not be called from inside onFrame. */
    public void stopPreview() {
        if (handle != 0 && streaming) {
            api.nativeStopPreview(handle);
        }
        streaming = false;
    }

    public int setWorkMode(int workMode) {
        return api.nativeSetWorkMode(handle, workMode);
    }

    public int setDepthRange(int depthRange) {
        return api.nativeSetDepthRange(handle, depthRange);
    }

    public int getDepthRange() {
        return api.nativeGetDepthRange(handle);
    }

    public int setRgbResolution(int rgbResolution) {
        return api.nativeSetRgbResolution(handle, rgbResolution);
    }

    public int setImageMirror(int mirror) {
        return api.nativeSetImageMirror(handle, mirror);
    }

    /** Depth at the image centre in mm, 0..65535. */
    public int getCenterDepthValue() {
        return api.nativeGetCenterDepthValue(handle) & 0xFFFF;
    }

    /** Serial number, or null when it cannot be read. */
    public String getSerialNumber() {
        return api.nativeGetSn(handle);
    }

    public String getFirmwareVersion() {
        return api.nativeGetFWVer(handle);
    }

    public String getHardwareVersion() {
        return api.nativeGetHWVer(handle);
    }

    public DvParameter.CameraParameter getDepthCameraParameter() {
        DvParameter.CameraParameter p = new DvParameter.CameraParameter();
        api.nativeGetDepthCameraParameter(handle, p);
        return p;
    }

    public DvParameter.CameraParameter getRgbCameraParameter() {
        DvParameter.CameraParameter p = new DvParameter.CameraParameter();
        api.nativeGetRgbCameraParameter(handle, p);
        return p;
    }

    public DvParameter.CameraExtrinsicParameter getExtrinsicParameter() {
        DvParameter.CameraExtrinsicParameter p = new DvParameter.CameraExtrinsicParameter();
        api.getCameraExtrinsicParameter(handle, p);
        return p;
    }

    /**
     * Draws a depth or IR frame as grey into an RGBA_8888 bitmap at least the frame's size (a
     * larger one takes it in its top-left corner).
     */
    public boolean depthToBitmap(DvFrame frame, Bitmap bitmap, int maxValue) {
        return frame != null && frame.frameData != null && frame.frameData.isDirect()
                && api.nativeY16ToRgba_bf(handle, frame.frameData, bitmap, frame.width,
                        frame.height, maxValue > 0 ? maxValue : DEFAULT_DISPLAY_MAX_DEPTH) == 0;
    }

    /** Draws a colour frame into an RGBA_8888 bitmap at least the frame's size, as above. */
    public boolean rgbToBitmap(DvFrame frame, Bitmap bitmap) {
        ByteBuffer data = frame == null ? null : frame.frameData;
        return data != null && data.isDirect()
                && api.nativeRgbToRgba_bf(handle, data, bitmap, frame.width, frame.height) == 0;
    }

    /** Low-level access for what this class does not wrap. */
    public DvNativeApi nativeApi() {
        return api;
    }

    public long nativeHandle() {
        return handle;
    }

    /** Stops streaming, releases the device and frees the native camera. Safe to call twice. */
    @Override
    public void close() {
        if (handle == 0) {
            return;
        }
        stopPreview();
        if (connected) {
            api.nativeRelease(handle);
            connected = false;
        }
        api.nativeDestroy(handle);
        handle = 0;
    }

    private void ensureOpen() throws DvCameraException {
        if (handle == 0) {
            throw new DvCameraException("camera is closed", -1);
        }
    }

    private void ensureConnected() throws DvCameraException {
        ensureOpen();
        if (!connected) {
            throw new DvCameraException("camera is not connected", -1);
        }
    }

    private static void check(String what, int rc) throws DvCameraException {
        if (rc != 0) {
            throw new DvCameraException(what + " failed: " + rc, rc);
        }
    }
}
