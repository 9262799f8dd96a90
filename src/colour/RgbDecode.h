// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The H.264 colour decoder: FFmpeg's stream parser and decoder, then a bicubic conversion to packed RGB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "colour/ColourBuffers.h"

struct AVCodec;
struct AVCodecParserContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace tarnel {

// One H.264 decoder with its conversion to packed R, G, B. It belongs to one
// engine and is used by that engine's colour processing thread alone. Its
// messages go to the log under the tag "JNI_PART" without the common prefix.
class RgbDecode {
 public:
  RgbDecode();
  ~RgbDecode();
  RgbDecode(const RgbDecode&) = delete;
  RgbDecode& operator=(const RgbDecode&) = delete;

  // Feeds one block of the elementary stream to the parser and decodes every
  // picture it completes into `out` (packed RGB, rows without gaps). A picture
  // whose height does not match `rgbResolution`, or whose packed RGB exceeds
  // `outCapacity`, is logged and skipped; `out` then keeps its contents.
  // `columns` above 0: only columns [firstColumn, firstColumn + columns) of
  // each row are needed, and the others may be left as they were (they are
  // converted too when the picture does not allow converting fewer).
  // Always returns 0.
  int DecodeRGB(unsigned char* data, unsigned long length, unsigned char* out, int rgbResolution,
                size_t outCapacity = kColourWorkFrameBytes, int firstColumn = 0, int columns = 0);

  // Rows converted to packed RGB: picture rows firstRow .. firstRow + count - 1,
  // `stride` bytes apart, valid until the call returns.
  using BandSink = void (*)(void* context, const uint8_t* rows, size_t stride, int firstRow, int count);
  // Rows a band holds at most (an even number: a band starts on a chroma row).
  static constexpr int kBandRows = 128;

  // DecodeRGB of the whole picture, but a picture of `width` x `height` that
  // converts straight (8-bit 4:2:0, whole steps of 16 pixels) is converted in
  // bands of up to kBandRows rows, each handed to `sink` while it is in the
  // cache, and `out` is not written. Other pictures go into `out` as DecodeRGB
  // puts them. True when the sink got the picture that `out` would hold after
  // DecodeRGB (the last one decoded, or, with none decoded, the last one
  // handed to a sink again); false when the caller reads it from `out`,
  // which then holds what DecodeRGB would have left there.
  bool DecodeBands(unsigned char* data, unsigned long length, unsigned char* out, int rgbResolution,
                   size_t outCapacity, int width, int height, BandSink sink, void* context);

  // Sends one packet and drains the decoder into `out`.
  void decode(AVCodecContext* context, AVFrame* frame, AVPacket* pkt, unsigned char* out, int rgbResolution,
              size_t outCapacity = kColourWorkFrameBytes);

  // Converts one decoded picture into `out` (which must hold width*height*3
  // bytes), only the columns DecodeRGB was asked for when the picture allows
  // it. A null picture releases the conversion.
  void ToBGR24(AVFrame* picture, unsigned char* out, int rgbResolution);

  // Picture height that a colour resolution index expects: 1080, 720 or 360; -1 for any other index.
  static int expectedHeight(int rgbResolution);

 private:
  const AVCodec* codec = nullptr;
  AVCodecParserContext* parser = nullptr;
  AVCodecContext* codecContext = nullptr;
  AVFrame* picture = nullptr;
  AVPacket* packet = nullptr;
  int32_t currentResolution = -1;  // the rgbResolution the conversion below was built for
  SwsContext* convertContext = nullptr;
  AVFrame* convertPicture = nullptr;
  uint8_t* convertBuffer = nullptr;
  int convertBytes = 0;  // width * height * 3
  // Geometry the conversion was built for; a picture of another geometry under
  // the same index gets a new conversion instead of a scaler reading past its rows.
  int convertWidth = 0;
  int convertHeight = 0;
  int convertFormat = -1;
  // Columns the conversion covers, and whether it writes straight into `out`
  // (else into convertBuffer, copied whole).
  int convertFirstColumn = 0;
  int convertColumns = 0;
  bool convertDirect = false;
  // The columns the caller of DecodeRGB needs (0: all).
  int wantedFirstColumn = 0;
  int wantedColumns = 0;
  // The parser and decoder may read a little past the end of their input:
  // blocks are copied here, followed by zeroed padding.
  std::vector<uint8_t> paddedInput;

  // While DecodeBands runs: where pictures of its size go, and whether the
  // last picture decoded went there.
  BandSink bandSink = nullptr;
  void* bandContext = nullptr;
  int bandWidth = 0;
  int bandHeight = 0;
  bool lastToSink = false;
  int picturesDecoded = 0;
  // The last picture handed to a sink and not written into any `out` since,
  // with the index it was decoded under; and the rows of one band.
  AVFrame* bandedPicture = nullptr;
  int bandedResolution = -1;
  std::vector<uint8_t> bandRows;

  // Parses one block and decodes the pictures it completes.
  void feed(unsigned char* data, unsigned long length, unsigned char* out, int rgbResolution,
            size_t outCapacity);
  // Whether a decoded picture goes to the sink in bands; the bands themselves.
  bool bandable(const AVFrame* pic) const;
  void convertBands(const AVFrame* pic);
  // `out` given the last picture handed to a sink, as DecodeRGB would have
  // written it (all columns); nothing when there is none.
  void materialise(unsigned char* out);
  void releaseConversion();
  // The picture a whole conversion goes into before it is copied; false (and
  // logged) when it cannot be had.
  bool allocateConversionPicture(int width, int height);
};

}  // namespace tarnel
