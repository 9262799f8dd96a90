// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Counting, timing, fingerprinting and keeping delivered frames.
#include "FrameCollector.h"

#include <sys/time.h>

#include <algorithm>
#include <cstring>

namespace tarnel::tools {

namespace {

// Gathers statistics, digests and a copy of the newest frame from the delivery callback for
// another thread to read. onFrame updates the shared state under mutex_ and then wakes waitFrames;
// the getters take the same mutex and return copies, so a result does not change under its reader.
// Digests are built by folding the image's size and then its bytes, eight at a time, into one
// running 64-bit value.
uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v;
  h *= 0x100000001B3ull;
  h ^= h >> 29;
  return h;
}

}  // namespace

uint64_t wallMs() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

void copyImage(const DeliveredImage* in, CollectedImage* out) {
  if (in == nullptr || in->data == nullptr) {
    *out = CollectedImage{};
    return;
  }
  out->width = in->width;
  out->height = in->height;
  out->bytesPerPixel = in->bytesPerPixel;
  out->data.assign(in->data, in->data + in->bytes);
}

uint64_t imageDigest(const DeliveredImage* image) {
  if (image == nullptr || image->data == nullptr) return 0;
  uint64_t h = 0xCBF29CE484222325ull;
  // The size goes in first, so 640x480 and 480x640 images with the same bytes get different states
  // from here.
  h = mix(h, static_cast<uint64_t>(image->width) << 32 | static_cast<uint32_t>(image->height));
  h = mix(h, static_cast<uint64_t>(image->bytesPerPixel) << 48 | image->bytes);
  size_t i = 0;
  for (; i + 8 <= image->bytes; i += 8) {
    uint64_t w;
    // memcpy because the pixel data need not be 8-byte aligned. Words are read in host byte order,
    // so digests compare only between machines of the same endianness.
    std::memcpy(&w, image->data + i, sizeof w);
    h = mix(h, w);
  }
  // The tail goes in byte by byte: 20 bytes make two words and four single steps.
  for (; i < image->bytes; ++i) h = mix(h, image->data[i]);
  // 0 is reserved for an absent image.
  return h == 0 ? 1 : h;
}

void FrameCollector::onFrame(const DeliveredImage* depth, const DeliveredImage* ir,
                             const DeliveredImage* colour, int frameIndex, uint64_t timeStamp) {
  const auto now = std::chrono::steady_clock::now();
  const uint64_t nowMs = wallMs();
  // A stamp ahead of the wall clock counts as no latency; the unsigned subtraction would otherwise
  // wrap to a huge number.
  const double latency = nowMs >= timeStamp ? static_cast<double>(nowMs - timeStamp) : 0.0;
  std::unique_lock<std::mutex> lock(mutex_);
  // Tested before the increment: with skip = 2 the frames that find 0 and 1 here are passed over
  // and the third is kept. Skipped frames still count towards rate and latency.
  const bool counted = frames_ >= options_.skip;
  if (frames_ == 0) first_ = now;
  newest_ = now;
  ++frames_;
  latencySum_ += latency;
  latencyMax_ = std::max(latencyMax_, latency);
  maxIndex_ = std::max(maxIndex_, frameIndex);
  if (counted && options_.keepDigests) {
    lock.unlock();  // fingerprints outside the lock: readers need not wait for them
    FrameDigest d{imageDigest(depth), imageDigest(ir), imageDigest(colour)};
    lock.lock();
    // A frame index delivered again replaces its earlier digest.
    digests_[frameIndex] = d;
  }
  if (counted && options_.keepLast) {
    copyImage(depth, &last_.depth);
    copyImage(ir, &last_.ir);
    copyImage(colour, &last_.colour);
    last_.index = frameIndex;
    last_.timeStamp = timeStamp;
  }
  // Unlocked before notifying, so a woken waiter does not run straight into a held mutex.
  lock.unlock();
  cond_.notify_all();
}

uint64_t FrameCollector::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

double FrameCollector::framesPerSecond() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (frames_ < 2) return 0.0;
  const double s = std::chrono::duration<double>(newest_ - first_).count();
  // n frames span n - 1 intervals: 31 frames over one second are 30 a second.
  return s > 0 ? static_cast<double>(frames_ - 1) / s : 0.0;
}

double FrameCollector::meanLatencyMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_ == 0 ? 0.0 : latencySum_ / static_cast<double>(frames_);
}

double FrameCollector::maxLatencyMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latencyMax_;
}

// The count is checked before waiting, so frames that already arrived return true at once, and
// spurious wakeups go back to waiting.
bool FrameCollector::waitFrames(uint64_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cond_.wait_for(lock, timeout, [&] { return frames_ >= n; });
}

int FrameCollector::maxIndex() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return maxIndex_;
}

CollectedFrame FrameCollector::last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

std::map<int, FrameDigest> FrameCollector::digests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return digests_;
}

}  // namespace tarnel::tools
