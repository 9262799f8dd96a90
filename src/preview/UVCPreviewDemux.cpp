// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: the composite-frame demultiplexer and the device status record.
//
// Composite frame (little-endian, unaligned), blocks of type byte + u32 length + payload:
//   ['C' T tof[T]] '$' I imu[I]  colourType('1'|'2'|'3') R colour[R]  status[25]
// The last 4 bytes of the colour payload are not part of the image. Status
// record: ',' u16 len (22) payload[22]; payload offset 8 = u16 pulse count,
// offset 21 = work mode.
#include <sys/time.h>

#include <cstdlib>
#include <cstring>

#include "frames/FrameRecycler.h"
#include "platform/Log.h"
#include "preview/UVCPreview.h"
#include "wire/StreamGeometry.h"

namespace tarnel {

// Signed, for the count of bytes not yet walked.
constexpr int64_t kHeaderBytes = static_cast<int64_t>(wire::kBlockHeaderBytes);

// The engine's own names for the same bounds.
static_assert(UVCPreview::kStagingBytes == wire::kMaxCompositeBytes, "staging holds the largest frame");
static_assert(UVCPreview::kMaxTofBytes == wire::kMaxTofBytes, "one ToF bound");
static_assert(UVCPreview::kMaxRgbBytes == wire::kMaxColourBytes, "one colour bound");
static_assert(UVCPreview::STANDBY_WORK_MODE == wire::kStandbyWorkMode, "one standby work mode");
static_assert(sizeof(StatusRecord::deviceStatus) == wire::kStatusPayloadBytes, "status payload");

// The demultiplexer's lines carry its name in their prefix, also from its helpers.
#define DEMUX_LOGE(...)                                                                               \
  ::tarnel::logPrefixed(ANDROID_LOG_ERROR, UVC_TAG, __FILE__, __LINE__, "uvc_preview_frame_callback", \
                        __VA_ARGS__)

namespace {

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A frame from `frames` holding a copy of `bytes` bytes at `src`; null when out of memory.
uvc_frame* copyBlock(FrameRecycler& frames, const uint8_t* src, uint32_t bytes) {
  // The caller owns the returned frame until it hands it to a queue.
  uvc_frame* frame = frames.take(bytes);
  if (frame == nullptr) return nullptr;
  std::memcpy(frame->data, src, bytes);
  return frame;
}

// What both layouts stamp on their frames.
struct Stamp {
  uint32_t sequence;
  uint64_t timeStamp;
};

// The ToF block at offset 0 of a frame of n >= 1 bytes: checks its length and,
// while depth and IR are both enabled, queues a copy (*queued says whether it
// was). Returns the offset of the block after it, 0 when the frame is dropped.
uint64_t takeTofBlock(UVCPreview& engine, EngineStats& stats, const uint8_t* d, uint64_t n,
                      const Stamp& stamp, bool* queued) {
  if (n < kHeaderBytes) return 0;
  const uint32_t T = le32(d + 1);
  if (T == 0 || T > wire::kMaxTofBytes || T > n - kHeaderBytes) {
    DEMUX_LOGE("uvc_preview_frame_callback  tof data len is invalid  len %d  ", static_cast<int>(T));
    return 0;
  }
  if (engine.stream().depthFrameEnabled.load() && engine.stream().irFrameEnabled.load()) {
    uvc_frame* tof = copyBlock(engine.pipeline().mTofBlockFrames, d + kHeaderBytes, T);
    if (tof == nullptr) {
      DEMUX_LOGE("uvc_preview_frame_callback out of memory for %d ToF bytes", static_cast<int>(T));
    } else {
      tof->sequence = stamp.sequence;
      tof->timeStamp = stamp.timeStamp;
      tof->depthStatus = 1;
      tof->irStatus = 1;
      engine.addDepthIrFrame(tof);
      ++stats.tofQueued;
      *queued = true;
    }
  }
  return kHeaderBytes + static_cast<uint64_t>(T);
}

// The colour block the walk found: its offset, its payload length R and the
// bytes after its header (R of them are its payload).
struct ColourBlock {
  uint64_t at;
  uint32_t length;
  int64_t left;
};

// The one walk of both layouts, from the inertial block at `imuAt` (0 when the
// frame starts with it, right after the ToF block otherwise) to the colour
// block. The camera's two layouts come with checks and messages of their own,
// kept here as they are: before the inertial block a ToF-first frame needs
// room for its header, an inertial-first frame one byte more, and each layout
// names its failures in its own words. False when the frame is dropped.
bool walkToColourBlock(const UVCPreview& engine, const uint8_t* d, uint64_t n, uint64_t imuAt, bool tofFirst,
                       ColourBlock* out) {
  if (!engine.stream().rgbPresent.load()) {
    DEMUX_LOGE("Get rgb Frame data failed ColorDataSrc:%p ", static_cast<void*>(nullptr));
    return false;
  }
  int64_t m = static_cast<int64_t>(n - imuAt);  // bytes not yet walked
  const int64_t room = tofFirst ? m : m - 1;
  if (room < kHeaderBytes) {
    DEMUX_LOGE(tofFirst ? "uvc_preview_frame_callback  IMU data:%d  is invalid"
                        : "uvc_preview_frame_callback  imu data is invalid:%d ",
               static_cast<int>(room));
    return false;
  }
  if (d[imuAt] != wire::kImuBlockType) return false;  // only after a ToF block; no message
  const uint32_t I = le32(d + imuAt + 1);
  m -= kHeaderBytes;
  if (m < static_cast<int64_t>(I)) {
    DEMUX_LOGE(tofFirst ? "uvc_preview_frame_callback IMU len:%d is invalid totalSize:%d"
                        : "uvc_preview_frame_callback  imu data len:%d is invalid totalSize:%d",
               static_cast<int>(I), static_cast<int>(m));
    return false;
  }
  m -= I;
  if (m < kHeaderBytes) {
    DEMUX_LOGE(tofFirst ? "uvc_preview_frame_callback  RGB data type is invalid:%d"
                        : "uvc_preview_frame_callback  rgb data type is invalid totalSize:%d",
               static_cast<int>(m));
    return false;
  }
  const uint64_t colourAt = imuAt + kHeaderBytes + I;
  const uint32_t R = le32(d + colourAt + 1);
  m -= kHeaderBytes;
  if (R <= wire::kColourTrailerBytes || R > wire::kMaxColourBytes || static_cast<int64_t>(R) > m) {
    DEMUX_LOGE("uvc_preview_frame_callback  rgb data len:%d is invalid totalSize:%d", static_cast<int>(R),
               static_cast<int>(m));
    return false;
  }
  *out = ColourBlock{colourAt, R, m};
  return true;
}

// Queues a copy of the colour picture (the payload without its trailing
// bytes), sized by the block's type byte; `frametypeid` says whether the ToF
// block of the same frame was queued. False, with nothing queued, for an
// unknown type byte.
bool queueColourBlock(UVCPreview& engine, EngineStats& stats, const uint8_t* d, const ColourBlock& colour,
                      const Stamp& stamp, bool tofQueued) {
  const uint8_t type = d[colour.at];
  const int resolution = wire::colourTypeResolution(type);
  if (resolution < 0) {
    DEMUX_LOGE("RgbTypeID %d is invalid", type);
    return false;
  }
  const wire::PictureSize size = wire::kColourResolutions[resolution].sensor;
  const uint32_t pictureBytes = colour.length - wire::kColourTrailerBytes;
  uvc_frame* rgb =
      copyBlock(engine.pipeline().mColourBlockFrames, d + colour.at + kHeaderBytes, pictureBytes);
  if (rgb == nullptr) {
    DEMUX_LOGE("uvc_preview_frame_callback out of memory for %d colour bytes",
               static_cast<int>(pictureBytes));
    return true;
  }
  rgb->width = size.width;
  rgb->height = size.height;
  rgb->frametypeid = tofQueued ? 1 : 0;
  rgb->sequence = stamp.sequence;
  rgb->timeStamp = stamp.timeStamp;
  engine.addRgbFrame(rgb);
  ++stats.rgbQueued;
  return true;
}

}  // namespace

// Runs on the V4L2 capture thread or the USB library's event thread, one
// composite frame at a time. Copies what it keeps; `frame` may be reused once
// it returns.
void UVCPreview::uvc_preview_frame_callback(uvc_frame* frame, void* vptr_args) {
  auto* self = static_cast<UVCPreview*>(vptr_args);
  if (frame == nullptr || self == nullptr || !self->mRun.running.load() || frame->data == nullptr) return;
  const uint64_t n = frame->actual_bytes;
  const uint8_t* d = static_cast<const uint8_t*>(frame->data);
  if (n == 0 || n > wire::kMaxCompositeBytes) {
    LOGE("frame buffer length:%d is  error", static_cast<int>(n));
    return;
  }
  self->notifyCompositeFrame(d, n);  // recording tap (CompositeFrameListener.h)
  if (self->settings().workMode() == STANDBY_WORK_MODE) {
    if (n == wire::kStatusRecordBytes) {
      self->GetDeviceStatus(const_cast<uint8_t*>(d));
    } else {
      LOGE("frame buffer length:%d is invalid in STANDBY_WORK_MODE ", static_cast<int>(n));
    }
    return;
  }

  timeval tv{};
  gettimeofday(&tv, nullptr);
  const Stamp stamp{self->mStatus.frameCounter.load(),
                    static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000};

  const bool tofFirst = d[0] == wire::kTofBlockType;
  bool tofQueued = false;
  uint64_t imuAt = 0;
  if (tofFirst) {
    imuAt = takeTofBlock(*self, self->mStats, d, n, stamp, &tofQueued);
    if (imuAt == 0) return;
  } else if (d[0] != wire::kImuBlockType) {
    LOGE("uvc_preview_frame_callback type id  is invalid  %d  ", d[0]);
    return;
  }
  ColourBlock colour{};
  if (!walkToColourBlock(*self, d, n, imuAt, tofFirst, &colour)) return;
  if (!queueColourBlock(*self, self->mStats, d, colour, stamp, tofQueued)) return;

  // The status record follows the colour payload; the sequence advances with
  // every frame that has room for one, valid or not.
  if (colour.left - static_cast<int64_t>(colour.length) >= static_cast<int64_t>(wire::kStatusRecordBytes)) {
    self->GetDeviceStatus(const_cast<uint8_t*>(d + colour.at + kHeaderBytes + colour.length));
    self->mStatus.frameCounter.fetch_add(1);
  } else {
    LOGE("uvc_preview_frame_callback  device info len is invalid ");
  }
}

int UVCPreview::GetDeviceStatus(unsigned char* record) {
  if (record == nullptr) return 0;
  if (record[0] != wire::kStatusRecordType) {
    LOGE("depthInfoTypeId:%d is invalid", record[0]);
    return 0;
  }
  const int len = record[1] | record[2] << 8;
  if (len != static_cast<int>(wire::kStatusPayloadBytes)) {
    LOGE("depthInfoLen:%d is invalid", len);
    return 0;
  }
  std::lock_guard<std::mutex> lock(mStatus.mDeviceStatusMutex);
  std::memcpy(mStatus.deviceStatus, record + wire::kStatusHeaderBytes, sizeof mStatus.deviceStatus);
  return 0;
}

void UVCPreview::copyDeviceStatus(uint8_t out[22]) const {
  std::lock_guard<std::mutex> lock(mStatus.mDeviceStatusMutex);
  std::memcpy(out, mStatus.deviceStatus, sizeof mStatus.deviceStatus);
}

uint16_t UVCPreview::deviceStatusPulseCount() const {
  std::lock_guard<std::mutex> lock(mStatus.mDeviceStatusMutex);
  const uint8_t* p = mStatus.deviceStatus + wire::kStatusPulseCountOffset;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint8_t UVCPreview::deviceStatusWorkMode() const {
  std::lock_guard<std::mutex> lock(mStatus.mDeviceStatusMutex);
  return mStatus.deviceStatus[wire::kStatusWorkModeOffset];
}

}  // namespace tarnel
