// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Camera object: forwarding of the device settings commands and display conversions.
//
// Interim: the engine operations behind these (settings commands, display
// conversions) are not wired yet. Without an engine each returns the
// no-engine result (0); with one it sends nothing, logs that it is not wired
// and returns -1, so no caller mistakes it for success.
#include "camera/UVCCamera.h"
#include "platform/Log.h"

namespace tarnel {

namespace {
int notWired(const char* op) {
  LOGE("%s: not wired yet, nothing sent", op);
  return -1;
}
}  // namespace

int UVCCamera::setWorkMode(int) { return mPreview ? notWired("setWorkMode") : 0; }
int UVCCamera::setPulseCount(int) { return mPreview ? notWired("setPulseCount") : 0; }
int UVCCamera::setDepthRange(int) { return mPreview ? notWired("setDepthRange") : 0; }
int UVCCamera::setBGThreshold(int) { return mPreview ? notWired("setBGThreshold") : 0; }
int UVCCamera::setGmmGain(int) { return mPreview ? notWired("setGmmGain") : 0; }
int UVCCamera::setRgbResolution(int) { return mPreview ? notWired("setRgbResolution") : 0; }
int UVCCamera::setRgbExplosureTimeAndGain(float, float) {
  return mPreview ? notWired("setRgbExplosureTimeAndGain") : 0;
}
int UVCCamera::setRgbAecEnabled(bool) { return mPreview ? notWired("setRgbAecEnabled") : 0; }
int UVCCamera::setRgbFrameEnabled(bool) { return mPreview ? notWired("setRgbFrameEnabled") : 0; }
int UVCCamera::restartCamera() { return mPreview ? notWired("restartCamera") : 0; }
int UVCCamera::setLDStatus(int) { return mPreview ? notWired("setLDStatus") : 0; }
int UVCCamera::resetToBootmode() { return mPreview ? notWired("resetToBootmode") : 0; }
int UVCCamera::Y16ToRgba(char*, char*, int, int, int) { return mPreview ? notWired("Y16ToRgba") : 0; }
int UVCCamera::RgbToRgba(char*, char*, int, int) { return mPreview ? notWired("RgbToRgba") : 0; }
void UVCCamera::getDepthCameraParameter(CameraParameters*) {
  if (mPreview) notWired("getDepthCameraParameter");
}
void UVCCamera::getRgbCameraParameter(RgbCameraParameters*) {
  if (mPreview) notWired("getRgbCameraParameter");
}
void UVCCamera::getCameraExtrinsicPara(CameraExtrinsicParameter*) {
  if (mPreview) notWired("getCameraExtrinsicPara");
}

}  // namespace tarnel
