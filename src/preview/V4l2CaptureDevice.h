// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The composite-frame stream through the kernel's V4L2 video node of the camera.
#pragma once

#include <linux/videodev2.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "preview/CaptureDevice.h"

namespace tarnel {

class UVCPreview;

// Format, four memory-mapped buffers and the capture thread of the video
// node `fd` (the engine's videoFd; the descriptor is closed by release). The
// set-up, start, join and release run on the application's calling thread
// under the engine's lifecycle; the capture loop runs on the device's own
// capture thread and is the only user of the staging buffer. Every system
// call goes through the SystemCalls seam.
class V4l2CaptureDevice : public CaptureDevice {
 public:
  struct Buffer {
    void* start;
    size_t length;
  };

  V4l2CaptureDevice(UVCPreview& engine, int fd);
  ~V4l2CaptureDevice() override;
  V4l2CaptureDevice(const V4l2CaptureDevice&) = delete;
  V4l2CaptureDevice& operator=(const V4l2CaptureDevice&) = delete;

  int setUp(int width, int height, int minFps, int maxFps, float bandwidth) override;
  int negotiate(uvc_stream_ctrl* ctrl) override;
  void startStreaming(uvc_stream_ctrl* ctrl) override;
  std::optional<int> startCaptureThread() override;
  void joinCaptureThread() override;
  void stopStreaming() override;
  void release() override;

  // The format set by setUp and the mapped buffers (null before it).
  const v4l2_format& format() const { return mFormat; }
  uint32_t bufferCount() const { return mBufferCount; }
  const Buffer* buffers() const { return mBuffers; }
  // The capture thread while it runs (for per-thread CPU figures).
  std::optional<pthread_t> captureThread() const {
    return mThreadStarted ? std::optional<pthread_t>(mThread) : std::nullopt;
  }

 private:
  static void* captureThreadMain(void* arg);
  void captureLoop();
  bool growStaging(size_t bytes);
  void releaseBuffers();
  // The steps of setUp; false after the failure's line.
  bool checkCapabilities();
  bool setFormat();
  bool mapBuffers();
  bool queueBuffers();

  UVCPreview& mEngine;
  int mFd;
  v4l2_format mFormat{};
  Buffer* mBuffers = nullptr;
  uint32_t mBufferCount = 0;
  uint8_t* mStagingBuffer = nullptr;  // owned by the capture thread while it runs
  size_t mStagingBytes = 0;           // its size
  pthread_t mThread{};
  bool mThreadStarted = false;
};

}  // namespace tarnel
