// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// JPEG colour pictures to packed RGB through TurboJPEG.
#include "colour/Mjpeg2Rgb.h"

#include <turbojpeg.h>

#include <csetjmp>
#include <cstdio>
#include <new>

extern "C" {
#include <jpeglib.h>
}

#include "platform/Log.h"

namespace tarnel {

// Every failure logs this line with the stage that failed; the second argument
// is a single space, kept for the log readers that split on it. The lines carry
// the decoder's name, also from the helper below.
#define TURBO_ERROR(stage)                                                               \
  ::tarnel::logPrefixed(ANDROID_LOG_ERROR, UVC_TAG, __FILE__, __LINE__, "Mjpeg2Rgb_new", \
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

  if (tjDecompress2(handle, data, static_cast<unsigned long>(length), out, jpegWidth, 0, jpegHeight, TJPF_RGB,
                    0) != 0) {
    TURBO_ERROR("decompressing JPEG image");
    return -1;
  }
  *failed = false;
  return result;
}

}  // namespace

int Mjpeg2Rgb_new(unsigned char* data, unsigned width, unsigned height, int length, unsigned char* out,
                  size_t outCapacity) {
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

// libjpeg's decompressor with an error manager that returns to decodeColumns
// instead of ending the process, and that notes warnings (corrupt or short
// data) instead of printing them: TurboJPEG counts a picture with a warning as
// failed, and so does decodeColumns.
struct MjpegDecoder::ColumnDecoder {
  jpeg_decompress_struct info;
  jpeg_error_mgr error;
  std::jmp_buf escape;
  bool warned = false;

  static void errorExit(j_common_ptr common) {
    std::longjmp(reinterpret_cast<ColumnDecoder*>(common->client_data)->escape, 1);
  }
  static void emitMessage(j_common_ptr common, int level) {
    if (level < 0) reinterpret_cast<ColumnDecoder*>(common->client_data)->warned = true;
  }
  static void outputMessage(j_common_ptr) {}

  // Only out of memory can fail here.
  static bool create(ColumnDecoder* d) {
    d->info.err = jpeg_std_error(&d->error);
    d->error.error_exit = &errorExit;
    d->error.emit_message = &emitMessage;
    d->error.output_message = &outputMessage;
    d->info.client_data = d;
    if (setjmp(d->escape) != 0) return false;
    jpeg_create_decompress(&d->info);
    return true;
  }
};

MjpegDecoder::~MjpegDecoder() {
  if (handle_ != nullptr) tjDestroy(handle_);
  if (columnDecoder_ != nullptr) {
    jpeg_destroy_decompress(&columnDecoder_->info);
    delete columnDecoder_;
  }
}

MjpegDecoder::ColumnDecoder* MjpegDecoder::columnDecoder() {
  if (columnDecoder_ == nullptr) {
    columnDecoder_ = new (std::nothrow) ColumnDecoder;
    if (columnDecoder_ == nullptr) return nullptr;
    if (!ColumnDecoder::create(columnDecoder_)) {
      delete columnDecoder_;
      columnDecoder_ = nullptr;
    }
  }
  return columnDecoder_;
}

bool MjpegDecoder::takesHeader(unsigned width, unsigned height, size_t outCapacity) {
  jpeg_decompress_struct* info = &columnDecoder_->info;
  const size_t rgbBytes = static_cast<size_t>(info->image_width) * info->image_height * 3u;
  // Progressive pictures smooth blocks with their neighbours, which a cut-off
  // row of blocks would not see: those are decoded whole.
  if (columnDecoder_->warned || info->image_width != width || info->image_height != height ||
      rgbBytes > outCapacity || info->progressive_mode) {
    jpeg_abort_decompress(info);
    return false;
  }
  // As TurboJPEG decodes for packed RGB without flags: exact integer DCT, smooth upsampling.
  info->out_color_space = JCS_EXT_RGB;
  info->dct_method = JDCT_ISLOW;
  info->do_fancy_upsampling = TRUE;
  return true;
}

int MjpegDecoder::decodeBands(unsigned char* data, unsigned width, unsigned height, int length, BandSink sink,
                              void* context) {
  if (data == nullptr || sink == nullptr || length <= 0 || width == 0 || height == 0) return 1;
  const size_t stride = static_cast<size_t>(width) * 3u;
  ColumnDecoder* d = columnDecoder();
  if (d == nullptr) return 1;
  if (band_.size() < stride * kBandRows) {
    try {
      band_.resize(stride * kBandRows);
    } catch (const std::bad_alloc&) {
      return 1;
    }
  }
  jpeg_decompress_struct* info = &d->info;
  // Set before the jump point, read after it: volatile, so that the jump keeps them.
  volatile bool decoding = false;
  d->warned = false;
  if (setjmp(d->escape) != 0) {
    jpeg_abort_decompress(info);
    if (!decoding) return 1;
    TURBO_ERROR("decompressing JPEG image");
    return -1;
  }
  jpeg_mem_src(info, data, static_cast<unsigned long>(length));
  jpeg_read_header(info, TRUE);
  if (!takesHeader(width, height, static_cast<size_t>(width) * height * 3u)) return 1;
  jpeg_start_decompress(info);
  decoding = true;
  if (info->output_width != width || info->output_height != height || info->output_components != 3) {
    TURBO_ERROR("decompressing JPEG image");
    jpeg_abort_decompress(info);
    return -1;
  }
  // A warning (corrupt data) fails the picture as TurboJPEG fails it, but
  // only at the end, as there: the bands before it are still handed over.
  while (info->output_scanline < info->output_height) {
    const JDIMENSION first = info->output_scanline;
    JDIMENSION n = 0;
    while (n < kBandRows && info->output_scanline < info->output_height) {
      JSAMPROW rows[kBandRows];
      for (JDIMENSION k = n; k < kBandRows; ++k) rows[k - n] = band_.data() + static_cast<size_t>(k) * stride;
      const JDIMENSION got = jpeg_read_scanlines(info, rows, kBandRows - n);
      if (got == 0) break;
      n += got;
    }
    if (n == 0) break;
    sink(context, band_.data(), stride, first, n);
  }
  const bool complete = info->output_scanline == info->output_height;
  jpeg_finish_decompress(info);
  if (d->warned || !complete) {
    TURBO_ERROR("decompressing JPEG image");
    return -1;
  }
  return 0;
}

int MjpegDecoder::decodeColumns(unsigned char* data, unsigned width, unsigned height, int length,
                                unsigned char* out, size_t outCapacity, unsigned firstColumn,
                                unsigned columns) {
  if (data == nullptr || out == nullptr) return -1;
  // Anything but a picture of the expected size whose header reads cleanly goes
  // the whole-picture way, which also gives that case's messages.
  if (length <= 0 || columns == 0 || firstColumn >= width || columns > width - firstColumn) {
    return decode(data, width, height, length, out, outCapacity);
  }
  ColumnDecoder* d = columnDecoder();
  if (d == nullptr) return decode(data, width, height, length, out, outCapacity);
  jpeg_decompress_struct* info = &d->info;
  // Set before the jump point, read after it: volatile, so that the jump keeps them.
  volatile bool decoding = false;
  d->warned = false;
  if (setjmp(d->escape) != 0) {
    jpeg_abort_decompress(info);
    if (!decoding) return decode(data, width, height, length, out, outCapacity);
    TURBO_ERROR("decompressing JPEG image");
    return -1;
  }
  jpeg_mem_src(info, data, static_cast<unsigned long>(length));
  jpeg_read_header(info, TRUE);
  if (!takesHeader(width, height, outCapacity)) return decode(data, width, height, length, out, outCapacity);
  jpeg_start_decompress(info);
  decoding = true;
  // The decoder cuts at whole blocks; the smooth upsampling of a column reads
  // its neighbours, so the cut keeps one block's width to each side of the
  // columns wanted unless it is at the picture's own edge.
  const unsigned margin = 8u * static_cast<unsigned>(info->max_h_samp_factor);
  const unsigned from = firstColumn > margin ? firstColumn - margin : 0;
  const unsigned to = width - firstColumn - columns > margin ? firstColumn + columns + margin : width;
  JDIMENSION xoffset = from;
  JDIMENSION cropWidth = to - from;
  jpeg_crop_scanline(info, &xoffset, &cropWidth);
  if (info->output_width != cropWidth || xoffset > from || xoffset + cropWidth < to ||
      xoffset + cropWidth > width) {
    TURBO_ERROR("decompressing JPEG image");
    jpeg_abort_decompress(info);
    return -1;
  }
  const size_t stride = static_cast<size_t>(width) * 3u;
  unsigned char* first = out + static_cast<size_t>(xoffset) * 3u;
  while (info->output_scanline < info->output_height) {
    JSAMPROW rows[16];
    const JDIMENSION at = info->output_scanline;
    JDIMENSION n = 0;
    for (; n < 16 && at + n < info->output_height; ++n)
      rows[n] = first + static_cast<size_t>(at + n) * stride;
    if (jpeg_read_scanlines(info, rows, n) == 0) break;
  }
  jpeg_finish_decompress(info);
  if (d->warned) {
    TURBO_ERROR("decompressing JPEG image");
    return -1;
  }
  return 0;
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
