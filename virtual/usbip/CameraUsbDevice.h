// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The camera as a USB device (UVC 1.1 video control and streaming, HID) over the device model.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "model/DeviceModel.h"
#include "usbip/UsbIpDevice.h"

namespace tarnel::usbip {

struct CameraUsbOptions {
  uint16_t vendorId = TARNEL_CAMERA_VENDOR_ID;
  uint16_t productId = 0x0103;
  bool hidInterface = true;  // interface 2: HID with interrupt IN 0x83 and OUT 0x04
  // Streaming on isochronous IN 0x81 instead of bulk: alternate setting 0 without endpoint,
  // settings 1, 2, 3 with 1, 2, 3 transactions of 1024 bytes per microframe.
  bool isochronous = false;
  std::chrono::microseconds framePeriod{66666};  // pace of composite frames (15 per second)
  std::string serial = "TV0000000001";
  // After this many complete frames the stream stops producing (0: never); the server's
  // owner decides what follows (a fault test detaches the device).
  uint64_t frameLimit = 0;
  // Fault for trying the tests: GET_CUR answers of this extension-unit selector have the byte
  // at this offset inverted (selector 0: none).
  uint8_t faultSelector = 0;
  uint8_t faultOffset = 0;
  // When set, composite frames come from here instead of the device model (a recording played
  // as the camera: recording/PlaybackCamera.h's RecordedFrameSource, with the model configured
  // from the recording's header so it still answers the commands). Called on the thread that
  // serves the streaming endpoint; false when it has no frame: the stream idles a frame period.
  std::function<bool(std::vector<uint8_t>* frame)> frameSource;
};

// Configuration 1:
//   interface association 0-1 (video), interface 0 video control: camera input terminal 1 ->
//     extension unit 4 (64 controls of 64 bytes, the camera's command channel) -> output
//     terminal 3;
//   interface 1 video streaming: one MJPEG format with one 1920x1080 frame, bulk IN 0x81;
//     payloads of at most 16 KiB with a 2-byte header carry the model's composite frames;
//   interface 2 HID (optional): 64-byte vendor reports, interrupt IN 0x83 and OUT 0x04.
class CameraUsbDevice : public UsbIpDevice {
 public:
  static constexpr uint8_t kStreamEndpoint = 0x81;
  static constexpr uint8_t kHidIn = 0x83;
  static constexpr uint8_t kHidOut = 0x04;
  static constexpr uint32_t kMaxPayload = 16384;
  static constexpr uint32_t kMaxFrameBytes = 1920 * 1080 * 2;
  static constexpr uint32_t kIsoPayload = 3 * 1024;  // the largest alternate setting

  CameraUsbDevice(virt::DeviceModel& model, CameraUsbOptions options = {});

  int control(const UsbSetup& setup, uint8_t* data) override;
  int transferOut(uint8_t endpoint, const uint8_t* data, size_t length) override;
  int transferIn(uint8_t endpoint, uint8_t* data, size_t length, std::chrono::milliseconds wait) override;
  void disconnected() override;

  // Called after every exchange on the command channels (control or HID), on the thread that
  // carried it.
  void setCommandObserver(std::function<void()> observer) { observer_ = std::move(observer); }

  const std::vector<uint8_t>& deviceDescriptor() const { return device_; }
  const std::vector<uint8_t>& configurationDescriptor() const { return config_; }
  uint64_t framesSent() const { return framesSent_.load(); }
  bool frameLimitReached() const;
  // Waits until frameLimit frames were sent or `timeout` passed.
  bool waitFrameLimit(std::chrono::milliseconds timeout);

 private:
  void buildDescriptors();
  int standardRequest(const UsbSetup& setup, uint8_t* data);
  int classRequest(const UsbSetup& setup, uint8_t* data);
  int streamingRequest(const UsbSetup& setup, uint8_t* data);
  int streamPayload(uint8_t* data, size_t length, std::chrono::milliseconds wait);
  int hidIn(uint8_t* data, size_t length, std::chrono::milliseconds wait);
  void resetStream();
  void fillProbe();
  void notifyCommand();

  virt::DeviceModel& model_;
  const CameraUsbOptions options_;
  std::vector<uint8_t> device_, config_, hidReport_;
  std::function<void()> observer_;

  // Streaming state: the frame being sent and how far (stream thread and reader thread).
  std::mutex streamMutex_;
  std::condition_variable streamCv_;
  std::vector<uint8_t> frame_;
  size_t frameOffset_ = 0;
  bool frameActive_ = false;
  uint8_t fid_ = 0;
  std::chrono::steady_clock::time_point nextFrame_{};
  std::atomic<uint64_t> framesSent_{0};
  std::atomic<bool> gone_{false};
  uint8_t probe_[34] = {};
  uint8_t configuration_ = 0;
  uint8_t streamAlt_ = 0;
};

}  // namespace tarnel::usbip
