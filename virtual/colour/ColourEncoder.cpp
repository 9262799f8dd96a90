// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Colour encoders of the device model: JPEG pictures and an H.264 stream from packed RGB.
#include "colour/ColourEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <turbojpeg.h>

namespace tarnel::virt {

std::vector<uint8_t> EncodeJpeg(const uint8_t* rgb, int width, int height, int quality) {
  std::vector<uint8_t> out;
  if (rgb == nullptr || width <= 0 || height <= 0) return out;
  tjhandle handle = tjInitCompress();
  if (handle == nullptr) return out;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // 4:2:0 like the camera's own MJPEG; TurboJPEG writes baseline unless asked for progressive.
  if (tjCompress2(handle, rgb, width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, quality, 0) == 0) {
    out.assign(jpeg, jpeg + size);
  }
  tjFree(jpeg);
  tjDestroy(handle);
  return out;
}

H264Encoder::H264Encoder(int width, int height) : width_(width), height_(height) {
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1)) return;

  // libx264 first; otherwise whatever H.264 encoder this FFmpeg build offers.
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return;

  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) return;
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 30};
  ctx->framerate = AVRational{30, 1};
  ctx->gop_size = 30;
  ctx->max_b_frames = 0;  // one access unit out per picture in, in order
  ctx->thread_count = 1;
  if (ctx->priv_data != nullptr) {
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "x264-params", "log=-1", 0);  // the encoder's statistics are of no use here
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return;
  }

  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (frame != nullptr) {
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
  }
  if (frame == nullptr || packet == nullptr || sws == nullptr || av_frame_get_buffer(frame, 0) < 0) {
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(sws);
    avcodec_free_context(&ctx);
    return;
  }
  ctx_ = ctx;
  frame_ = frame;
  packet_ = packet;
  sws_ = sws;
}

H264Encoder::~H264Encoder() {
  sws_freeContext(sws_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&ctx_);
}

bool H264Encoder::ok() const { return ctx_ != nullptr; }

std::vector<uint8_t> H264Encoder::encode(const uint8_t* rgb) {
  std::vector<uint8_t> out;
  if (!ok() || rgb == nullptr) return out;
  if (av_frame_make_writable(frame_) < 0) return out;

  const uint8_t* srcPlanes[1] = {rgb};
  const int srcStrides[1] = {width_ * 3};
  sws_scale(sws_, srcPlanes, srcStrides, 0, height_, frame_->data, frame_->linesize);
  frame_->pts = pts_++;

  if (avcodec_send_frame(ctx_, frame_) < 0) return out;
  for (;;) {
    int ret = avcodec_receive_packet(ctx_, packet_);
    if (ret < 0) break;  // EAGAIN: the access unit of this picture is complete
    out.insert(out.end(), packet_->data, packet_->data + packet_->size);
    av_packet_unref(packet_);
  }
  return out;
}

}  // namespace tarnel::virt
