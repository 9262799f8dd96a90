// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: the public settings operations and the stream content the settings imply.
//
// A public operation records the value and sends only while the stream runs
// (through the engine's DeviceSettings); the work-mode and pulse-count
// operations then watch the device status record for the camera's
// confirmation. Everything runs on the caller's thread without a lock.
#include <unistd.h>

#include "filters/ImageFiltersApi.h"
#include "platform/Log.h"
#include "preview/UVCPreview.h"
#include "wire/StreamGeometry.h"

namespace tarnel {

namespace {

static_assert(UVCPreview::STANDBY_WORK_MODE == wire::kStandbyWorkMode, "one standby work mode");

// The two confirmation waits: work mode 20 x 100 ms, pulse count 200 x 5 ms.
constexpr int kWorkModePolls = 20;
constexpr unsigned int kWorkModePollUs = 100 * 1000;
constexpr int kPulseCountPolls = 200;
constexpr unsigned int kPulseCountPollUs = 5 * 1000;

}  // namespace

// ---- Device-level operations with the stream content they imply ----

// Records the colour output size of a colour resolution, swapped for a
// portrait colour orientation.
void UVCPreview::recordColourOutputSize(int resolution) {
  const wire::PictureSize out = wire::oriented(wire::colourResolution(resolution).output,
                                               wire::isPortrait(mStream.rgbOrientation.load()));
  mStream.rgbOutWidth = out.width;
  mStream.rgbOutHeight = out.height;
}

// Mode 1: depth, IR and colour at resolution 2; mode 2: colour only, at
// resolution 0; standby (3) nothing; other modes leave the flags, the
// resolution and the sizes as they are.
int UVCPreview::setDeviceWorkMode(uvc_stream_ctrl* ctrl, int mode) {
  const int result = mSettings.setDeviceWorkMode(ctrl, mode);
  if (mode == 1) {
    mStream.depthFrameEnabled = true;
    mStream.irFrameEnabled = true;
    mStream.rgbPresent = true;
  } else if (mode == 2) {
    mStream.depthFrameEnabled = false;
    mStream.irFrameEnabled = false;
    mStream.rgbPresent = true;
  } else if (mode == STANDBY_WORK_MODE) {
    mStream.depthFrameEnabled = false;
    mStream.irFrameEnabled = false;
    mStream.rgbPresent = false;
  }
  const int resolution = wire::workModeColourResolution(mode);
  if (resolution >= 0) recordColourOutputSize(resolution);
  return result;
}

// The depth/IR output size of the data type (landscape width x height,
// swapped for a portrait depth orientation).
int UVCPreview::setDeviceDataType(uvc_stream_ctrl* ctrl, int type) {
  const int result = mSettings.setDeviceDataType(ctrl, type);
  const wire::PictureSize size =
      DeviceSettings::shortDepthIrOutput(type) ? wire::kDepthIrShortSize : wire::kDepthIrSize;
  const wire::PictureSize out = wire::oriented(size, wire::isPortrait(mStream.depthOrientation.load()));
  mStream.depthOutWidth = out.width;
  mStream.depthOutHeight = out.height;
  return result;
}

int UVCPreview::setDeviceRgbResolution(uvc_stream_ctrl* ctrl, int resolution) {
  const int result = mSettings.setDeviceRgbResolution(ctrl, resolution);
  recordColourOutputSize(resolution);
  return result;
}

// Body of the mapping stage's detached weight-matrix thread (the matrix is
// the thread's own copy; the caller frees it). True when the command went out.
bool gSetDeviceRgbWeightMatrix(UVCPreview* preview, uvc_stream_ctrl* ctrl, unsigned char* matrix, int len) {
  if (preview == nullptr) return false;
  return preview->setDeviceRgbWeightMatrix(ctrl, matrix, len) == 0;
}

// ---- Public operations ----

void UVCPreview::statusPollSleep(unsigned int usec) {
  if (mStatusPollSleep) {
    mStatusPollSleep(usec);
  } else {
    usleep(usec);
  }
}

// While streaming: sends the mode, rebuilds the calibration-driven set-up
// with the colour and mapping stages paused, then waits up to about 2 s
// (20 x 100 ms) for the status record to report the mode. -1 on timeout; the
// new mode stays recorded.
int UVCPreview::setWorkMode(int mode) {
  LOGE("setWorkMode  %d  ", mode);
  mRun.isSettingWorkMode = true;
  if (!mRun.running.load()) {
    mSettings.recordWorkMode(mode);
    mRun.isSettingWorkMode = false;
    return 0;
  }
  if (mode == mSettings.workMode()) {
    mRun.isSettingWorkMode = false;
    return 0;
  }
  setDeviceWorkMode(&mStreamCtrl, mode);
  initDistortionAndMapper();
  mRun.isSettingWorkMode = false;
  for (int i = 0; i < kWorkModePolls; ++i) {
    if (static_cast<int>(deviceStatusWorkMode()) == mSettings.workMode()) {
      LOGE("setWorkMode success");
      return 0;
    }
    statusPollSleep(kWorkModePollUs);
  }
  return -1;
}

// Recorded resolutions reach the camera at the stream preparation; a change
// while streaming is sent and rebuilds the calibration-driven set-up.
int UVCPreview::setRgbResolution(int resolution) {
  mRun.isSettingResolution = true;
  int result = 0;
  if (!mRun.running.load()) {
    mSettings.recordRgbResolution(resolution);
  } else if (resolution != mSettings.rgbResolution()) {
    result = setDeviceRgbResolution(&mStreamCtrl, resolution);
    initDistortionAndMapper();
  }
  mRun.isSettingResolution = false;
  return result;
}

int UVCPreview::setLensConfig(int resolution) { return setRgbResolution(resolution); }

// The range also goes to the depth filter and selects the maximum depth; it
// is not validated here (GetMaxDepth reports an invalid one).
int UVCPreview::setDepthRange(int range) {
  LOGE("set  DepthRange  %d ", range);
  int result = 0;
  if (mRun.running.load()) {
    result = setDeviceDepthRange(&mStreamCtrl, range);
  } else {
    mSettings.recordDepthRange(static_cast<uint8_t>(range));
  }
  if (mCalibration.mImageFilters != nullptr)
    mCalibration.mImageFilters->SetMode(static_cast<CameraMode>(range));
  mCalibration.mMaxDepth = mDepthDecoder.GetMaxDepth(range);
  return result;
}

// -1 takes the camera's pulse count of the current depth range. While
// streaming, waits up to about 1 s (200 x 5 ms) for the status record.
int UVCPreview::setPulseCount(int count) {
  if (count == -1) {
    const uint8_t range = mSettings.depthRange();
    // The table has entries for depth ranges 0..8 only.
    if (range > 8) {
      LOGE("Fn:%s depthRange:%d has no pulse count.", "setPulseCount", static_cast<int>(range));
      return -1;
    }
    count = mSettings.pulseCountEntry(1 + range);
  }
  LOGI("%s:set pulse count:%d", "setPulseCount", count);
  if (!mRun.running.load()) {
    mSettings.recordPulseCount(count);
    return 0;
  }
  setDevicePulseCount(&mStreamCtrl, count);
  int tries = 0;
  while (static_cast<int>(deviceStatusPulseCount()) != mSettings.pulseCount()) {
    if (tries == kPulseCountPolls) {
      LOGE("setPulseCount failed");
      return -1;
    }
    statusPollSleep(kPulseCountPollUs);
    ++tries;
  }
  LOGE("setPulseCount success");
  return 0;
}

// Before the stream runs the argument is recorded as given (the preparation
// sends it x 10); while streaming it is sent and recorded x 10.
int UVCPreview::setBGThreshold(int threshold) {
  LOGE("set threshold  %d ", threshold);
  if (!mRun.running.load()) {
    mSettings.recordBgThreshold(static_cast<uint16_t>(threshold));
    return 0;
  }
  return setDeviceBGThreshold(&mStreamCtrl, threshold);
}

int UVCPreview::setGmmGain(int gain) {
  LOGE("set gmm gain  %d ", gain);
  if (mRun.running.load()) return setDeviceGmmGain(&mStreamCtrl, gain);
  mSettings.recordGmmGain(gain);
  return 0;
}

// Sent whether or not the stream runs; the flag is recorded whatever the result.
int UVCPreview::setRgbAecEnabled(bool enabled) {
  setDeviceRgbAecEnabled(&mStreamCtrl, enabled);
  mFlags.rgbAecEnabled = enabled;
  return 0;
}

int UVCPreview::setRgbExplosureTimeAndGain(float exposure, float gain) {
  return setDeviceExposureTimeAndGain(&mStreamCtrl, exposure, gain);
}

// The colour-present flag follows the work mode only (the demultiplexer and
// the delivery read it); this switch records nothing.
int UVCPreview::setRgbFrameEnabled(bool enabled) {
  (void)enabled;
  return 0;
}

}  // namespace tarnel
