// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The viewer's frame listener: the newest delivered frame and the live statistics (rate, latency, drops,
// staleness).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "FrameCollector.h"
#include "preview/FrameListener.h"

namespace tarnel::tools {

// Thread-safe: onFrame runs on the engine's frame callback thread, the
// readers on the viewer server's request threads. The newest frame is kept as
// an immutable shared copy, so a request renders it without holding the lock.
class LiveFrames : public FrameListener {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using WallClock = std::function<uint64_t()>;  // ms since the epoch, the clock of the engine's stamps

  // Frames within this window count for the frame rate and the mean latency.
  static constexpr std::chrono::milliseconds kRateWindow{2000};

  LiveFrames();
  LiveFrames(Clock clock, WallClock wallClock);

  void onFrame(const DeliveredImage* depth, const DeliveredImage* ir, const DeliveredImage* colour,
               int frameIndex, uint64_t timeStamp) override;

  struct Stats {
    uint64_t frames = 0;         // delivered since the start
    int frameIndex = -1;         // the newest frame's sequence number; -1 before the first
    double framesPerSecond = 0;  // over the rate window
    double latencyMs = 0;        // the newest frame: delivery time minus the engine's arrival stamp
    double meanLatencyMs = 0;    // over the rate window
    uint64_t dropped = 0;        // sequence numbers skipped between delivered frames
    double sinceLastMs = -1;     // time since the newest delivery; -1 before the first
  };
  Stats stats() const;
  // The newest frame, or null before the first.
  std::shared_ptr<const CollectedFrame> newest() const;

 private:
  struct Arrival {
    std::chrono::steady_clock::time_point at;
    double latencyMs;
  };
  void trimLocked(std::chrono::steady_clock::time_point now) const;

  const Clock clock_;
  const WallClock wallClock_;
  mutable std::mutex mutex_;
  mutable std::deque<Arrival> window_;
  std::shared_ptr<const CollectedFrame> newest_;
  uint64_t frames_ = 0;
  uint64_t dropped_ = 0;
  double latencyMs_ = 0;
  std::chrono::steady_clock::time_point firstAt_{}, lastAt_{};
};

}  // namespace tarnel::tools
