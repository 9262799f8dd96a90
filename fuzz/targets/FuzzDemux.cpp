// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Fuzz target: whole composite frames through the demultiplexer and the stages behind it.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"

using namespace tarnel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  fuzz::pipelineEngine();
  return 0;
}

// The input is one composite frame as the transport hands it over. A bare
// status record also goes through standby mode, where it is the whole frame.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UVCPreview& e = fuzz::pipelineEngine();
  // The transport's buffer holds exactly the frame: reads past it are faults.
  std::vector<uint8_t> frame(data, data + size);
  uvc_frame record{};
  record.data = frame.empty() ? nullptr : frame.data();
  record.actual_bytes = frame.size();
  for (int mode : {1, 3}) {
    if (mode == UVCPreview::STANDBY_WORK_MODE && size != 25) continue;
    e.settings().recordWorkMode(mode);
    UVCPreview::uvc_preview_frame_callback(&record, &e);
    fuzz::drainPipeline(e);
  }
  e.settings().recordWorkMode(1);
  return 0;
}
