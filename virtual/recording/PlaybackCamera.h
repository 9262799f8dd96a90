// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A recording played as the camera: the in-process virtual camera answering with the recorded device and
// frames.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "camera/VirtualCamera.h"
#include "model/DeviceModel.h"
#include "recording/Recording.h"

namespace tarnel::virt {

// Answers of a device model from a recording: identification, measuring
// ranges, pulse counts and calibration (for any server of the model, e.g. the
// USB/IP camera, that streams RecordedFrameSource's frames).
void configureModelFromRecording(DeviceModel& model, const RecordingHeader& header);

// The recorded composite frames in order, once or round and round; with an
// optional gate (lockstep). Thread-safe.
class RecordedFrameSource {
 public:
  RecordedFrameSource(std::shared_ptr<const Recording> recording, bool loop);
  // The next frame, or false when none is due (end of the recording, or the
  // gate said wait).
  bool next(std::vector<uint8_t>* frame);
  // The next frame goes out only when gate(frames played so far) is true.
  void setGate(std::function<bool(uint64_t played)> gate);
  uint64_t played() const { return played_.load(); }
  bool finished() const { return !loop_ && played_.load() >= recording_->frames.size(); }
  const Recording& recording() const { return *recording_; }

 private:
  std::shared_ptr<const Recording> recording_;
  const bool loop_;
  std::atomic<uint64_t> played_{0};
  std::mutex gateMutex_;
  std::function<bool(uint64_t)> gate_;
};

// Installs itself for its lifetime, like ScopedVirtualCamera. The device model
// answers identification, measuring-range, pulse-count and calibration reads
// with the recording's; the stream carries the recorded composite frames in
// order, once (or round and round with `loop`), one a frame period.
class PlaybackCamera {
 public:
  // options.frameSource is replaced; a zero framePeriod paces the frames at the
  // recording's mean interval.
  PlaybackCamera(std::shared_ptr<const Recording> recording, VirtualCameraOptions options, bool loop = false);
  ~PlaybackCamera();
  PlaybackCamera(const PlaybackCamera&) = delete;
  PlaybackCamera& operator=(const PlaybackCamera&) = delete;

  VirtualCamera& camera() { return *camera_; }
  DeviceModel& model() { return model_; }
  const Recording& recording() const { return source_.recording(); }
  uint64_t framesPlayed() const { return source_.played(); }
  // Every recorded frame has been handed out (never with loop).
  bool finished() const { return source_.finished(); }
  // Lockstep: the next frame goes out only when gate(frames played so far)
  // returns true (e.g. once the pipeline delivered the previous one), so a
  // slow pipeline drops nothing. Null: the recorded pace alone.
  void setGate(std::function<bool(uint64_t played)> gate) { source_.setGate(std::move(gate)); }

  // Mean interval between recorded frames; 33 ms for fewer than two frames, for
  // times that do not increase and for a mean beyond 10 s (a damaged time).
  static std::chrono::microseconds meanInterval(const Recording& recording);

 private:
  RecordedFrameSource source_;
  DeviceModel model_;
  std::unique_ptr<VirtualCamera> camera_;
};

}  // namespace tarnel::virt
