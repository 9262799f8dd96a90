// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The H.264 colour decoder: FFmpeg's stream parser and decoder, then a bicubic conversion to packed RGB.
#include "colour/RgbDecode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <android/log.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "colour/Yuv420ToRgb.h"
#include "wire/StreamGeometry.h"

namespace tarnel {
namespace {

const char kTag[] = "JNI_PART";
const char kFn[] = "RgbDecode";

// The columns a conversion covers.
struct ColumnSpan {
  int first = 0;
  int count = 0;
  bool direct = false;  // converted straight into the caller's rows
};

// swscale converts 8-bit 4:2:0 to packed RGB of the same size with a
// converter of its own (no filter: each pixel from its luma sample and the
// chroma sample of its 2 x 2 block). On x86-64 that converter works in steps
// of 16 pixels and, at other widths, writes past the end of a row or leaves
// its last pixels unwritten; at widths of whole steps it writes each row's
// pixels and nothing else, and a pixel's bytes depend on its three samples
// only. Then the picture is converted straight into the caller's buffer and,
// when only some columns are wanted, just those columns (from an even column,
// so that pixels keep their chroma samples, and a whole number of steps).
// Otherwise it is converted whole into a picture of its own, as it always
// was, and copied. Where Yuv420ToRgb gives swscale's bytes, it converts
// instead of swscale (twice as many pixels a step).
ColumnSpan columnsToConvert(const AVFrame* pic, int wantedFirst, int wantedCount) {
  constexpr int kStep = 16;
  ColumnSpan all{0, pic->width, false};
  if (pic->format != AV_PIX_FMT_YUV420P || pic->width % kStep != 0 || pic->height % 2 != 0 ||
      pic->linesize[0] <= 0 || pic->linesize[1] <= 0 || pic->linesize[2] <= 0) {
    return all;
  }
  all.direct = true;
  if (wantedCount <= 0 || wantedFirst < 0 || wantedFirst >= pic->width) return all;
  const int first = wantedFirst & ~1;
  const int count = (wantedFirst + wantedCount - first + kStep - 1) / kStep * kStep;
  if (first + count > pic->width) return all;
  return ColumnSpan{first, count, true};
}

}  // namespace

// Everything goes out at error priority, plain notices such as the constructor's first line
// included.
#define JNI_PART_LOG(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

// Set-up runs in stages and stops at the first that fails, reporting only to the log. DecodeRGB
// and the destructor then rely on the pointers of the stages not reached being null.
RgbDecode::RgbDecode() {
  // No index that passes expectedHeight is -1, so the first picture counts as an index change and
  // builds the conversion.
  currentResolution = -1;
  JNI_PART_LOG("RgbDecode RgbDecode() init\n");

  // FFmpeg 4 needed avcodec_register_all() here; since FFmpeg 5 codecs are registered statically.
  packet = av_packet_alloc();
  if (packet == nullptr) {
    JNI_PART_LOG("Fn:%s av_packet_alloc Failed!\n", kFn);
    return;
  }

  codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) {
    JNI_PART_LOG("Fn:%s Codec not found!\n", kFn);
    return;
  }
  parser = av_parser_init(codec->id);
  if (parser == nullptr) {
    JNI_PART_LOG("Fn:%s parser not found!\n", kFn);
    return;
  }
  codecContext = avcodec_alloc_context3(codec);
  if (codecContext == nullptr) {
    JNI_PART_LOG("Fn:%s Could not allocate video codec context!\n", kFn);
    return;
  }

  int ret = avcodec_open2(codecContext, codec, nullptr);
  if (ret < 0) {
    JNI_PART_LOG("Fn:%s Could not open codec!\n", kFn);
    char text[64] = {0};
    av_strerror(ret, text, sizeof(text));
    JNI_PART_LOG("avcodec_open2 \"%s\" error[code:%d text:\"%s\"]", codec->name, ret, text);
    // The library runs inside the application's process: a decoder that cannot
    // open leaves H.264 blocks undecoded (like the other set-up failures)
    // instead of ending the process.
    avcodec_free_context(&codecContext);
    return;
  }

  picture = av_frame_alloc();
  if (picture == nullptr) {
    JNI_PART_LOG("Fn:%s Could not allocate video frame!\n", kFn);
    return;
  }
}

RgbDecode::~RgbDecode() {
  av_frame_free(&bandedPicture);
  releaseConversion();
  if (parser != nullptr) av_parser_close(parser);
  avcodec_free_context(&codecContext);
  av_frame_free(&picture);
  av_packet_free(&packet);
}

int RgbDecode::expectedHeight(int rgbResolution) {
  return wire::isColourResolution(rgbResolution) ? wire::kColourResolutions[rgbResolution].sensor.height : -1;
}

int RgbDecode::DecodeRGB(unsigned char* data, unsigned long length, unsigned char* out, int rgbResolution,
                         size_t outCapacity, int firstColumn, int columns) {
  // A failed set-up leaves the decoder unusable; blocks are then ignored.
  if (data == nullptr || out == nullptr || length == 0 || parser == nullptr || codecContext == nullptr ||
      picture == nullptr || packet == nullptr) {
    return 0;
  }
  // The buffer first gets the picture a sink got last, as if it had been written there.
  materialise(out);
  wantedFirstColumn = firstColumn;
  wantedColumns = columns;
  feed(data, length, out, rgbResolution, outCapacity);
  return 0;
}

bool RgbDecode::DecodeBands(unsigned char* data, unsigned long length, unsigned char* out, int rgbResolution,
                            size_t outCapacity, int width, int height, BandSink sink, void* context) {
  if (data == nullptr || out == nullptr || length == 0 || parser == nullptr || codecContext == nullptr ||
      picture == nullptr || packet == nullptr || sink == nullptr) {
    materialise(out);
    return false;
  }
  wantedFirstColumn = 0;
  wantedColumns = 0;
  bandSink = sink;
  bandContext = context;
  bandWidth = width;
  bandHeight = height;
  lastToSink = false;
  picturesDecoded = 0;
  feed(data, length, out, rgbResolution, outCapacity);
  bandSink = nullptr;
  bandContext = nullptr;
  if (picturesDecoded > 0) return lastToSink;
  // No picture: the last one again, from where it went.
  if (bandedPicture != nullptr && bandedResolution == rgbResolution && bandable(bandedPicture)) {
    bandSink = sink;
    bandContext = context;
    convertBands(bandedPicture);
    bandSink = nullptr;
    bandContext = nullptr;
    return true;
  }
  materialise(out);
  return false;
}

void RgbDecode::feed(unsigned char* data, unsigned long length, unsigned char* out, int rgbResolution,
                     size_t outCapacity) {
  paddedInput.resize(length + AV_INPUT_BUFFER_PADDING_SIZE);
  std::memcpy(paddedInput.data(), data, length);
  std::memset(paddedInput.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);

  const uint8_t* cursor = paddedInput.data();
  unsigned long remaining = length;
  while (remaining > 0) {
    const int chunk =
        static_cast<int>(std::min<unsigned long>(remaining, INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE));
    int used = av_parser_parse2(parser, codecContext, &packet->data, &packet->size, cursor, chunk,
                                AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0) {
      JNI_PART_LOG("Error while parsing\n");
      break;
    }
    cursor += used;
    remaining -= static_cast<unsigned long>(used);
    if (packet->size > 0) decode(codecContext, picture, packet, out, rgbResolution, outCapacity);
  }
}

void RgbDecode::decode(AVCodecContext* context, AVFrame* frame, AVPacket* pkt, unsigned char* out,
                       int rgbResolution, size_t outCapacity) {
  if (avcodec_send_packet(context, pkt) < 0) {
    JNI_PART_LOG("Error sending a packet for decoding\n");
    return;
  }
  for (;;) {
    int ret = avcodec_receive_frame(context, frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (ret < 0) {
      JNI_PART_LOG("Error during decoding\n");
      return;
    }
    if (frame->height != expectedHeight(rgbResolution)) {
      JNI_PART_LOG("rgb frame index and rgb data len not match rgbResolution %d RgbTypeID %d  ",
                   rgbResolution, frame->height);
      return;
    }
    // The stream, not the index, decides the width: bound the packed picture by the buffer.
    const size_t rgbBytes = static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height) * 3u;
    if (frame->width <= 0 || rgbBytes > outCapacity) {
      JNI_PART_LOG("rgb frame %dx%d does not fit the colour buffer of %zu bytes\n", frame->width,
                   frame->height, outCapacity);
      return;
    }
    ++picturesDecoded;
    if (bandSink != nullptr && bandable(frame)) {
      // Kept (a reference) in case the next blocks bring no picture or the buffer is read instead.
      if (bandedPicture == nullptr) bandedPicture = av_frame_alloc();
      if (bandedPicture != nullptr) {
        av_frame_unref(bandedPicture);
        if (av_frame_ref(bandedPicture, frame) == 0) {
          bandedResolution = rgbResolution;
          convertBands(bandedPicture);
          lastToSink = true;
          continue;
        }
      }
    }
    materialise(out);
    ToBGR24(frame, out, rgbResolution);
    lastToSink = false;
  }
}

bool RgbDecode::bandable(const AVFrame* pic) const {
  return pic->width == bandWidth && pic->height == bandHeight && columnsToConvert(pic, 0, 0).direct;
}

void RgbDecode::convertBands(const AVFrame* pic) {
  // The conversion of all columns, built as ToBGR24 builds it (and kept for it).
  const ColumnSpan span{0, pic->width, true};
  if (bandedResolution != currentResolution || pic->width != convertWidth || pic->height != convertHeight ||
      pic->format != convertFormat || span.first != convertFirstColumn || span.count != convertColumns ||
      span.direct != convertDirect || convertContext == nullptr) {
    if (bandedResolution != currentResolution) JNI_PART_LOG("rgbResolution has changed,need reint");
    releaseConversion();
    currentResolution = bandedResolution;
    convertWidth = pic->width;
    convertHeight = pic->height;
    convertFormat = pic->format;
    convertFirstColumn = 0;
    convertColumns = pic->width;
    convertDirect = true;
    convertContext =
        sws_getContext(pic->width, pic->height, static_cast<AVPixelFormat>(pic->format), pic->width,
                       pic->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (convertContext == nullptr) {
      std::fputs("RgbDecode error3", stdout);
      std::fflush(stdout);
      return;
    }
  }
  const size_t stride = static_cast<size_t>(pic->width) * 3u;
  bandRows.resize(stride * kBandRows);
  const bool wide = Yuv420ToRgb::available();
  for (int y0 = 0; y0 < pic->height; y0 += kBandRows) {
    const int rows = std::min(kBandRows, pic->height - y0);
    // A band starts on an even row: its chroma rows are the picture's from y0 / 2 on.
    const uint8_t* const src[4] = {pic->data[0] + static_cast<ptrdiff_t>(y0) * pic->linesize[0],
                                   pic->data[1] + static_cast<ptrdiff_t>(y0 / 2) * pic->linesize[1],
                                   pic->data[2] + static_cast<ptrdiff_t>(y0 / 2) * pic->linesize[2], nullptr};
    if (wide) {
      Yuv420ToRgb::convert(src[0], static_cast<size_t>(pic->linesize[0]), src[1],
                           static_cast<size_t>(pic->linesize[1]), src[2],
                           static_cast<size_t>(pic->linesize[2]), pic->width, rows, bandRows.data(), stride);
    } else {
      uint8_t* const dst[4] = {bandRows.data(), nullptr, nullptr, nullptr};
      const int dstStride[4] = {static_cast<int>(stride), 0, 0, 0};
      sws_scale(convertContext, src, pic->linesize, 0, rows, dst, dstStride);
    }
    bandSink(bandContext, bandRows.data(), stride, y0, rows);
  }
}

void RgbDecode::materialise(unsigned char* out) {
  if (bandedPicture == nullptr || bandedPicture->data[0] == nullptr || out == nullptr) return;
  const int first = wantedFirstColumn, columns = wantedColumns;
  wantedFirstColumn = 0;
  wantedColumns = 0;
  ToBGR24(bandedPicture, out, bandedResolution);
  wantedFirstColumn = first;
  wantedColumns = columns;
  av_frame_unref(bandedPicture);
}

void RgbDecode::releaseConversion() {
  av_freep(&convertBuffer);
  av_frame_free(&convertPicture);
  sws_freeContext(convertContext);
  convertContext = nullptr;
  convertBytes = 0;
  convertWidth = 0;
  convertHeight = 0;
  convertFormat = -1;
  convertFirstColumn = 0;
  convertColumns = 0;
  convertDirect = false;
}

void RgbDecode::ToBGR24(AVFrame* pic, unsigned char* out, int rgbResolution) {
  if (pic == nullptr) {
    releaseConversion();
    currentResolution = -1;
    return;
  }

  const ColumnSpan span = columnsToConvert(pic, wantedFirstColumn, wantedColumns);
  const bool indexChanged = rgbResolution != currentResolution;
  const bool geometryChanged = pic->width != convertWidth || pic->height != convertHeight ||
                               pic->format != convertFormat || span.first != convertFirstColumn ||
                               span.count != convertColumns || span.direct != convertDirect;
  if (indexChanged || geometryChanged) {
    if (indexChanged) JNI_PART_LOG("rgbResolution has changed,need reint");
    releaseConversion();
    currentResolution = rgbResolution;
    convertWidth = pic->width;
    convertHeight = pic->height;
    convertFormat = pic->format;
    convertFirstColumn = span.first;
    convertColumns = span.count;
    convertDirect = span.direct;
    if (!span.direct && !allocateConversionPicture(pic->width, pic->height)) return;
    convertContext =
        sws_getContext(span.count, pic->height, static_cast<AVPixelFormat>(pic->format), span.count,
                       pic->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (convertContext == nullptr) {
      std::fputs("RgbDecode error3", stdout);
      std::fflush(stdout);
    }
  }
  // No conversion could be built for this picture: leave `out` as it is.
  if (convertContext == nullptr) return;

  if (convertDirect) {
    // The source planes from the first column on (4:2:0: half as many chroma columns).
    const uint8_t* const src[4] = {pic->data[0] + convertFirstColumn, pic->data[1] + convertFirstColumn / 2,
                                   pic->data[2] + convertFirstColumn / 2, nullptr};
    uint8_t* const dst[4] = {out + static_cast<size_t>(convertFirstColumn) * 3u, nullptr, nullptr, nullptr};
    const int dstStride[4] = {pic->width * 3, 0, 0, 0};
    if (Yuv420ToRgb::available()) {
      Yuv420ToRgb::convert(src[0], static_cast<size_t>(pic->linesize[0]), src[1],
                           static_cast<size_t>(pic->linesize[1]), src[2],
                           static_cast<size_t>(pic->linesize[2]), convertColumns, pic->height, dst[0],
                           static_cast<size_t>(dstStride[0]));
    } else {
      sws_scale(convertContext, src, pic->linesize, 0, pic->height, dst, dstStride);
    }
    return;
  }
  if (convertBuffer == nullptr) return;
  sws_scale(convertContext, pic->data, pic->linesize, 0, pic->height, convertPicture->data,
            convertPicture->linesize);
  std::memcpy(out, convertBuffer, static_cast<size_t>(convertBytes));
}

bool RgbDecode::allocateConversionPicture(int width, int height) {
  convertPicture = av_frame_alloc();
  int bytes = av_image_get_buffer_size(AV_PIX_FMT_RGB24, width, height, 1);
  // Zeroed, with room after the last row: at widths other than whole steps
  // the x86-64 converter leaves a row's last pixels unwritten or writes up to
  // 15 pixels past its end.
  constexpr size_t kConverterOverrun = 64;
  if (convertPicture != nullptr && bytes > 0) {
    convertBuffer = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(bytes) + kConverterOverrun));
  }
  if (convertBuffer == nullptr) {
    JNI_PART_LOG("Fn:%s Could not allocate the conversion picture!\n", kFn);
    releaseConversion();
    return false;
  }
  convertBytes = bytes;
  av_image_fill_arrays(convertPicture->data, convertPicture->linesize, convertBuffer, AV_PIX_FMT_RGB24, width,
                       height, 1);
  return true;
}

}  // namespace tarnel
