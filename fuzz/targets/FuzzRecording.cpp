// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Fuzz target: recording files read and played as the camera, as `tarnel play` does.
#include <linux/videodev2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "camera/UVCCamera.h"
#include "preview/V4l2CaptureDevice.h"
#include "recording/PlaybackCamera.h"
#include "recording/Recording.h"
#include "transport/SystemCalls.h"

using namespace tarnel;

namespace {

// Frames of one input through the stages: a recording of whole camera frames is
// slow under the sanitizers, and every frame layout is the demux target's.
constexpr int kFramesPlayed = 3;
// How long a frame is waited for: a slower recorded pace plays only its first frames.
constexpr int kFrameWaitMs = 100;

// One frame as the capture thread takes it from the video node (V4l2CaptureDevice::captureLoop).
bool captureFrame(UVCPreview& e, std::vector<uint8_t>* frame) {
  if (sys().waitReadable(e.videoFd(), kFrameWaitMs) <= 0) return false;
  v4l2_buffer buf{};
  buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buf.memory = V4L2_MEMORY_MMAP;
  if (sys().ioctl(e.videoFd(), VIDIOC_DQBUF, &buf) != 0) return false;  // not due, or the recording ended
  const auto* capture = dynamic_cast<const V4l2CaptureDevice*>(e.captureDevice());
  const V4l2CaptureDevice::Buffer* buffers = capture != nullptr ? capture->buffers() : nullptr;
  const bool fits = buffers != nullptr && buf.index < capture->bufferCount() &&
                    buffers[buf.index].start != nullptr && buf.bytesused <= buffers[buf.index].length;
  if (fits) {
    const auto* start = static_cast<const uint8_t*>(buffers[buf.index].start);
    frame->assign(start, start + buf.bytesused);
  }
  sys().ioctl(e.videoFd(), VIDIOC_QBUF, &buf);
  return fits;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

// The input is the file. The reader keeps the whole frames before a cut; a file
// without any frame is refused, as play refuses it. Then a fresh engine per
// input prepares against the playback camera (which answers with the recorded
// device), takes the recorded settings, starts the stream and takes the first
// frames from the video node at the recorded pace; the stages run on this thread.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::scratchDirectory() + "input.tnlrec";
  fuzz::writeFile(path, data, size);
  auto recording = std::make_shared<virt::Recording>();
  std::string why;
  virt::Recording::load(path, recording.get(), &why);
  if (recording->frames.empty()) return 0;

  virt::VirtualCameraOptions options;
  options.hidReadWait = std::chrono::milliseconds(20);
  options.framePeriod = std::chrono::microseconds(0);  // the recorded pace, as play has it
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
  if (e->prepare_preview(e->streamCtrl()) == 0) {
    e->setRunning(true);
    // Preparation sets the colour resolution of the work mode; the recorded one follows.
    if (s.rgbResolution != e->settings().rgbResolution()) camera.setRgbResolution(s.rgbResolution);
    e->do_preview(e->streamCtrl());
    std::vector<uint8_t> frame;
    for (int k = 0; k < kFramesPlayed && captureFrame(*e, &frame); ++k) {
      uvc_frame record{};
      record.data = frame.data();
      record.actual_bytes = frame.size();
      UVCPreview::uvc_preview_frame_callback(&record, e);
      fuzz::drainPipeline(*e);
    }
    e->setRunning(false);
  }
  camera.release();
  return 0;
}
