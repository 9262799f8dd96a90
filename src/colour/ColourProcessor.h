// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The colour processing stage: one raw colour block to one processed portrait colour frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "colour/Mjpeg2Rgb.h"
#include "frames/uvc_frame.h"
#include "wire/StreamGeometry.h"

namespace tarnel {

class CutScaleRotate;
class FrameRecycler;
class RgbDecode;

// Engine state the stage reads for one frame. The caller loads the engine's
// atomics into it just before the call.
struct ColourStageSettings {
  // Colour resolution index (wire::kColourResolutions; 3 behaves like 2 in the decoder).
  int rgbResolution = wire::kColourCutResolution;
  int rgbOrientation = 1;  // 1: turn the picture by 90 degrees counter-clockwise
  bool correctionEnabled = false;
  // Colour output size: the gamma geometry outside resolution 2.
  uint16_t outputWidth = wire::kColourScaledSize.width;
  uint16_t outputHeight = wire::kColourScaledSize.height;
  bool isSettingResolution = false;
  bool isSettingWorkMode = false;
};

// Runs on the colour processing thread only; it keeps a scratch picture for
// the 640x480 scale, so one object serves one thread.
class ColourProcessor {
 public:
  // `cutScaleHelpers`: threads that share the 640x480 scale and turn with the
  // calling thread (made with the scale, on the first 640x360 picture); below
  // 0, the default: none, which costs the least CPU time per frame.
  explicit ColourProcessor(int cutScaleHelpers = -1);
  ~ColourProcessor();
  ColourProcessor(const ColourProcessor&) = delete;
  ColourProcessor& operator=(const ColourProcessor&) = delete;

  // Processes one raw colour frame (data/data_bytes: the compressed picture,
  // width/height: the size its type byte announced). Decodes into `workFrame`'s
  // buffer (its data_bytes is the capacity), with `decoder` for H.264 blocks;
  // stores 0 (MJPEG) or 1 (H.264) in *codecSeen when a block is decoded.
  // Returns a processed frame whose data_bytes (at most 6,220,800) are the
  // picture, taken from `frames` when given (else a calloc record with a malloc
  // buffer of exactly that size); the caller owns it and hands it back with
  // FrameRecycler::recycle. Null when the frame is dropped; every drop is
  // logged. With `leadBytes`, the frame holds that many bytes more in front
  // of the picture (left as they were; data_bytes counts them, so the
  // picture is always the last width * height * 3 bytes of data_bytes):
  // room for the parts that go before it in the frame for delivery.
  uvc_frame* do_rgb_process(const uvc_frame* raw, RgbDecode* decoder, uvc_frame* workFrame,
                            const ColourStageSettings& settings, int32_t* codecSeen,
                            FrameRecycler* frames = nullptr, size_t leadBytes = 0);

 private:
  uvc_frame* process(const uvc_frame* raw, RgbDecode* decoder, uvc_frame* workFrame,
                     const ColourStageSettings& settings, int32_t* codecSeen, FrameRecycler* frames,
                     size_t leadBytes);
  // The steps of process: whether the block is taken at all (a change under
  // way, no data, no work frame, a picture too large: false, logged); the
  // block decoded into the work frame and corrected (false: an MJPEG picture
  // that did not decode); the picture written from the work frame into the
  // frame buffer in one pass (cut, scaled and turned; turned; or copied).
  bool admits(const uvc_frame* raw, const uvc_frame* workFrame, const ColourStageSettings& settings) const;
  bool decodeIntoWork(const uvc_frame* raw, RgbDecode* decoder, uvc_frame* workFrame,
                      const ColourStageSettings& settings, bool cut, bool jpeg, int32_t* codecSeen);
  // A whole MJPEG picture decoded in bands, each turned into `out` while it
  // is in the cache: MjpegDecoder::decodeBands' result (1: not decoded, the
  // caller decodes the usual way).
  int decodeTurned(const uvc_frame* raw, uint8_t* out);
  // The same for an H.264 block: RgbDecode::DecodeBands' result (false: the
  // picture is in the work frame, to be turned from there).
  bool decodeH264Turned(const uvc_frame* raw, RgbDecode* decoder, uvc_frame* workFrame, int rgbResolution,
                        uint8_t* out);
  void writePicture(const uint8_t* work, int width, int picWidth, int picHeight, bool cut, bool rotate,
                    uint8_t* buffer);

  // The 480x360 cut of a 640x360 picture scaled to 640x480 and turned, in one
  // pass; made on first use (its tables and self-check cost about a frame).
  std::unique_ptr<CutScaleRotate> cutScaleTurn_;
  int cutScaleHelpers_;
  MjpegDecoder mjpeg_;  // the stream's MJPEG pictures, one decompressor for all
};

// Turns a packed-RGB picture of width x height (source rows `srcStride` bytes
// apart) by 90 degrees counter-clockwise into `dst` (height x width, rows
// without gaps): dst(row i, column j) = src(row j, column width - 1 - i).
// On x86-64 with SSSE3 in blocks of 4 x 4 pixels; the portable form below
// gives the same bytes.
void rotateRgb90CounterClockwise(const uint8_t* src, int width, int height, size_t srcStride, uint8_t* dst);
void rotateRgb90CounterClockwisePortable(const uint8_t* src, int width, int height, size_t srcStride,
                                         uint8_t* dst);
// The same turn into rows `dstStride` bytes apart (at least height * 3): a
// band of source rows j0 .. j0 + height - 1 turned into dst + j0 * 3 with the
// whole picture's stride lands where the turn of the whole picture puts it.
// Writes only the band's own pixels.
void rotateRgb90CounterClockwiseInto(const uint8_t* src, int width, int height, size_t srcStride,
                                     uint8_t* dst, size_t dstStride);
// Name of the kernel rotateRgb90CounterClockwise uses on this CPU: "ssse3" or "portable".
const char* rotateRgbKernel();

}  // namespace tarnel
