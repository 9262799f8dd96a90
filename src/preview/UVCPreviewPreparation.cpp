// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: the device read-out and set-up of the first stream preparation.
//
// Runs on the thread calling startPreview, before the worker threads start.
// Every step's failure is logged by the step itself and the preparation goes
// on; nothing here changes the result of prepare_preview.
#include "platform/Log.h"
#include "preview/UVCPreview.h"
#include "protocol/PulseCountGet.h"

namespace tarnel {

// In this order: identification strings, depth range, work mode, measuring
// ranges, decode tables and maximum depth, background threshold, colour
// resolution, calibration, calibration-driven set-up.
void UVCPreview::prepareDeviceState(uvc_stream_ctrl* ctrl) {
  mDeviceInfo.readAll(ctrl);

  setDeviceDepthRange(ctrl, depthRange.load());
  setDeviceWorkMode(ctrl, workMode.load());

  mCalibrationReader.readMeasuringRanges(ctrl);

  for (DepthRange r = 0; r < 9; ++r) mDepthDecoder.InitDepthDecodeTab(r);
  maxDepth = mDepthDecoder.GetMaxDepth(depthRange.load());

  // The recorded threshold is in host units until it has been sent once.
  setDeviceBGThreshold(ctrl, bgThreshold.load());
  setDeviceRgbResolution(ctrl, rgbResolution.load());

  mCalibrationReader.readCalibration(ctrl);

  initDistortionAndMapper();
}

// The camera's pulse-count table; its entry 0 replaces the recorded pulse
// count. A failed read keeps the table and the recorded count as they were.
void UVCPreview::readPulseCountTable(uvc_stream_ctrl* ctrl) {
  if (ctrl == nullptr) return;
  PulseCountGet table{};
  if (!getDevicePulseCount(ctrl, &table)) {
    LOGE("Fn:%s get pulse count is failed.\n", "prepare_preview");
    return;
  }
  const uint16_t* v = table.entries;
  LOGI("%s: Get pulse count: %d; %d,%d,%d\t%d,%d,%d\t%d,%d,%d\n", "prepare_preview", v[0], v[1], v[2], v[3], v[4],
       v[5], v[6], v[7], v[8], v[9]);
  for (int i = 0; i < PulseCountGet::kEntries; ++i) pulseCountTable[i] = v[i];
  pulseCount = v[0];
}

}  // namespace tarnel
