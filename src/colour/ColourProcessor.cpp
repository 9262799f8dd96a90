// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The colour processing stage: one raw colour block to one processed portrait colour frame.
#include "colour/ColourProcessor.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <exception>
#include <cstdlib>
#include <cstring>

#include "colour/ColourBuffers.h"
#include "colour/CutScaleRotate.h"
#include "colour/GammaCorrection.h"
#include "colour/Mjpeg2Rgb.h"
#include "colour/RgbDecode.h"
#include "frames/FrameRecycler.h"
#include "platform/Log.h"
#include "wire/StreamGeometry.h"

// The stage's lines carry the stage's name in their prefix, also from its helpers.
#define STAGE_LOGE(...) \
  ::tarnel::logPrefixed(ANDROID_LOG_ERROR, UVC_TAG, __FILE__, __LINE__, "do_rgb_process", __VA_ARGS__)

namespace tarnel {
namespace {

constexpr int kMjpegFormat = 9;  // the UVC library's frame format code for MJPEG

// 640x360 pictures are cut to their middle 4:3 part and scaled to 640x480.
constexpr int kWideWidth = wire::kColourWideSize.width;
constexpr int kWideHeight = wire::kColourWideSize.height;
constexpr int kCutX = wire::kColourCutX;
constexpr int kCutWidth = wire::kColourCutWidth;
constexpr int kScaledWidth = wire::kColourScaledSize.width;
constexpr int kScaledHeight = wire::kColourScaledSize.height;

// Helpers for the 640x480 scale and turn (40 batches of 16 output rows) by
// default: none. Measured on this stage, two helpers take about 0.1 ms off the
// wall time of a frame but add 0.15 to 0.2 ms of CPU time (their wake-ups and
// the cache lines that move between cores), so the calling thread alone costs
// the least; a caller that wants the lower latency asks for helpers.
constexpr int kDefaultCutScaleHelpers = 0;

}  // namespace

ColourProcessor::ColourProcessor(int cutScaleHelpers)
    : cutScaleHelpers_(cutScaleHelpers >= 0 ? cutScaleHelpers : kDefaultCutScaleHelpers) {}
ColourProcessor::~ColourProcessor() = default;

void rotateRgb90CounterClockwise(const uint8_t* src, int width, int height, size_t srcStride,
                                 uint8_t* dst) {
  // Tiles of 16x16 pixels keep the read rows and the written rows in cache.
  // Pixels move as 4-byte words: the spare byte lands on the next pixel of the
  // output row, written right after; the last pixel of each row moves as 3 bytes
  // (it is also the only one whose source word could end past the picture).
  constexpr int kTile = 16;
  const size_t dstStride = static_cast<size_t>(height) * 3u;
  for (int j0 = 0; j0 < height; j0 += kTile) {
    const int j1 = j0 + kTile < height ? j0 + kTile : height;
    const int wordEnd = j1 < height ? j1 : height - 1;
    for (int i0 = 0; i0 < width; i0 += kTile) {
      const int i1 = i0 + kTile < width ? i0 + kTile : width;
      for (int i = i0; i < i1; ++i) {
        uint8_t* d = dst + static_cast<size_t>(i) * dstStride + static_cast<size_t>(j0) * 3u;
        const uint8_t* s = src + static_cast<size_t>(width - 1 - i) * 3u + static_cast<size_t>(j0) * srcStride;
        int j = j0;
        for (; j < wordEnd; ++j, d += 3, s += srcStride) {
          uint32_t word;
          std::memcpy(&word, s, 4);
          std::memcpy(d, &word, 4);
        }
        for (; j < j1; ++j, d += 3, s += srcStride) {
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
        }
      }
    }
  }
}

uvc_frame* ColourProcessor::do_rgb_process(const uvc_frame* raw, RgbDecode* decoder,
                                           uvc_frame* workFrame, const ColourStageSettings& settings,
                                           int32_t* codecSeen, FrameRecycler* frames) {
  // Runs on the colour thread: nothing may escape it (OpenCV reports failures as exceptions).
  try {
    return process(raw, decoder, workFrame, settings, codecSeen, frames);
  } catch (const std::exception& e) {
    STAGE_LOGE("do_rgb_process dropped a colour frame: %s", e.what());
  } catch (...) {
    STAGE_LOGE("do_rgb_process dropped a colour frame");
  }
  return nullptr;
}

uvc_frame* ColourProcessor::process(const uvc_frame* raw, RgbDecode* decoder, uvc_frame* workFrame,
                                    const ColourStageSettings& settings, int32_t* codecSeen,
                                    FrameRecycler* frames) {
  if (raw == nullptr) return nullptr;
  if (settings.isSettingResolution) {
    STAGE_LOGE("do_rgb_process isSettingResolution wait");
    return nullptr;
  }
  if (settings.isSettingWorkMode) {
    STAGE_LOGE("do_rgb_process isSettingWorkMode wait");
    return nullptr;
  }
  if (raw->data == nullptr || raw->data_bytes == 0) return nullptr;
  if (workFrame == nullptr || workFrame->data == nullptr) {
    STAGE_LOGE("do_rgb_process no colour work frame");
    return nullptr;
  }

  // The stage reads the work buffer as the announced size and writes a frame of
  // at most 1920x1080: anything larger cannot be a colour picture of this camera.
  const int width = static_cast<int>(raw->width);
  const int height = static_cast<int>(raw->height);
  const size_t pictureBytes = static_cast<size_t>(raw->width) * raw->height * 3u;
  if (raw->width > INT_MAX / 4 || raw->height > INT_MAX / 4 || pictureBytes > kColourOutputBytes ||
      pictureBytes > workFrame->data_bytes) {
    STAGE_LOGE("do_rgb_process colour picture %ux%u does not fit the colour buffers", raw->width, raw->height);
    return nullptr;
  }

  auto* block = static_cast<unsigned char*>(raw->data);
  auto* work = static_cast<unsigned char*>(workFrame->data);
  const bool jpeg = raw->data_bytes >= 2 && block[0] == 0xFF && block[1] == 0xD8;
  // 360 lines at resolution 2: the buffer seen as 640x360, its middle 4:3 part scaled to 640x480.
  const bool cut = height == kWideHeight && settings.rgbResolution == wire::kColourCutResolution;
  if (jpeg) {
    if (codecSeen) *codecSeen = 0;
    const int length = raw->data_bytes > static_cast<uint64_t>(INT_MAX) ? -1 : static_cast<int>(raw->data_bytes);
    // Only the cut is read when nothing else works on the whole decoded picture:
    // the decoder then leaves out most of the blocks left and right of it.
    const bool cutOnly = cut && width == kWideWidth && !settings.correctionEnabled;
    const int decoded = cutOnly ? mjpeg_.decodeColumns(block, raw->width, raw->height, length, work,
                                                       workFrame->data_bytes, kCutX, kCutWidth)
                                : mjpeg_.decode(block, raw->width, raw->height, length, work, workFrame->data_bytes);
    if (decoded != 0) {
      STAGE_LOGE("mjpeg decocode failed!");
      return nullptr;
    }
  } else {
    if (codecSeen) *codecSeen = 1;
    // Whether a picture came out does not matter: the buffer then still holds the previous one.
    if (decoder != nullptr) {
      decoder->DecodeRGB(block, static_cast<unsigned long>(raw->data_bytes), work,
                         settings.rgbResolution, workFrame->data_bytes);
    }
  }

  if (settings.correctionEnabled) {
    GammaCorrection(reinterpret_cast<char*>(work), settings.rgbResolution, settings.outputWidth,
                    settings.outputHeight, workFrame->data_bytes);
  }

  const size_t wideStride = static_cast<size_t>(kWideWidth) * 3u;
  if (cut) {
    const cv::Rect rect(kCutX, 0, kCutWidth, kWideHeight);
    if (workFrame->data_bytes < wideStride * kWideHeight ||
        (rect & cv::Rect(0, 0, kWideWidth, kWideHeight)) != rect) {
      STAGE_LOGE("cut rgb failed");
      return nullptr;
    }
  }
  const int picWidth = cut ? kScaledWidth : width;
  const int picHeight = cut ? kScaledHeight : height;
  const bool rotate = settings.rgbOrientation == 1 && picWidth > 0 && picHeight > 0;
  const size_t outBytes = static_cast<size_t>(picWidth) * picHeight * 3u;

  // The buffer holds the processed picture (data_bytes): 921,600 bytes for the
  // 480x640 frame instead of room for 1920x1080, so that far fewer pages are touched.
  uvc_frame* frame = takeFrame(frames, outBytes);
  if (frame == nullptr) {
    STAGE_LOGE("do_rgb_process out of memory for the processed colour frame");
    return nullptr;
  }
  auto* buffer = static_cast<uint8_t*>(frame->data);
  // Until the frame is handed back, a failure below must not leak it.
  struct Pending {
    uvc_frame* frame;
    ~Pending() { FrameRecycler::recycle(frame); }
  } pending{frame};

  // Each picture goes from the work frame into the frame buffer in one pass.
  if (cut) {
    const uint8_t* cutStart = work + static_cast<size_t>(kCutX) * 3u;
    if (rotate) {
      if (!cutScaleTurn_) {
        cutScaleTurn_ = std::make_unique<CutScaleRotate>(kCutWidth, kWideHeight, kScaledWidth, kScaledHeight, true,
                                                         cutScaleHelpers_);
      }
      cutScaleTurn_->run(cutStart, wideStride, buffer);
    } else {
      const cv::Mat wide(kWideHeight, kWideWidth, CV_8UC3, work, wideStride);
      cv::Mat scaled(kScaledHeight, kScaledWidth, CV_8UC3, buffer);
      cv::resize(wide(cv::Rect(kCutX, 0, kCutWidth, kWideHeight)), scaled, scaled.size(), 0, 0, cv::INTER_LINEAR);
    }
  } else if (rotate) {
    rotateRgb90CounterClockwise(work, picWidth, picHeight, static_cast<size_t>(width) * 3u, buffer);
  } else if (outBytes > 0) {
    std::memcpy(buffer, work, outBytes);
  }

  frame->data_bytes = outBytes;
  frame->actual_bytes = outBytes;
  frame->width = static_cast<uint32_t>(rotate ? picHeight : picWidth);
  frame->height = static_cast<uint32_t>(rotate ? picWidth : picHeight);
  frame->frame_format = jpeg ? kMjpegFormat : 0;
  frame->sequence = raw->sequence;
  frame->timeStamp = raw->timeStamp;
  frame->frametypeid = raw->frametypeid;
  pending.frame = nullptr;
  return frame;
}

}  // namespace tarnel
