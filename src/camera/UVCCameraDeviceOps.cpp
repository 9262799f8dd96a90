// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Camera object: forwarding of the device settings commands and display conversions.
//
// Without an engine each operation does nothing and returns 0.
#include "camera/UVCCamera.h"
#include "platform/Log.h"
#include "preview/UVCPreview.h"
#include "protocol/CameraParameters.h"

namespace tarnel {

int UVCCamera::setWorkMode(int mode) { return mPreview ? mPreview->setWorkMode(mode) : 0; }
int UVCCamera::setPulseCount(int count) { return mPreview ? mPreview->setPulseCount(count) : 0; }
int UVCCamera::setDepthRange(int range) { return mPreview ? mPreview->setDepthRange(range) : 0; }
int UVCCamera::setBGThreshold(int threshold) { return mPreview ? mPreview->setBGThreshold(threshold) : 0; }
int UVCCamera::setGmmGain(int gain) { return mPreview ? mPreview->setGmmGain(gain) : 0; }
int UVCCamera::setRgbResolution(int resolution) {
  return mPreview ? mPreview->setRgbResolution(resolution) : 0;
}
int UVCCamera::setRgbExplosureTimeAndGain(float exposureTime, float gain) {
  return mPreview ? mPreview->setRgbExplosureTimeAndGain(exposureTime, gain) : 0;
}
int UVCCamera::setRgbAecEnabled(bool enabled) { return mPreview ? mPreview->setRgbAecEnabled(enabled) : 0; }
int UVCCamera::setRgbFrameEnabled(bool enabled) {
  return mPreview ? mPreview->setRgbFrameEnabled(enabled) : 0;
}
int UVCCamera::restartCamera() { return mPreview ? mPreview->restartCamera() : 0; }
int UVCCamera::setLDStatus(int status) { return mPreview ? mPreview->setLDStatus(status) : 0; }
// 1 when the camera accepted the switch to its boot mode.
int UVCCamera::resetToBootmode() { return mPreview && mPreview->resetToBootmode() ? 1 : 0; }
// The display conversions: with an engine they convert (the native layer has
// checked sizes and buffers), without one they do nothing.
int UVCCamera::Y16ToRgba(char* src, char* dst, int width, int height, int maxValue) {
  return mPreview ? mPreview->Y16ToRgba(src, dst, width, height, maxValue) : 0;
}
int UVCCamera::RgbToRgba(char* src, char* dst, int width, int height) {
  return mPreview ? mPreview->RgbToRgba(src, dst, width, height) : 0;
}
// Without an engine the record is left as the caller gave it.
void UVCCamera::getDepthCameraParameter(CameraParameters* out) {
  if (mPreview) mPreview->getDepthCameraParameter(out);
}
void UVCCamera::getRgbCameraParameter(RgbCameraParameters* out) {
  if (mPreview) mPreview->getRgbCameraParameter(out);
}
void UVCCamera::getCameraExtrinsicPara(CameraExtrinsicParameter* out) {
  if (mPreview) mPreview->getCameraExtrinsicPara(out);
}

}  // namespace tarnel
