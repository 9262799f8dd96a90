// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A native frame listener that counts, times, fingerprints and keeps delivered frames for the tools.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "preview/FrameListener.h"

namespace tarnel::tools {

struct CollectedImage {
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;
  std::vector<uint8_t> data;
  bool present() const { return !data.empty(); }
};

struct CollectedFrame {
  CollectedImage depth, ir, colour;
  int index = -1;
  uint64_t timeStamp = 0;  // ms, the engine's arrival time
};

// Milliseconds since the epoch: the clock of the engine's arrival stamps,
// which a delivery's latency is measured against.
uint64_t wallMs();

// `out` becomes a copy of the delivered image; an absent one (null, or no
// data) leaves it empty.
void copyImage(const DeliveredImage* in, CollectedImage* out);

// 64-bit fingerprint of an image's size and bytes (0 for an absent image).
uint64_t imageDigest(const DeliveredImage* image);

struct FrameDigest {
  uint64_t depth = 0, ir = 0, colour = 0;
  bool operator==(const FrameDigest& o) const { return depth == o.depth && ir == o.ir && colour == o.colour; }
  bool operator!=(const FrameDigest& o) const { return !(*this == o); }
};

// Thread-safe: the frame callback thread delivers, the tool's thread reads.
class FrameCollector : public FrameListener {
 public:
  struct Options {
    bool keepDigests = false;  // a FrameDigest per frame index
    bool keepLast = true;      // a copy of the newest frame
    uint64_t skip = 0;         // frames counted but neither kept nor fingerprinted at first
  };
  FrameCollector() : FrameCollector(Options{}) {}
  explicit FrameCollector(Options options) : options_(options) {}

  void onFrame(const DeliveredImage* depth, const DeliveredImage* ir, const DeliveredImage* colour,
               int frameIndex, uint64_t timeStamp) override;

  uint64_t frames() const;
  // Frames a second between the first and the newest delivery; 0 before two.
  double framesPerSecond() const;
  // Delivery time minus the engine's arrival stamp, over every frame.
  double meanLatencyMs() const;
  double maxLatencyMs() const;
  // Waits until `n` frames arrived or the timeout passed; true when they did.
  bool waitFrames(uint64_t n, std::chrono::milliseconds timeout);
  CollectedFrame last() const;
  // Highest frame index delivered so far; -1 before the first.
  int maxIndex() const;
  std::map<int, FrameDigest> digests() const;

 private:
  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  uint64_t frames_ = 0;
  std::chrono::steady_clock::time_point first_{}, newest_{};
  double latencySum_ = 0, latencyMax_ = 0;
  int maxIndex_ = -1;
  CollectedFrame last_;
  std::map<int, FrameDigest> digests_;
};

}  // namespace tarnel::tools
