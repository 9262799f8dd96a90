// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The transport of the composite-frame stream of one engine: a V4L2 video node or the UVC protocol over USB.
#pragma once

#include <optional>

#include "transport/UvcTypes.h"

namespace tarnel {

// One per engine, chosen when the engine is created. The engine calls each
// operation at the step of its lifecycle named below, on the application's
// calling thread; the device hands every composite frame to the engine's
// demultiplexer on a thread of its own or of the USB library.
class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;

  // The stream set-up of setPreviewSize; its result. Caller's thread, not
  // while the stream is captured.
  virtual int setUp(int width, int height, int minFps, int maxFps, float bandwidth) = 0;
  // The first step of prepare_preview: negotiates the stream into `ctrl`; 0
  // when the transport has nothing to negotiate.
  virtual int negotiate(uvc_stream_ctrl* ctrl) = 0;
  // do_preview: switches the stream on; a failure is only logged.
  virtual void startStreaming(uvc_stream_ctrl* ctrl) = 0;
  // Starts the device's own capture thread, after the worker threads: the
  // result of its creation, or nothing when the frames come on a thread of
  // the USB library instead.
  virtual std::optional<int> startCaptureThread() = 0;
  // stopPreview: joins the capture thread started last, logging the outcome;
  // nothing when the device has none. The engine's running flag is clear.
  virtual void joinCaptureThread() = 0;
  // Destruction: ends the calls of the demultiplexer, before the engine
  // releases what they use.
  virtual void stopStreaming() = 0;
  // Destruction: releases the buffers and the descriptor of the stream.
  virtual void release() = 0;
};

}  // namespace tarnel
