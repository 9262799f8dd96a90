// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Keeping the newest delivered frame and the statistics the viewer shows.
#include "LiveFrames.h"

namespace tarnel::tools {

LiveFrames::LiveFrames() : LiveFrames([] { return std::chrono::steady_clock::now(); }, wallMs) {}

LiveFrames::LiveFrames(Clock clock, WallClock wallClock)
    : clock_(std::move(clock)), wallClock_(std::move(wallClock)) {}

void LiveFrames::onFrame(const DeliveredImage* depth, const DeliveredImage* ir, const DeliveredImage* colour,
                         int frameIndex, uint64_t timeStamp) {
  // The copy is made outside the lock: readers never wait for it.
  auto frame = std::make_shared<CollectedFrame>();
  copyImage(depth, &frame->depth);
  copyImage(ir, &frame->ir);
  copyImage(colour, &frame->colour);
  frame->index = frameIndex;
  frame->timeStamp = timeStamp;
  const auto now = clock_();
  const uint64_t nowMs = wallClock_();
  const double latency = nowMs >= timeStamp ? static_cast<double>(nowMs - timeStamp) : 0.0;

  std::lock_guard<std::mutex> lock(mutex_);
  // A gap in the sequence numbers is frames the camera sent that never
  // reached the application; a number that goes back is a restarted count.
  if (newest_ && frameIndex > newest_->index + 1)
    dropped_ += static_cast<uint64_t>(frameIndex - newest_->index - 1);
  newest_ = std::move(frame);
  ++frames_;
  latencyMs_ = latency;
  if (frames_ == 1) firstAt_ = now;
  lastAt_ = now;
  window_.push_back({now, latency});
  trimLocked(now);
}

void LiveFrames::trimLocked(std::chrono::steady_clock::time_point now) const {
  while (!window_.empty() && now - window_.front().at > kRateWindow) window_.pop_front();
}

LiveFrames::Stats LiveFrames::stats() const {
  const auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  trimLocked(now);
  Stats s;
  s.frames = frames_;
  s.dropped = dropped_;
  s.latencyMs = latencyMs_;
  if (!newest_) return s;
  s.frameIndex = newest_->index;
  s.sinceLastMs = std::chrono::duration<double, std::milli>(now - lastAt_).count();
  double sum = 0;
  for (const Arrival& a : window_) sum += a.latencyMs;
  if (!window_.empty()) s.meanLatencyMs = sum / static_cast<double>(window_.size());
  // Frames in the window over its length (over the time since the first
  // frame while that is shorter): a stalled stream falls to 0 within it.
  const auto sinceFirst = now - firstAt_;
  if (sinceFirst >= kRateWindow) {
    s.framesPerSecond =
        static_cast<double>(window_.size()) / std::chrono::duration<double>(kRateWindow).count();
  } else if (frames_ >= 2 && sinceFirst.count() > 0) {
    s.framesPerSecond =
        static_cast<double>(window_.size() - 1) / std::chrono::duration<double>(sinceFirst).count();
  }
  return s;
}

std::shared_ptr<const CollectedFrame> LiveFrames::newest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return newest_;
}

}  // namespace tarnel::tools
