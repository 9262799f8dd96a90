// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A recording played as the camera.
#include "recording/PlaybackCamera.h"

#include <utility>

namespace tarnel::virt {

std::chrono::microseconds PlaybackCamera::meanInterval(const Recording& recording) {
  // Beyond this a recorded time is damaged, not a camera's pace (and the camera's
  // pacing would overflow its clock arithmetic).
  constexpr uint64_t kSlowestUs = 10000000;
  const auto& f = recording.frames;
  if (f.size() < 2 || f.back().timeUs <= f.front().timeUs) return std::chrono::microseconds(33000);
  const uint64_t mean = (f.back().timeUs - f.front().timeUs) / (f.size() - 1);
  if (mean > kSlowestUs) return std::chrono::microseconds(33000);
  return std::chrono::microseconds(static_cast<int64_t>(mean));
}

void configureModelFromRecording(DeviceModel& model, const RecordingHeader& h) {
  model.setDeviceInfo(h.info);
  for (int g = 0; g < 3; ++g) model.setMeasuringRange(g, h.ranges[static_cast<size_t>(g)]);
  model.setPulseCountTable(h.pulseCounts);
  model.setCalibration(h.calibration);
}

RecordedFrameSource::RecordedFrameSource(std::shared_ptr<const Recording> recording, bool loop)
    : recording_(std::move(recording)), loop_(loop) {}

void RecordedFrameSource::setGate(std::function<bool(uint64_t played)> gate) {
  std::lock_guard<std::mutex> lock(gateMutex_);
  gate_ = std::move(gate);
}

// Called by one streaming thread at a time (the virtual camera's lock in
// V4L2 mode, its streaming thread over USB); the gate lock covers the rest.
bool RecordedFrameSource::next(std::vector<uint8_t>* frame) {
  const auto& frames = recording_->frames;
  if (frames.empty()) return false;
  std::lock_guard<std::mutex> lock(gateMutex_);
  const uint64_t k = played_.load();
  if (!loop_ && k >= frames.size()) return false;
  if (gate_ && !gate_(k)) return false;
  *frame = frames[static_cast<size_t>(k % frames.size())].bytes;
  played_.store(k + 1);
  return true;
}

PlaybackCamera::PlaybackCamera(std::shared_ptr<const Recording> recording, VirtualCameraOptions options,
                               bool loop)
    : source_(std::move(recording), loop) {
  configureModelFromRecording(model_, source_.recording().header);
  if (options.framePeriod.count() == 0) options.framePeriod = meanInterval(source_.recording());
  options.frameSource = [this](std::vector<uint8_t>* frame) { return source_.next(frame); };
  camera_ = std::make_unique<VirtualCamera>(model_, std::move(options));
  camera_->install();
}

PlaybackCamera::~PlaybackCamera() { camera_->uninstall(); }

}  // namespace tarnel::virt
