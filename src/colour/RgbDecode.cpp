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

#include "wire/StreamGeometry.h"

namespace tarnel {
namespace {

const char kTag[] = "JNI_PART";
const char kFn[] = "RgbDecode";

}  // namespace

#define JNI_PART_LOG(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

RgbDecode::RgbDecode() {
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
                         size_t outCapacity) {
  // A failed set-up leaves the decoder unusable; blocks are then ignored.
  if (data == nullptr || out == nullptr || length == 0 || parser == nullptr || codecContext == nullptr ||
      picture == nullptr || packet == nullptr) {
    return 0;
  }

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
  return 0;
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
    ToBGR24(frame, out, rgbResolution);
  }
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
}

void RgbDecode::ToBGR24(AVFrame* pic, unsigned char* out, int rgbResolution) {
  if (pic == nullptr) {
    releaseConversion();
    currentResolution = -1;
    return;
  }

  const bool indexChanged = rgbResolution != currentResolution;
  const bool geometryChanged =
      pic->width != convertWidth || pic->height != convertHeight || pic->format != convertFormat;
  if (indexChanged || geometryChanged) {
    if (indexChanged) JNI_PART_LOG("rgbResolution has changed,need reint");
    releaseConversion();
    currentResolution = rgbResolution;
    convertWidth = pic->width;
    convertHeight = pic->height;
    convertFormat = pic->format;

    convertPicture = av_frame_alloc();
    int bytes = av_image_get_buffer_size(AV_PIX_FMT_RGB24, pic->width, pic->height, 1);
    if (convertPicture == nullptr || bytes <= 0) {
      JNI_PART_LOG("Fn:%s Could not allocate the conversion picture!\n", kFn);
      releaseConversion();
      return;
    }
    convertBuffer = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(bytes)));
    if (convertBuffer == nullptr) {
      JNI_PART_LOG("Fn:%s Could not allocate the conversion picture!\n", kFn);
      releaseConversion();
      return;
    }
    convertBytes = bytes;
    av_image_fill_arrays(convertPicture->data, convertPicture->linesize, convertBuffer, AV_PIX_FMT_RGB24,
                         pic->width, pic->height, 1);
    convertContext =
        sws_getContext(pic->width, pic->height, static_cast<AVPixelFormat>(pic->format), pic->width,
                       pic->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (convertContext == nullptr) {
      std::fputs("RgbDecode error3", stdout);
      std::fflush(stdout);
    }
  }
  // No conversion could be built for this picture: leave `out` as it is.
  if (convertContext == nullptr || convertBuffer == nullptr) return;

  sws_scale(convertContext, pic->data, pic->linesize, 0, pic->height, convertPicture->data,
            convertPicture->linesize);
  std::memcpy(out, convertBuffer, static_cast<size_t>(convertBytes));
}

}  // namespace tarnel
