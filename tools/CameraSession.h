// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// One camera for the tools: the virtual camera, a real one (V4L2 node or USB device path) or a recording
// played as one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pictures.h"
#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "preview/UVCPreview.h"
#include "recording/PlaybackCamera.h"
#include "recording/Recording.h"
#include "tarnel/Device.hpp"

namespace tarnel::tools {

// Settings applied before the stream starts (recorded by the engine, sent
// during preparation); an empty field leaves the engine's default.
struct StreamSettings {
  std::optional<int> workMode;       // 0..3
  std::optional<int> depthRange;     // 0 near, 1 mid, 2 far
  std::optional<int> rgbResolution;  // 0 1920x1080, 1 1280x720, 2 640x360
  std::optional<int> mirror;         // 0 none, 1 left-right, 2 top-bottom, 3 both
  std::optional<bool> depthToRgb, rgbToDepth, rgbToIr;
};

struct SessionOptions {
  // "virtual" (V4L2 mode), "virtual-usb" (USB mode), or a real camera as the
  // SDK's Device::open names it: "v4l2" (the first camera with a video node),
  // a /dev/videoN node (exactly that node), a /dev/bus/usb/BBB/DDD device
  // path (that camera over USB, even when it has a video node) or
  // "serial:XYZ".
  std::string device = "virtual";
  std::string playFile;  // when set: this recording played as the camera
  // Playback of part of the recording: frames from..to (inclusive), every n-th.
  uint64_t playFrom = 0, playTo = UINT64_MAX, playEvery = 1;
  bool loop = false;                          // playback round and round
  std::chrono::milliseconds framePeriod{33};  // virtual camera pace; playback: 0 = recorded pace
  bool motion = false;                        // virtual camera: the sphere rolls
  uint64_t unplugAfterFrames = 0;  // virtual camera: leaves the bus after this many frames (0: never)
  StreamSettings settings;
};

class CameraSession {
 public:
  CameraSession() = default;
  ~CameraSession();
  CameraSession(const CameraSession&) = delete;
  CameraSession& operator=(const CameraSession&) = delete;

  // Connects (and, for playback, loads the recording). False with a message.
  bool open(const SessionOptions& options, std::string* error);
  // Applies the settings, sets the preview size and starts the stream.
  bool start(std::string* error);
  void stop();

  UVCCamera& camera() { return *camera_; }
  UVCPreview* engine() { return camera_->getPreviewObj(); }
  bool isVirtual() const { return virtual_ != nullptr || playback_ != nullptr; }
  // The transport in use: USB (libusb/libuvc) or V4L2 (the kernel's video node).
  bool usbMode() const { return usbMode_; }
  virt::VirtualCamera* virtualCamera();
  virt::PlaybackCamera* playback() { return playback_.get(); }
  const std::string& description() const { return description_; }
  // Playback: the number in the recording of the frame the engine numbered
  // `index` (they differ when only part of the recording is played); -1 when
  // there is none.
  long recordedFrameNumber(int index) const;
  size_t recordedFrames() const { return recordedTotal_; }
  bool seekedThroughIndex() const { return usedIndex_; }

  // What preparation read from the camera and the settings in force: the
  // header of a recording made of this stream. Call after start().
  virt::RecordingHeader snapshot();
  // Intrinsics of the depth part's pixel grid: the colour camera's (as the
  // engine adapted them) when depth is registered onto colour, else the depth camera's.
  Intrinsics intrinsicsFor(const CollectedFrame& frame);
  // Whether the frame's depth part lies on the colour camera's pixel grid.
  bool depthOnColourGrid(const CollectedFrame& frame);

  // True once the camera stopped sending: frames arrived, then none for
  // lossTimeout() (a camera that was unplugged or died; a recording played
  // as the camera is never lost). Call now and then while the stream runs;
  // *message then says what happened.
  bool cameraLost(std::string* message);
  std::chrono::milliseconds lossTimeout() const;

  static bool parseUsbPath(const std::string& path, int* busnum, int* devaddr);

 private:
  bool openThroughSdk(const std::string& name, std::string* error);
  // What a failed startPreview means, naming a node this user may not open.
  std::string startFailure(int result) const;

  SessionOptions options_;
  std::unique_ptr<virt::ScopedVirtualCamera> virtual_;
  std::unique_ptr<virt::PlaybackCamera> playback_;
  // A real camera, opened through the SDK's selection and access checks; its
  // camera object is the one the tool drives.
  std::shared_ptr<Device> device_;
  UVCCamera ownCamera_;  // the virtual camera's and the recording's
  UVCCamera* camera_ = &ownCamera_;
  int usbFd_ = -1;
  bool usbMode_ = false;
  bool started_ = false;
  bool connected_ = false;  // ownCamera_ connected
  std::string description_;
  std::string usbPath_;
  std::vector<uint64_t> playedNumbers_;  // playback: recorded number of each frame played
  size_t recordedTotal_ = 0;
  bool usedIndex_ = false;
  uint32_t lastFrameCount_ = 0;
  std::chrono::steady_clock::time_point lastFrameAt_{};
};

}  // namespace tarnel::tools
