// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// JPEG colour pictures to packed RGB through TurboJPEG.
#include "colour/Mjpeg2Rgb.h"

#include <turbojpeg.h>

#include "platform/Log.h"

namespace tarnel {

// Every failure logs this line with the stage that failed; the second argument
// is a single space, kept for the log readers that split on it. The lines carry
// the decoder's name, also from the helper below.
#define TURBO_ERROR(stage)                                                                     \
  ::tarnel::logPrefixed(ANDROID_LOG_ERROR, UVC_TAG, __FILE__, __LINE__, "Mjpeg2Rgb_new",     \
                        "ERROR in turbo decode while %s:\n%s\n", stage, " ")

namespace {

// One picture with an existing decompressor; `*failed` tells that the
// decompressor saw an error (it is then not used again).
int decodeWith(tjhandle handle, unsigned char* data, unsigned width, unsigned height, int length,
               unsigned char* out, size_t outCapacity, bool* failed) {
  *failed = true;
  int jpegWidth = 0;
  int jpegHeight = 0;
  int subsampling = 0;
  int colourSpace = 0;
  // A non-positive length cannot hold a header; it must not reach TurboJPEG as a huge unsigned size.
  if (length <= 0 || tjDecompressHeader3(handle, data, static_cast<unsigned long>(length), &jpegWidth,
                                         &jpegHeight, &subsampling, &colourSpace) != 0) {
    TURBO_ERROR("reading JPEG header");
    return -1;
  }

  // A stream that ends inside its header can still "succeed" with no picture size.
  if (jpegWidth <= 0 || jpegHeight <= 0) {
    TURBO_ERROR("reading JPEG header");
    return -1;
  }

  // The header alone decides how much the decoder writes: bound it by the buffer first.
  const size_t rgbBytes = static_cast<size_t>(jpegWidth) * static_cast<size_t>(jpegHeight) * 3u;
  if (rgbBytes > outCapacity) {
    TURBO_ERROR("checking picture size against the output buffer");
    return -1;
  }

  int result = 0;
  if (static_cast<unsigned>(jpegWidth) != width || static_cast<unsigned>(jpegHeight) != height) {
    TURBO_ERROR("width or height is not right");
    result = -1;
  }

  if (tjDecompress2(handle, data, static_cast<unsigned long>(length), out, jpegWidth, 0, jpegHeight,
                    TJPF_RGB, 0) != 0) {
    TURBO_ERROR("decompressing JPEG image");
    return -1;
  }
  *failed = false;
  return result;
}

}  // namespace

int Mjpeg2Rgb_new(unsigned char* data, unsigned width, unsigned height, int length,
                  unsigned char* out, size_t outCapacity) {
  if (data == nullptr || out == nullptr) return -1;

  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) {
    TURBO_ERROR("initializing decompressor");
    return -1;
  }
  bool failed = false;
  const int result = decodeWith(handle, data, width, height, length, out, outCapacity, &failed);
  tjDestroy(handle);
  return result;
}

MjpegDecoder::~MjpegDecoder() {
  if (handle_ != nullptr) tjDestroy(handle_);
}

int MjpegDecoder::decode(unsigned char* data, unsigned width, unsigned height, int length, unsigned char* out,
                         size_t outCapacity) {
  if (data == nullptr || out == nullptr) return -1;
  if (handle_ == nullptr) {
    handle_ = tjInitDecompress();
    if (handle_ == nullptr) {
      TURBO_ERROR("initializing decompressor");
      return -1;
    }
  }
  bool failed = false;
  const int result = decodeWith(handle_, data, width, height, length, out, outCapacity, &failed);
  if (failed) {
    // After an error the next picture starts with a fresh decompressor.
    tjDestroy(handle_);
    handle_ = nullptr;
  }
  return result;
}

}  // namespace tarnel
