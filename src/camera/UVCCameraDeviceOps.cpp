// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Camera object: forwarding of the device settings commands and display conversions.
//
// Without an engine each operation does nothing and returns 0. Interim: the
// display conversions are not wired yet; with an engine they send nothing,
// log that they are not wired and return -1.
#include "camera/UVCCamera.h"
#include "platform/Log.h"
#include "preview/UVCPreview.h"
#include "protocol/CameraParameters.h"

namespace tarnel {

namespace {
int notWired(const char* op) {
  LOGE("%s: not wired yet, nothing sent", op);
  return -1;
}
}  // namespace

int UVCCamera::setWorkMode(int mode) { return mPreview ? mPreview->setWorkMode(mode) : 0; }
int UVCCamera::setPulseCount(int count) { return mPreview ? mPreview->setPulseCount(count) : 0; }
int UVCCamera::setDepthRange(int range) { return mPreview ? mPreview->setDepthRange(range) : 0; }
int UVCCamera::setBGThreshold(int threshold) { return mPreview ? mPreview->setBGThreshold(threshold) : 0; }
int UVCCamera::setGmmGain(int gain) { return mPreview ? mPreview->setGmmGain(gain) : 0; }
int UVCCamera::setRgbResolution(int resolution) { return mPreview ? mPreview->setRgbResolution(resolution) : 0; }
int UVCCamera::setRgbExplosureTimeAndGain(float exposureTime, float gain) {
  return mPreview ? mPreview->setRgbExplosureTimeAndGain(exposureTime, gain) : 0;
}
int UVCCamera::setRgbAecEnabled(bool enabled) { return mPreview ? mPreview->setRgbAecEnabled(enabled) : 0; }
int UVCCamera::setRgbFrameEnabled(bool enabled) { return mPreview ? mPreview->setRgbFrameEnabled(enabled) : 0; }
int UVCCamera::restartCamera() { return mPreview ? mPreview->restartCamera() : 0; }
int UVCCamera::setLDStatus(int status) { return mPreview ? mPreview->setLDStatus(status) : 0; }
// 1 when the camera accepted the switch to its boot mode.
int UVCCamera::resetToBootmode() { return mPreview && mPreview->resetToBootmode() ? 1 : 0; }
int UVCCamera::Y16ToRgba(char*, char*, int, int, int) { return mPreview ? notWired("Y16ToRgba") : 0; }
int UVCCamera::RgbToRgba(char*, char*, int, int) { return mPreview ? notWired("RgbToRgba") : 0; }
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
