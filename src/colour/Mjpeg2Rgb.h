// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// JPEG colour pictures to packed RGB through TurboJPEG.
#pragma once

#include <cstddef>
#include <vector>

#include "colour/ColourBuffers.h"

namespace tarnel {

// Decodes one JPEG picture of `length` bytes, expected to be width x height,
// into `out` as packed R, G, B rows without gaps. Returns 0 on success and -1 on
// any failure. A header of another size still decodes, at the header's size,
// and returns -1. A picture whose packed RGB exceeds `outCapacity` bytes is
// refused before anything is written. Creates and destroys its decompressor
// within the call, so it may run on any thread.
int Mjpeg2Rgb_new(unsigned char* data, unsigned width, unsigned height, int length, unsigned char* out,
                  size_t outCapacity = kColourWorkFrameBytes);

// The same decode with one decompressor kept from picture to picture (made on
// first use, and again after a picture that failed), for the colour thread,
// which decodes every MJPEG picture of the stream: same results and messages.
// One object per thread.
class MjpegDecoder {
 public:
  MjpegDecoder() = default;
  ~MjpegDecoder();
  MjpegDecoder(const MjpegDecoder&) = delete;
  MjpegDecoder& operator=(const MjpegDecoder&) = delete;

  int decode(unsigned char* data, unsigned width, unsigned height, int length, unsigned char* out,
             size_t outCapacity = kColourWorkFrameBytes);

  // The same, for a caller that reads only columns firstColumn ..
  // firstColumn + columns - 1 of the picture: those come out exactly as
  // decode() gives them, at the same place in `out` (rows width * 3 bytes
  // apart); the columns left and right of them may be left as they were, as
  // the decoder skips the inverse DCT, upsampling and colour conversion of
  // whole blocks there. Same results and messages as decode() otherwise.
  int decodeColumns(unsigned char* data, unsigned width, unsigned height, int length, unsigned char* out,
                    size_t outCapacity, unsigned firstColumn, unsigned columns);

  // Rows firstRow .. firstRow + count - 1 of the picture, packed RGB, rows
  // `stride` bytes apart; valid only during the call.
  using BandSink = void (*)(void* context, const unsigned char* rows, size_t stride, unsigned firstRow,
                            unsigned count);
  // Rows of a band at most: eight rows of 4:2:0 blocks, so that a turn of
  // the band writes whole cache lines of each turned row (384 bytes).
  static constexpr unsigned kBandRows = 128;

  // The decode for a caller that uses the picture as it comes out, while
  // it is in the cache: the rows go to `sink` in bands of at most kBandRows,
  // top to bottom, each exactly as decode() gives it. Returns 0 when every
  // row was handed over; -1 when the picture failed part way (logged as
  // decode() logs it; the bands before it were handed over); 1 when the
  // picture is not for this way (no clean header of the expected size, a
  // progressive picture, no memory): nothing was handed over and decode()
  // gives that picture's result and messages.
  int decodeBands(unsigned char* data, unsigned width, unsigned height, int length, BandSink sink,
                  void* context);

 private:
  struct ColumnDecoder;  // the decompressor of decodeColumns and decodeBands (libjpeg), made on first use
  // The column decoder, made when missing; null when it cannot be had.
  ColumnDecoder* columnDecoder();
  // Whether the header just read is a picture of width x height that a cut
  // or band decode gives exactly as decode() (false: aborted, decode() it).
  bool takesHeader(unsigned width, unsigned height, size_t outCapacity);

  void* handle_ = nullptr;  // the TurboJPEG decompressor (tjhandle)
  ColumnDecoder* columnDecoder_ = nullptr;
  std::vector<unsigned char> band_;  // the rows of decodeBands
};

}  // namespace tarnel
