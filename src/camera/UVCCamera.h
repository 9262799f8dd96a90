// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The camera object: finds and opens the camera, owns its preview engine, forwards to it.
#pragma once

#include <jni.h>

#include <cstdint>
#include <memory>
#include <string>

#include "transport/UvcTypes.h"

namespace tarnel {

class UVCPreview;
class FrameListener;
class CompositeFrameListener;
// Calibration records of the protocol subsystem (nine and thirty doubles).
struct CameraParameters;
struct RgbCameraParameters;
struct CameraExtrinsicParameter;
namespace upgrade {
class FirmwareUpgrade;
}

// No lock: connect and release must not run concurrently with each other or
// with any other operation on the same object (the Java layer serialises them).
class UVCCamera {
 public:
  UVCCamera();
  ~UVCCamera();
  UVCCamera(const UVCCamera&) = delete;
  UVCCamera& operator=(const UVCCamera&) = delete;

  int connect(int vendorId, int productId, int fd, int busnum, int devaddr, const char* usbfs);
  // connect restricted to one transport: exactly the video node `path`, or
  // the USB device behind `fd` even when the camera has a video node.
  int connectVideoNode(const std::string& path);
  int connectUsb(int vendorId, int productId, int fd, int busnum, int devaddr, const char* usbfs);
  // Why the last connectVideoNode found its node unusable (empty after a success).
  const std::string& nodeFailure() const { return mNodeFailure; }
  int release();
  int setCameraID(long id);
  UVCPreview* getPreviewObj() { return mPreview; }

  // Forwarding to the engine; without an engine: 1 for setPreviewSize,
  // setFrameCallback and startPreview, 0 for every other one.
  int setPreviewSize(int width, int height, int minFps, int maxFps, int mode, float bandwidth);
  int setFrameCallback(JNIEnv* env, jobject callback, int pixelFormat);
  // Native frame delivery (preview/FrameListener.h) and the raw composite-frame
  // tap (preview/CompositeFrameListener.h); the listener stays the caller's.
  int setFrameListener(FrameListener* listener);
  int setCompositeFrameListener(CompositeFrameListener* listener);
  int startPreview();
  int stopPreview();
  int setDataType(int type);
  uint16_t getCenterDepthValue();
  int setFilterEnabled(bool enabled);
  int setDepthUndistortionEnabled(bool enabled);
  int setIrUndistortionEnabled(bool enabled);
  int setRgbUndistortionEnabled(bool enabled);
  int setRemoveEdgeEnabled(bool enabled);
  int setTimeFilterEnabled(bool enabled);
  int setRgbCorrectionEnabled(bool enabled);
  int setDepthFrameEnabled(bool enabled);
  int setIrFrameEnabled(bool enabled);
  int setTofAecEnabled(bool enabled);
  int setImageMirror(int mirror);
  int setImageRotation(int rotation);
  int setMapperEnabledDepthToRGB(bool enabled);
  int setMapperEnabledRGBToDepth(bool enabled);
  int setMapperEnabledRGBToIR(bool enabled);

  // Recorded settings and kept device information (read from the engine's state).
  int getPulseCount();
  int getBGThreshold();
  int getGmmGain();
  int getDepthRange();
  int getPCBA(char* dst);
  int getSn(char* dst);
  int getFWVer(char* dst);
  int getHWVer(char* dst);
  int getFlashType(char* dst);

  // Device settings commands (forwarded to the engine) and display
  // conversions (UVCCameraDeviceOps.cpp); 0 without an engine.
  // resetToBootmode: 1 when the camera accepted the switch, else 0.
  int setWorkMode(int mode);
  int setPulseCount(int count);
  int setDepthRange(int range);
  int setBGThreshold(int threshold);
  int setGmmGain(int gain);
  int setRgbResolution(int resolution);
  int setRgbExplosureTimeAndGain(float exposureTime, float gain);
  int setRgbAecEnabled(bool enabled);
  int setRgbFrameEnabled(bool enabled);
  int restartCamera();
  int setLDStatus(int status);
  int resetToBootmode();
  int Y16ToRgba(char* src, char* dst, int width, int height, int maxValue);
  int RgbToRgba(char* src, char* dst, int width, int height);
  // Copy the engine's kept calibration record (protocol/CameraParameters.h);
  // without an engine the record is left as given.
  void getDepthCameraParameter(CameraParameters* out);
  void getRgbCameraParameter(RgbCameraParameters* out);
  void getCameraExtrinsicPara(CameraExtrinsicParameter* out);

  // Firmware upgrade (upgrade/FirmwareUpgrade.h), on the calling thread.
  int connectLoader(JNIEnv* env, int vendorId, int productId, int fd, int busnum, int devaddr,
                    const char* usbfs, const char* loaderPath);
  int connectWriteAndReset(JNIEnv* env, int vendorId, int productId, int fd, int busnum, int devaddr,
                           const char* usbfs, const char* imagePath);
  int setUpdateStatusCallback(JNIEnv* env, jobject callback);

  // State (public for the tests and the firmware upgrade).
  char* mUsbFs = nullptr;           // copy of the USB device path (UVC mode)
  uvc_context* mContext = nullptr;  // created by the first UVC connect, kept until destruction
  std::unique_ptr<upgrade::FirmwareUpgrade> mUpgrade;  // its members: pointers and device descriptor
  int usbFd = 0;     // our duplicate of the application's descriptor (UVC mode)
  int videoFd = -1;  // V4L2 node; -1 means none (UVC mode)
  uvc_device* mDevice = nullptr;
  uvc_device_handle* mDeviceHandle = nullptr;
  UVCPreview* mPreview = nullptr;

 private:
  bool searchV4l2Node(const std::string& onlyName = std::string());
  std::string mNodeFailure;
  int copyInfo(const char* kept, char* dst);
};

}  // namespace tarnel
