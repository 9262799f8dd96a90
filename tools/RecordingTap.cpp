// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Recording the composite frames the engine receives.
#include "RecordingTap.h"

namespace tarnel::tools {

// Takes composite frames from the stream and stamps each with the microseconds since the first.
// Until begin() brings the header they wait in pending_; afterwards they go straight to writer_,
// and finish() closes it. mutex_ guards the state shared by these calls, and a failed write or
// open ends the taking for good.
void RecordingTap::onCompositeFrame(const uint8_t* data, size_t bytes) {
  // Read before locking, so a wait while begin() writes does not falsify the time.
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_ || stopped_ || (maxFrames_ != 0 && frames_ >= maxFrames_)) return;
  if (!haveFirst_) {
    first_ = now;
    haveFirst_ = true;
  }
  const auto timeUs =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - first_).count());
  if (!begun_) {
    pending_.push_back(virt::RecordedFrame{timeUs, std::vector<uint8_t>(data, data + bytes)});
  } else if (!writer_.append(data, bytes, timeUs)) {
    failed_ = true;
    return;
  }
  ++frames_;
}

bool RecordingTap::begin(const std::string& path, const virt::RecordingHeader& header, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  writer_.setWriteIndex(true);  // play and convert seek through it
  if (!writer_.open(path, header, error)) {
    failed_ = true;
    return false;
  }
  // Written under the lock, so no new frame can get ahead of the waiting ones.
  for (const virt::RecordedFrame& f : pending_) {
    if (!writer_.append(f.bytes.data(), f.bytes.size(), f.timeUs)) {
      failed_ = true;
      if (error) *error = "cannot write " + path;
      return false;
    }
  }
  pending_.clear();
  begun_ = true;
  return true;
}

bool RecordingTap::finish(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // close() stands first so that it runs even after a failure.
  const bool ok = writer_.close() && !failed_ && begun_;
  if (!ok && error)
    *error = begun_ ? "the recording could not be written completely" : "the recording never began";
  return ok;
}

void RecordingTap::stopTaking() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
}

uint64_t RecordingTap::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

uint64_t RecordingTap::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Frames still waiting in pending_ are in frames() but not yet here.
  return writer_.bytesWritten();
}

bool RecordingTap::full() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return maxFrames_ != 0 && frames_ >= maxFrames_;
}

}  // namespace tarnel::tools
