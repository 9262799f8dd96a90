// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A recording played as the camera.
#include "recording/PlaybackCamera.h"

#include <utility>

namespace tarnel::virt {

std::chrono::microseconds PlaybackCamera::meanInterval(const Recording& recording) {
  const auto& f = recording.frames;
  if (f.size() < 2 || f.back().timeUs <= f.front().timeUs) return std::chrono::microseconds(33000);
  return std::chrono::microseconds((f.back().timeUs - f.front().timeUs) / (f.size() - 1));
}

PlaybackCamera::PlaybackCamera(std::shared_ptr<const Recording> recording, VirtualCameraOptions options, bool loop)
    : recording_(std::move(recording)), loop_(loop) {
  const RecordingHeader& h = recording_->header;
  model_.setDeviceInfo(h.info);
  for (int g = 0; g < 3; ++g) model_.setMeasuringRange(g, h.ranges[static_cast<size_t>(g)]);
  model_.setPulseCountTable(h.pulseCounts);
  model_.setCalibration(h.calibration);
  if (options.framePeriod.count() == 0) options.framePeriod = meanInterval(*recording_);
  options.frameSource = [this](std::vector<uint8_t>* frame) { return next(frame); };
  camera_ = std::make_unique<VirtualCamera>(model_, std::move(options));
  camera_->install();
}

PlaybackCamera::~PlaybackCamera() { camera_->uninstall(); }

void PlaybackCamera::setGate(std::function<bool(uint64_t played)> gate) {
  std::lock_guard<std::mutex> lock(gateMutex_);
  gate_ = std::move(gate);
}

// Under the virtual camera's lock (V4L2) or on its streaming thread (USB).
bool PlaybackCamera::next(std::vector<uint8_t>* frame) {
  const auto& frames = recording_->frames;
  if (frames.empty()) return false;
  const uint64_t k = played_.load();
  if (!loop_ && k >= frames.size()) return false;
  {
    std::lock_guard<std::mutex> lock(gateMutex_);
    if (gate_ && !gate_(k)) return false;
  }
  *frame = frames[static_cast<size_t>(k % frames.size())].bytes;
  played_.store(k + 1);
  return true;
}

}  // namespace tarnel::virt
