// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The 56 native methods of libTarnelCamera and the camera handle they share.
package com.dravik.sdk;

import android.graphics.Bitmap;
import java.nio.ByteBuffer;

/**
 * Direct access to the native library. One object per camera: {@link #nativeCreate} stores the
 * camera handle in {@link #mNativePtr} and every other method takes that handle as its first
 * argument. A handle of 0 makes every method return its "no camera" value without doing anything.
 * Calls for one camera must come from one thread at a time. Most applications use {@link DvCamera}.
 */
public class DvNativeApi {
    static {
        System.loadLibrary("TarnelCamera");
    }

    /** Handle of the native camera object, written by nativeCreate and nativeDestroy. */
    protected long mNativePtr;

    public long getNativePtr() {
        return mNativePtr;
    }

    // Handle.
    public native long nativeCreate();
    public native void nativeDestroy(long ptr);

    // Connection and firmware upgrade.
    public native int nativeConnect(long ptr, int vendorId, int productId, int fd, int busNum,
            int devAddr, String usbFsPath);
    public native int nativeConnectLoader(long ptr, int vendorId, int productId, int fd, int busNum,
            int devAddr, String usbFsPath, String loaderPath);
    public native int nativeConnectWriteAndReset(long ptr, int vendorId, int productId, int fd,
            int busNum, int devAddr, String usbFsPath, String imagePath);
    public native int nativeRelease(long ptr);

    // Streaming.
    public native int nativeSetPreviewSize(long ptr, int width, int height, int minFps, int maxFps,
            int mode, float bandwidth);
    public native int nativeStartPreview(long ptr);
    public native int nativeStopPreview(long ptr);
    public native int nativeSetFrameCallback(long ptr, IFrameCallback callback, int pixelFormat);
    public native int nativeSetUpdateStatusCallback(long ptr, IUpdateStatusCallback callback);

    // Device settings.
    public native int nativeSetWorkMode(long ptr, int workMode);
    public native int nativeSetDataType(long ptr, int dataType);
    public native int nativeSetPulseCount(long ptr, int pulseCount);
    public native int nativeSetDepthRange(long ptr, int depthRange);
    public native int nativeSetRgbResolution(long ptr, int rgbResolution);
    public native void nativeResetToBootmode(long ptr);
    public native int nativeSetBGThreshold(long ptr, int threshold);
    public native int nativeSetGmmGain(long ptr, int gain);

    // Queries.
    public native short nativeGetCenterDepthValue(long ptr);
    public native int nativeGetPulseCount(long ptr);
    public native int nativeGetBGThreshold(long ptr);
    public native int nativeGetGmmGain(long ptr);
    public native int nativeGetDepthRange(long ptr);
    public native String nativeGetPCBA(long ptr);
    public native String nativeGetSn(long ptr);
    public native String nativeGetFWVer(long ptr);
    public native String nativeGetHWVer(long ptr);
    public native String nativeGetFlashType(long ptr);

    // Display conversion into RGBA_8888 bitmaps of at least width x height, the frame in the
    // top-left corner (rows at the bitmap's stride).
    public native int nativeY16ToRgba(long ptr, byte[] src, Bitmap bitmap, int width, int height,
            int maxValue);
    public native int nativeY16ToRgba_bf(long ptr, ByteBuffer src, Bitmap bitmap, int width,
            int height, int maxValue);
    public native int nativeRgbToRgba(long ptr, byte[] src, Bitmap bitmap, int width, int height);
    public native int nativeRgbToRgba_bf(long ptr, ByteBuffer src, Bitmap bitmap, int width,
            int height);

    // Calibration.
    public native void nativeGetDepthCameraParameter(long ptr, DvParameter.CameraParameter out);
    public native void nativeGetRgbCameraParameter(long ptr, DvParameter.CameraParameter out);
    public native void getCameraExtrinsicParameter(long ptr,
            DvParameter.CameraExtrinsicParameter out);

    // Processing switches.
    public native int nativeSetFilterEnabled(long ptr, boolean enabled);
    public native int nativeSetDepthUndistortionEnabled(long ptr, boolean enabled);
    public native int nativeSetTimeFilterEnabled(long ptr, boolean enabled);
    public native int nativeSetRemoveEdgeEnabled(long ptr, boolean enabled);
    public native int nativeSetIrUndistortionEnabled(long ptr, boolean enabled);
    public native int nativeSetRgbUndistortionEnabled(long ptr, boolean enabled);
    public native int nativeSetDepthFrameEnabled(long ptr, boolean enabled);
    public native int nativeSetIrFrameEnabled(long ptr, boolean enabled);
    public native int nativeSetRgbFrameEnabled(long ptr, boolean enabled);
    public native int nativeSetRgbAecEnabled(long ptr, boolean enabled);
    public native int nativeSetTofAecEnabled(long ptr, boolean enabled);
    public native int nativeSetImageMirror(long ptr, int mirror);
    public native int nativeSetImageRotation(long ptr, int rotation);
    public native int nativeSetRgbExplosureTimeAndGain(long ptr, float exposureTime, float gain);
    public native int nativeSetRgbCorrectionEnabled(long ptr, boolean enabled);
    public native int nativeSetMapperEnabledDepthToRGB(long ptr, boolean enabled);
    public native int nativeSetMapperEnabledRGBToDepth(long ptr, boolean enabled);
    public native int nativeSetMapperEnabledRGBToIR(long ptr, boolean enabled);
    public native int nativeRestartCamera(long ptr);
    public native int nativeSetLDStatus(long ptr, int status);
}
