// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: the device read-out and set-up of the first stream preparation.
//
// Runs on the thread calling startPreview, before the worker threads start.
// Every step's failure is logged by the step itself and the preparation goes
// on; nothing here changes the result of prepare_preview.
#include "platform/Log.h"
#include "preview/UVCPreview.h"

namespace tarnel {

// In this order: identification strings, depth range, work mode, measuring
// ranges, decode tables and maximum depth, background threshold, colour
// resolution, calibration, calibration-driven set-up.
void UVCPreview::prepareDeviceState(uvc_stream_ctrl* ctrl) {
  mDeviceInfo.readAll(ctrl);

  setDeviceDepthRange(ctrl, mSettings.depthRange());
  setDeviceWorkMode(ctrl, mSettings.workMode());

  mCalibrationReader.readMeasuringRanges(ctrl);

  for (DepthRange r = 0; r < 9; ++r) mDepthDecoder.InitDepthDecodeTab(r);
  refreshMaxDepth();

  // The recorded threshold is in host units until it has been sent once.
  setDeviceBGThreshold(ctrl, mSettings.bgThreshold());
  setDeviceRgbResolution(ctrl, mSettings.rgbResolution());

  mCalibrationReader.readCalibration(ctrl);

  initDistortionAndMapper();
}

}  // namespace tarnel
