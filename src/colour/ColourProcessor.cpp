// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The colour processing stage: one raw colour block to one processed portrait colour frame.
#include "colour/ColourProcessor.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "colour/ColourBuffers.h"
#include "colour/CutScaleRotate.h"
#include "colour/GammaCorrection.h"
#include "colour/Mjpeg2Rgb.h"
#include "colour/RgbDecode.h"
#include "frames/FrameRecycler.h"
#include "platform/Log.h"
#include "wire/StreamGeometry.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARNEL_ROTATE_RGB_SSSE3 1
#endif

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

namespace {

// rotateRgb90CounterClockwisePortable into rows `dstStride` bytes apart.
void rotatePortable(const uint8_t* src, int width, int height, size_t srcStride, uint8_t* dst,
                    size_t dstStride) {
  // Tiles of 16x16 pixels keep the read rows and the written rows in cache.
  // Pixels move as 4-byte words: the spare byte lands on the next pixel of the
  // output row, written right after; the last pixel of each row moves as 3 bytes
  // (it is also the only one whose source word could end past the picture).
  constexpr int kTile = 16;
  for (int j0 = 0; j0 < height; j0 += kTile) {
    const int j1 = j0 + kTile < height ? j0 + kTile : height;
    const int wordEnd = j1 < height ? j1 : height - 1;
    for (int i0 = 0; i0 < width; i0 += kTile) {
      const int i1 = i0 + kTile < width ? i0 + kTile : width;
      for (int i = i0; i < i1; ++i) {
        uint8_t* d = dst + static_cast<size_t>(i) * dstStride + static_cast<size_t>(j0) * 3u;
        const uint8_t* s =
            src + static_cast<size_t>(width - 1 - i) * 3u + static_cast<size_t>(j0) * srcStride;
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

}  // namespace

void rotateRgb90CounterClockwisePortable(const uint8_t* src, int width, int height, size_t srcStride,
                                         uint8_t* dst) {
  rotatePortable(src, width, height, srcStride, dst, static_cast<size_t>(height) * 3u);
}

#ifdef TARNEL_ROTATE_RGB_SSSE3
namespace {

// Pixels (row j, column i) for i in [i0, i1) and j in [j0, j1), one at a time.
void rotateRect(const uint8_t* src, int width, size_t srcStride, uint8_t* dst, size_t dstStride, int i0,
                int i1, int j0, int j1) {
  for (int i = i0; i < i1; ++i) {
    uint8_t* d = dst + static_cast<size_t>(i) * dstStride + static_cast<size_t>(j0) * 3u;
    const uint8_t* s = src + static_cast<size_t>(width - 1 - i) * 3u + static_cast<size_t>(j0) * srcStride;
    for (int j = j0; j < j1; ++j, d += 3, s += srcStride) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
}

// Blocks of 4 x 4 pixels: four source rows of four pixels each widened to
// 32-bit lanes (the rightmost pixel first), a 4 x 4 transpose of the lanes,
// each output row narrowed back to 12 bytes. Sixteen-byte loads end at the
// block's last pixel (or, at the picture's left edge, start at its first:
// the picture is at least 8 pixels wide); sixteen-byte stores spill 4 bytes
// onto the next two pixels of the row, written after them, where the row has
// them; else 12 bytes are stored. The rows and columns left over go one pixel
// at a time.
__attribute__((target("ssse3"))) void rotateRgbSsse3(const uint8_t* src, int width, int height,
                                                     size_t srcStride, uint8_t* dst, size_t dstStride) {
  const int fullI = width & ~3, fullJ = height & ~3;
  const char z = static_cast<char>(0x80);
  // Lane k takes the block's pixel 3 - k: loaded from 4 bytes before it, or from it.
  const __m128i widenEnd = _mm_setr_epi8(13, 14, 15, z, 10, 11, 12, z, 7, 8, 9, z, 4, 5, 6, z);
  const __m128i widenStart = _mm_setr_epi8(9, 10, 11, z, 6, 7, 8, z, 3, 4, 5, z, 0, 1, 2, z);
  const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, z, z, z, z);
  for (int i0 = 0; i0 < fullI; i0 += 4) {
    const int c0 = width - 4 - i0;  // the block's leftmost source column
    const bool fromEnd = c0 >= 2;
    const __m128i widen = fromEnd ? widenEnd : widenStart;
    const uint8_t* s = src + static_cast<size_t>(c0) * 3u - (fromEnd ? 4u : 0u);
    uint8_t* d = dst + static_cast<size_t>(i0) * dstStride;
    for (int j0 = 0; j0 < fullJ; j0 += 4, s += 4 * srcStride, d += 12) {
      const __m128i r0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), widen);
      const __m128i r1 =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + srcStride)), widen);
      const __m128i r2 =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * srcStride)), widen);
      const __m128i r3 =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * srcStride)), widen);
      const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
      const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
      const __m128i o[4] = {_mm_shuffle_epi8(_mm_unpacklo_epi64(t0, t1), narrow),
                            _mm_shuffle_epi8(_mm_unpackhi_epi64(t0, t1), narrow),
                            _mm_shuffle_epi8(_mm_unpacklo_epi64(t2, t3), narrow),
                            _mm_shuffle_epi8(_mm_unpackhi_epi64(t2, t3), narrow)};
      if (j0 + 6 <= height) {
        for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k * dstStride), o[k]);
      } else {
        for (int k = 0; k < 4; ++k) {
          uint8_t* row = d + k * dstStride;
          _mm_storel_epi64(reinterpret_cast<__m128i*>(row), o[k]);
          const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(o[k], 8)));
          std::memcpy(row + 8, &last, 4);
        }
      }
    }
    rotateRect(src, width, srcStride, dst, dstStride, i0, i0 + 4, fullJ, height);
  }
  rotateRect(src, width, srcStride, dst, dstStride, fullI, width, 0, height);
}

bool haveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

}  // namespace
#endif

void rotateRgb90CounterClockwiseInto(const uint8_t* src, int width, int height, size_t srcStride,
                                     uint8_t* dst, size_t dstStride) {
#ifdef TARNEL_ROTATE_RGB_SSSE3
  if (haveSsse3() && width >= 8 && height >= 1) {
    rotateRgbSsse3(src, width, height, srcStride, dst, dstStride);
    return;
  }
#endif
  rotatePortable(src, width, height, srcStride, dst, dstStride);
}

void rotateRgb90CounterClockwise(const uint8_t* src, int width, int height, size_t srcStride, uint8_t* dst) {
  rotateRgb90CounterClockwiseInto(src, width, height, srcStride, dst, static_cast<size_t>(height) * 3u);
}

const char* rotateRgbKernel() {
#ifdef TARNEL_ROTATE_RGB_SSSE3
  if (haveSsse3()) return "ssse3";
#endif
  return "portable";
}

uvc_frame* ColourProcessor::do_rgb_process(const uvc_frame* raw, RgbDecode* decoder, uvc_frame* workFrame,
                                           const ColourStageSettings& settings, int32_t* codecSeen,
                                           FrameRecycler* frames, size_t leadBytes) {
  // Runs on the colour thread: nothing may escape it (OpenCV reports failures as exceptions).
  try {
    return process(raw, decoder, workFrame, settings, codecSeen, frames, leadBytes);
  } catch (const std::exception& e) {
    STAGE_LOGE("do_rgb_process dropped a colour frame: %s", e.what());
  } catch (...) {
    STAGE_LOGE("do_rgb_process dropped a colour frame");
  }
  return nullptr;
}

bool ColourProcessor::admits(const uvc_frame* raw, const uvc_frame* workFrame,
                             const ColourStageSettings& settings) const {
  if (raw == nullptr) return false;
  if (settings.isSettingResolution) {
    STAGE_LOGE("do_rgb_process isSettingResolution wait");
    return false;
  }
  if (settings.isSettingWorkMode) {
    STAGE_LOGE("do_rgb_process isSettingWorkMode wait");
    return false;
  }
  if (raw->data == nullptr || raw->data_bytes == 0) return false;
  if (workFrame == nullptr || workFrame->data == nullptr) {
    STAGE_LOGE("do_rgb_process no colour work frame");
    return false;
  }

  // The stage reads the work buffer as the announced size and writes a frame of
  // at most 1920x1080: anything larger cannot be a colour picture of this camera.
  const size_t pictureBytes = static_cast<size_t>(raw->width) * raw->height * 3u;
  if (raw->width > INT_MAX / 4 || raw->height > INT_MAX / 4 || pictureBytes > kColourOutputBytes ||
      pictureBytes > workFrame->data_bytes) {
    STAGE_LOGE("do_rgb_process colour picture %ux%u does not fit the colour buffers", raw->width,
               raw->height);
    return false;
  }
  return true;
}

bool ColourProcessor::decodeIntoWork(const uvc_frame* raw, RgbDecode* decoder, uvc_frame* workFrame,
                                     const ColourStageSettings& settings, bool cut, bool jpeg,
                                     int32_t* codecSeen) {
  auto* block = static_cast<unsigned char*>(raw->data);
  auto* work = static_cast<unsigned char*>(workFrame->data);
  if (jpeg) {
    if (codecSeen) *codecSeen = 0;
    const int length =
        raw->data_bytes > static_cast<uint64_t>(INT_MAX) ? -1 : static_cast<int>(raw->data_bytes);
    // Only the cut is read when nothing else works on the whole decoded picture:
    // the decoder then leaves out most of the blocks left and right of it.
    const bool cutOnly = cut && static_cast<int>(raw->width) == kWideWidth && !settings.correctionEnabled;
    const int decoded =
        cutOnly ? mjpeg_.decodeColumns(block, raw->width, raw->height, length, work, workFrame->data_bytes,
                                       kCutX, kCutWidth)
                : mjpeg_.decode(block, raw->width, raw->height, length, work, workFrame->data_bytes);
    if (decoded != 0) {
      STAGE_LOGE("mjpeg decocode failed!");
      return false;
    }
  } else {
    if (codecSeen) *codecSeen = 1;
    // Whether a picture came out does not matter: the buffer then still holds the previous one.
    // Only the cut's columns are converted when nothing else reads the whole picture.
    if (decoder != nullptr) {
      const bool cutOnly = cut && !settings.correctionEnabled;
      decoder->DecodeRGB(block, static_cast<unsigned long>(raw->data_bytes), work, settings.rgbResolution,
                         workFrame->data_bytes, cutOnly ? kCutX : 0, cutOnly ? kCutWidth : 0);
    }
  }

  if (settings.correctionEnabled) {
    GammaCorrection(reinterpret_cast<char*>(work), settings.rgbResolution, settings.outputWidth,
                    settings.outputHeight, workFrame->data_bytes);
  }
  return true;
}

void ColourProcessor::writePicture(const uint8_t* work, int width, int picWidth, int picHeight, bool cut,
                                   bool rotate, uint8_t* buffer) {
  const size_t wideStride = static_cast<size_t>(kWideWidth) * 3u;
  const size_t outBytes = static_cast<size_t>(picWidth) * picHeight * 3u;
  if (cut) {
    const uint8_t* cutStart = work + static_cast<size_t>(kCutX) * 3u;
    if (rotate) {
      if (!cutScaleTurn_) {
        cutScaleTurn_ = std::make_unique<CutScaleRotate>(kCutWidth, kWideHeight, kScaledWidth, kScaledHeight,
                                                         true, cutScaleHelpers_);
      }
      cutScaleTurn_->run(cutStart, wideStride, buffer);
    } else {
      const cv::Mat wide(kWideHeight, kWideWidth, CV_8UC3, const_cast<uint8_t*>(work), wideStride);
      cv::Mat scaled(kScaledHeight, kScaledWidth, CV_8UC3, buffer);
      cv::resize(wide(cv::Rect(kCutX, 0, kCutWidth, kWideHeight)), scaled, scaled.size(), 0, 0,
                 cv::INTER_LINEAR);
    }
  } else if (rotate) {
    rotateRgb90CounterClockwise(work, picWidth, picHeight, static_cast<size_t>(width) * 3u, buffer);
  } else if (outBytes > 0) {
    std::memcpy(buffer, work, outBytes);
  }
}

// Kept in one piece: the decode, the checks between it and the frame taken,
// and the fields of the frame are one sequence of a picture's steps, with the
// turn while the rows are in the cache as a short cut through it.
uvc_frame* ColourProcessor::process(const uvc_frame* raw, RgbDecode* decoder, uvc_frame* workFrame,
                                    const ColourStageSettings& settings, int32_t* codecSeen,
                                    FrameRecycler* frames, size_t leadBytes) {
  if (!admits(raw, workFrame, settings)) return nullptr;
  const int width = static_cast<int>(raw->width);
  const int height = static_cast<int>(raw->height);
  const auto* block = static_cast<const unsigned char*>(raw->data);
  const bool jpeg = raw->data_bytes >= 2 && block[0] == 0xFF && block[1] == 0xD8;
  // 360 lines at resolution 2: the buffer seen as 640x360, its middle 4:3 part scaled to 640x480.
  const bool cut = height == kWideHeight && settings.rgbResolution == wire::kColourCutResolution;
  const int picWidth = cut ? kScaledWidth : width;
  const int picHeight = cut ? kScaledHeight : height;
  const bool rotate = settings.rgbOrientation == 1 && picWidth > 0 && picHeight > 0;
  const size_t outBytes = static_cast<size_t>(picWidth) * picHeight * 3u;

  // The buffer holds the processed picture (data_bytes): 921,600 bytes for the
  // 480x640 frame instead of room for 1920x1080, so that far fewer pages are
  // touched. Until the frame is handed back, a failure (an exception) must not leak it.
  struct Pending {
    uvc_frame* frame = nullptr;
    ~Pending() { FrameRecycler::recycle(frame); }
  } pending;
  auto take = [&]() {
    pending.frame = leadBytes <= SIZE_MAX - outBytes ? takeFrame(frames, leadBytes + outBytes) : nullptr;
    if (pending.frame == nullptr) STAGE_LOGE("do_rgb_process out of memory for the processed colour frame");
    return pending.frame != nullptr;
  };
  // A whole MJPEG picture to turn is turned band by band as it is decoded,
  // straight into the frame: the work frame is neither written nor read.
  // An H.264 picture to turn is converted band by band and each band turned
  // in the same way (unless it is not of the announced size, or none came
  // out and the last one is in the work frame: then it is turned from there).
  bool written = false;
  bool decoded = false;
  if (!jpeg && rotate && !cut && !settings.correctionEnabled && decoder != nullptr) {
    if (codecSeen) *codecSeen = 1;
    if (!take()) return nullptr;
    written = decodeH264Turned(raw, decoder, workFrame, settings.rgbResolution,
                               static_cast<uint8_t*>(pending.frame->data) + leadBytes);
    decoded = true;
  }
  if (jpeg && rotate && !cut && !settings.correctionEnabled) {
    if (codecSeen) *codecSeen = 0;
    if (!take()) return nullptr;
    const int banded = decodeTurned(raw, static_cast<uint8_t*>(pending.frame->data) + leadBytes);
    if (banded < 0) {
      STAGE_LOGE("mjpeg decocode failed!");
      return nullptr;
    }
    written = banded == 0;
  }
  if (!written) {
    if (!decoded && !decodeIntoWork(raw, decoder, workFrame, settings, cut, jpeg, codecSeen)) return nullptr;
    const size_t wideStride = static_cast<size_t>(kWideWidth) * 3u;
    if (cut) {
      const cv::Rect rect(kCutX, 0, kCutWidth, kWideHeight);
      if (workFrame->data_bytes < wideStride * kWideHeight ||
          (rect & cv::Rect(0, 0, kWideWidth, kWideHeight)) != rect) {
        STAGE_LOGE("cut rgb failed");
        return nullptr;
      }
    }
    if (pending.frame == nullptr && !take()) return nullptr;
    writePicture(static_cast<const uint8_t*>(workFrame->data), width, picWidth, picHeight, cut, rotate,
                 static_cast<uint8_t*>(pending.frame->data) + leadBytes);
  }

  uvc_frame* frame = pending.frame;
  frame->data_bytes = leadBytes + outBytes;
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

bool ColourProcessor::decodeH264Turned(const uvc_frame* raw, RgbDecode* decoder, uvc_frame* workFrame,
                                       int rgbResolution, uint8_t* out) {
  struct Target {
    uint8_t* out;
    int width;
    size_t stride;  // of the turned picture: its rows are the picture's columns
  } target{out, static_cast<int>(raw->width), static_cast<size_t>(raw->height) * 3u};
  const auto turnBand = [](void* context, const uint8_t* rows, size_t stride, int firstRow, int count) {
    const Target& t = *static_cast<const Target*>(context);
    rotateRgb90CounterClockwiseInto(rows, t.width, count, stride, t.out + static_cast<size_t>(firstRow) * 3u,
                                    t.stride);
  };
  return decoder->DecodeBands(
      static_cast<unsigned char*>(raw->data), static_cast<unsigned long>(raw->data_bytes),
      static_cast<unsigned char*>(workFrame->data), rgbResolution, workFrame->data_bytes,
      static_cast<int>(raw->width), static_cast<int>(raw->height), turnBand, &target);
}

int ColourProcessor::decodeTurned(const uvc_frame* raw, uint8_t* out) {
  struct Target {
    uint8_t* out;
    int width;
    size_t stride;  // of the turned picture: its rows are the picture's columns
  } target{out, static_cast<int>(raw->width), static_cast<size_t>(raw->height) * 3u};
  const auto turnBand = [](void* context, const unsigned char* rows, size_t stride, unsigned firstRow,
                           unsigned count) {
    const Target& t = *static_cast<const Target*>(context);
    rotateRgb90CounterClockwiseInto(rows, t.width, static_cast<int>(count), stride,
                                    t.out + static_cast<size_t>(firstRow) * 3u, t.stride);
  };
  const int length =
      raw->data_bytes > static_cast<uint64_t>(INT_MAX) ? -1 : static_cast<int>(raw->data_bytes);
  return mjpeg_.decodeBands(static_cast<unsigned char*>(raw->data), raw->width, raw->height, length, turnBand,
                            &target);
}

}  // namespace tarnel
