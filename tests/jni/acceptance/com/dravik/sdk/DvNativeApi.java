// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// An application's own declaration of the 56 natives, written from the documented table alone.
package com.dravik.sdk;

import android.graphics.Bitmap;
import java.nio.ByteBuffer;

public class DvNativeApi {
    static {
        System.loadLibrary("TarnelCamera");
    }

    long mNativePtr;

    native long nativeCreate();
    native void nativeDestroy(long p);
    native int nativeConnect(long p, int vid, int pid, int fd, int bus, int dev, String usbfs);
    native int nativeConnectLoader(long p, int vid, int pid, int fd, int bus, int dev, String usbfs, String loader);
    native int nativeConnectWriteAndReset(long p, int vid, int pid, int fd, int bus, int dev, String usbfs, String image);
    native int nativeRelease(long p);
    native int nativeSetPreviewSize(long p, int w, int h, int minFps, int maxFps, int mode, float bw);
    native int nativeStartPreview(long p);
    native int nativeStopPreview(long p);
    native int nativeSetFrameCallback(long p, IFrameCallback cb, int pixelFormat);
    native int nativeSetUpdateStatusCallback(long p, IUpdateStatusCallback cb);
    native int nativeSetWorkMode(long p, int v);
    native int nativeSetDataType(long p, int v);
    native int nativeSetPulseCount(long p, int v);
    native int nativeSetDepthRange(long p, int v);
    native int nativeSetRgbResolution(long p, int v);
    native void nativeResetToBootmode(long p);
    native int nativeSetBGThreshold(long p, int v);
    native int nativeSetGmmGain(long p, int v);
    native short nativeGetCenterDepthValue(long p);
    native int nativeGetPulseCount(long p);
    native int nativeGetBGThreshold(long p);
    native int nativeGetGmmGain(long p);
    native int nativeGetDepthRange(long p);
    native String nativeGetPCBA(long p);
    native String nativeGetSn(long p);
    native String nativeGetFWVer(long p);
    native String nativeGetHWVer(long p);
    native String nativeGetFlashType(long p);
    native int nativeY16ToRgba(long p, byte[] src, Bitmap bmp, int w, int h, int max);
    native int nativeY16ToRgba_bf(long p, ByteBuffer src, Bitmap bmp, int w, int h, int max);
    native int nativeRgbToRgba(long p, byte[] src, Bitmap bmp, int w, int h);
    native int nativeRgbToRgba_bf(long p, ByteBuffer src, Bitmap bmp, int w, int h);
    native void nativeGetDepthCameraParameter(long p, DvParameter.CameraParameter out);
    native void nativeGetRgbCameraParameter(long p, DvParameter.CameraParameter out);
    native void getCameraExtrinsicParameter(long p, DvParameter.CameraExtrinsicParameter out);
    native int nativeSetFilterEnabled(long p, boolean b);
    native int nativeSetDepthUndistortionEnabled(long p, boolean b);
    native int nativeSetTimeFilterEnabled(long p, boolean b);
    native int nativeSetRemoveEdgeEnabled(long p, boolean b);
    native int nativeSetIrUndistortionEnabled(long p, boolean b);
    native int nativeSetRgbUndistortionEnabled(long p, boolean b);
    native int nativeSetDepthFrameEnabled(long p, boolean b);
    native int nativeSetIrFrameEnabled(long p, boolean b);
    native int nativeSetRgbFrameEnabled(long p, boolean b);
    native int nativeSetRgbAecEnabled(long p, boolean b);
    native int nativeSetTofAecEnabled(long p, boolean b);
    native int nativeSetImageMirror(long p, int v);
    native int nativeSetImageRotation(long p, int v);
    native int nativeSetRgbExplosureTimeAndGain(long p, float t, float g);
    native int nativeSetRgbCorrectionEnabled(long p, boolean b);
    native int nativeSetMapperEnabledDepthToRGB(long p, boolean b);
    native int nativeSetMapperEnabledRGBToDepth(long p, boolean b);
    native int nativeSetMapperEnabledRGBToIR(long p, boolean b);
    native int nativeRestartCamera(long p);
    native int nativeSetLDStatus(long p, int v);
}
