// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Fuzz target: recording files read and played as the camera, as `tarnel play` does.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "camera/UVCCamera.h"
#include "recording/PlaybackCamera.h"
#include "recording/Recording.h"

using namespace tarnel;

namespace {

// Frames of one input through the stages: a recording of whole camera frames is
// slow under the sanitizers, and every frame layout is the demux target's.
constexpr int kFramesPlayed = 3;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

// The input is the file. The reader keeps the whole frames before a cut; a file
// without any frame is refused, as play refuses it. Then a fresh engine per
// input prepares against the playback camera (which answers with the recorded
// device), takes the recorded settings and runs the first frames through the
// stages on this thread.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::scratchDirectory() + "input.tnlrec";
  fuzz::writeFile(path, data, size);
  auto recording = std::make_shared<virt::Recording>();
  std::string why;
  virt::Recording::load(path, recording.get(), &why);
  if (recording->frames.empty()) return 0;

  virt::VirtualCameraOptions options;
  options.hidReadWait = std::chrono::milliseconds(20);
  virt::PlaybackCamera playback(recording, options);
  UVCCamera camera;
  if (camera.connect(0, 0, 0, 0, 0, nullptr) != 0) __builtin_trap();  // the playback camera always opens

  // The settings as the tools apply them from the header, unchecked values included.
  const virt::RecordingSettings& s = recording->header.settings;
  camera.setDepthRange(s.depthRange);
  camera.setRgbResolution(s.rgbResolution);
  camera.setWorkMode(s.workMode);
  camera.setImageMirror(s.imageMirror);
  camera.setMapperEnabledDepthToRGB(s.mapDepthToRgb != 0);
  camera.setMapperEnabledRGBToDepth(s.mapRgbToDepth != 0);
  camera.setMapperEnabledRGBToIR(s.mapRgbToIr != 0);
  camera.setPreviewSize(1920, 1080, 1, 30, 0, 1.0f);  // play asks for this size whatever was recorded
  UVCPreview* e = camera.getPreviewObj();
  if (e == nullptr) __builtin_trap();
  if (e->prepare_preview(&e->streamCtrl) == 0) {
    e->running = true;
    // Preparation sets the colour resolution of the work mode; the recorded one follows.
    if (s.rgbResolution != e->rgbResolution.load()) camera.setRgbResolution(s.rgbResolution);
    virt::RecordedFrameSource source(recording, false);
    std::vector<uint8_t> frame;
    for (int k = 0; k < kFramesPlayed && source.next(&frame); ++k) {
      uvc_frame record{};
      record.data = frame.data();
      record.actual_bytes = frame.size();
      UVCPreview::uvc_preview_frame_callback(&record, e);
      fuzz::drainPipeline(*e);
    }
    e->running = false;
  }
  camera.release();
  return 0;
}
