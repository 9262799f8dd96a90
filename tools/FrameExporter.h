// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A frame listener that writes the exports (and optionally the pictures) of every delivered frame: the body
// of `tarnel convert`.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Exports.h"
#include "Pictures.h"
#include "preview/FrameListener.h"

namespace tarnel::tools {

// Runs on the engine's frame callback thread (onFrame); the counters and the
// first error are read by the tool's thread.
class FrameExporter : public FrameListener {
 public:
  struct Options {
    std::string directory;
    bool pictures = false;  // also the colour-mapped pictures and the contact sheet
    int cloudStep = 1;
    bool writeCloud = true;
  };
  // `numberOf` gives the file number of a delivered frame index (the frame's
  // number in the recording), negative to skip it; `intrinsics` the pinhole
  // of the frame's depth grid.
  FrameExporter(Options options, std::function<long(int)> numberOf,
                std::function<Intrinsics(const CollectedFrame&)> intrinsics);

  void onFrame(const DeliveredImage* depth, const DeliveredImage* ir, const DeliveredImage* colour,
               int frameIndex, uint64_t timeStamp) override;

  uint64_t framesWritten() const { return written_.load(); }
  uint64_t framesSeen() const { return seen_.load(); }
  uint64_t filesWritten() const { return files_.load(); }
  bool failed(std::string* error) const;

 private:
  const Options options_;
  const std::function<long(int)> numberOf_;
  const std::function<Intrinsics(const CollectedFrame&)> intrinsics_;
  std::atomic<uint64_t> written_{0}, seen_{0}, files_{0};
  mutable std::mutex mutex_;
  std::string error_;
};

}  // namespace tarnel::tools
