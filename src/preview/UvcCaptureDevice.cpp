// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// UVC capture: stream negotiation and streaming with the frame callback of the UVC library.
#include "preview/UvcCaptureDevice.h"

#include "platform/Log.h"
#include "preview/UVCPreview.h"
#include "transport/UsbBackend.h"
#include "wire/StreamGeometry.h"

namespace tarnel {

namespace {

constexpr int kStreamWidth = wire::kStreamSize.width;
constexpr int kStreamHeight = wire::kStreamSize.height;

int streamFormatCode(int codec) { return codec == 1 ? UVC_FORMAT_H264 : UVC_FORMAT_MJPEG; }

}  // namespace

UvcCaptureDevice::UvcCaptureDevice(UVCPreview& engine, uvc_device_handle* devh)
    : mEngine(engine), mHandle(devh) {}

// Records the frame rates and bandwidth factor for the start and checks that
// the camera offers the stream (the size and mode given are not used).
int UvcCaptureDevice::setUp(int width, int height, int minFps, int maxFps, float bandwidth) {
  UVCPreview& e = mEngine;
  if (width == e.request().requestWidth && height == e.request().requestHeight &&
      e.request().requestMode == 0)
    return -99;
  e.mRequest.requestMinFps = minFps;
  e.mRequest.requestMaxFps = maxFps;
  e.mRequest.requestBandwidth = bandwidth;
  e.mRequest.requestMode = 0;
  e.mRequest.requestWidth = kStreamWidth;
  e.mRequest.requestHeight = kStreamHeight;
  uvc_stream_ctrl scratch{};
  return uvc_get_stream_ctrl_format_size_fps(mHandle, &scratch, streamFormatCode(e.stream().rgbCodec.load()),
                                             kStreamWidth, kStreamHeight, e.request().requestMinFps,
                                             e.request().requestMaxFps);
}

int UvcCaptureDevice::negotiate(uvc_stream_ctrl* ctrl) {
  UVCPreview& e = mEngine;
  e.mRequest.requestWidth = kStreamWidth;
  e.mRequest.requestHeight = kStreamHeight;
  return uvc_get_stream_ctrl_format_size_fps(mHandle, ctrl, streamFormatCode(e.stream().rgbCodec.load()),
                                             kStreamWidth, kStreamHeight, e.request().requestMinFps,
                                             e.request().requestMaxFps);
}

void UvcCaptureDevice::startStreaming(uvc_stream_ctrl* ctrl) {
  const int r = uvc_start_streaming_bandwidth(mHandle, ctrl, &UVCPreview::uvc_preview_frame_callback,
                                              &mEngine, mEngine.request().requestBandwidth, 0);
  if (r != 0) {
    uvc_perror(r, "failed start_streaming");
  } else {
    LOGE("Streaming...");
  }
}

// The library's event thread delivers the frames.
std::optional<int> UvcCaptureDevice::startCaptureThread() { return std::nullopt; }

void UvcCaptureDevice::joinCaptureThread() {}

// Waits for a callback in progress: afterwards the demultiplexer is not called again.
void UvcCaptureDevice::stopStreaming() {
  if (mHandle != nullptr) uvc_stop_streaming(mHandle);
}

// The handle is the camera object's.
void UvcCaptureDevice::release() {}

}  // namespace tarnel
