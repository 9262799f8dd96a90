// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Records the composite frames the engine receives: kept in memory until the header is known, then written.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "preview/CompositeFrameListener.h"
#include "recording/Recording.h"

namespace tarnel::tools {

// Register before startPreview so that the recording starts with the
// stream's first frame (the engine numbers frames from there); call begin()
// once preparation has read the device, finish() after stopPreview.
class RecordingTap : public CompositeFrameListener {
 public:
  // At most `maxFrames` frames are recorded (0: no limit).
  explicit RecordingTap(uint64_t maxFrames = 0) : maxFrames_(maxFrames) {}
  void onCompositeFrame(const uint8_t* data, size_t bytes) override;

  bool begin(const std::string& path, const virt::RecordingHeader& header, std::string* error);
  bool finish(std::string* error);
  // Takes no more frames (the stream may go on while the pipeline drains).
  void stopTaking();
  uint64_t frames() const;
  uint64_t bytes() const;
  bool full() const;

 private:
  const uint64_t maxFrames_;
  mutable std::mutex mutex_;
  bool begun_ = false;
  bool stopped_ = false;
  bool failed_ = false;
  bool haveFirst_ = false;
  std::chrono::steady_clock::time_point first_{};
  uint64_t frames_ = 0;
  std::vector<virt::RecordedFrame> pending_;
  virt::RecordingWriter writer_;
};

}  // namespace tarnel::tools
