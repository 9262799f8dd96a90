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
static_assert(UVCPreview::kStagingBytes == wire::kMaxCompositeBytes, "staging buffer holds the largest frame");
static_assert(UVCPreview::kMaxTofBytes == wire::kMaxTofBytes, "one ToF bound");
static_assert(UVCPreview::kMaxRgbBytes == wire::kMaxColourBytes, "one colour bound");
static_assert(UVCPreview::STANDBY_WORK_MODE == wire::kStandbyWorkMode, "one standby work mode");
static_assert(sizeof(UVCPreview::deviceStatus) == wire::kStatusPayloadBytes, "status payload");

namespace {

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A frame from `frames` holding a copy of `bytes` bytes at `src`; null when out of memory.
uvc_frame* copyBlock(FrameRecycler& frames, const uint8_t* src, uint32_t bytes) {
  uvc_frame* frame = frames.take(bytes);
  if (frame == nullptr) return nullptr;
  std::memcpy(frame->data, src, bytes);
  return frame;
}

}  // namespace

// Runs on the V4L2 capture thread or the USB library's event thread, one
// composite frame at a time. Copies what it keeps; `frame` may be reused once
// it returns.
void UVCPreview::uvc_preview_frame_callback(uvc_frame* frame, void* vptr_args) {
  auto* self = static_cast<UVCPreview*>(vptr_args);
  if (frame == nullptr || self == nullptr || !self->running.load() || frame->data == nullptr) return;
  const uint64_t n = frame->actual_bytes;
  const uint8_t* d = static_cast<const uint8_t*>(frame->data);
  if (n == 0 || n > wire::kMaxCompositeBytes) {
    LOGE("frame buffer length:%d is  error", static_cast<int>(n));
    return;
  }
  self->notifyCompositeFrame(d, n);  // recording tap (CompositeFrameListener.h)
  if (self->workMode.load() == STANDBY_WORK_MODE) {
    if (n == wire::kStatusRecordBytes) {
      self->GetDeviceStatus(const_cast<uint8_t*>(d));
    } else {
      LOGE("frame buffer length:%d is invalid in STANDBY_WORK_MODE ", static_cast<int>(n));
    }
    return;
  }

  timeval tv{};
  gettimeofday(&tv, nullptr);
  const uint64_t timeStamp = static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
  const uint32_t sequence = self->frameCounter.load();

  bool tofQueued = false;
  int64_t m = 0;          // bytes not yet walked
  uint64_t colourAt = 0;  // offset of the colour block
  uint32_t R = 0;

  if (d[0] == wire::kTofBlockType) {
    if (n < kHeaderBytes) return;
    const uint32_t T = le32(d + 1);
    if (T == 0 || T > wire::kMaxTofBytes || T > n - kHeaderBytes) {
      LOGE("uvc_preview_frame_callback  tof data len is invalid  len %d  ", static_cast<int>(T));
      return;
    }
    if (self->depthFrameEnabled.load() && self->irFrameEnabled.load()) {
      uvc_frame* tof = copyBlock(self->mTofBlockFrames, d + kHeaderBytes, T);
      if (tof == nullptr) {
        LOGE("uvc_preview_frame_callback out of memory for %d ToF bytes", static_cast<int>(T));
      } else {
        tof->sequence = sequence;
        tof->timeStamp = timeStamp;
        tof->depthStatus = 1;
        tof->irStatus = 1;
        self->addDepthIrFrame(tof);
        ++self->stats.tofQueued;
        tofQueued = true;
      }
    }
    if (!self->rgbPresent.load()) {
      LOGE("Get rgb Frame data failed ColorDataSrc:%p ", static_cast<void*>(nullptr));
      return;
    }
    m = static_cast<int64_t>(n) - kHeaderBytes - T;
    if (m < kHeaderBytes) {
      LOGE("uvc_preview_frame_callback  IMU data:%d  is invalid", static_cast<int>(m));
      return;
    }
    const uint64_t imuAt = kHeaderBytes + static_cast<uint64_t>(T);
    if (d[imuAt] != wire::kImuBlockType) return;
    const uint32_t I = le32(d + imuAt + 1);
    m -= kHeaderBytes;
    if (m < static_cast<int64_t>(I)) {
      LOGE("uvc_preview_frame_callback IMU len:%d is invalid totalSize:%d", static_cast<int>(I), static_cast<int>(m));
      return;
    }
    m -= I;
    if (m < kHeaderBytes) {
      LOGE("uvc_preview_frame_callback  RGB data type is invalid:%d", static_cast<int>(m));
      return;
    }
    colourAt = imuAt + kHeaderBytes + I;
    R = le32(d + colourAt + 1);
    m -= kHeaderBytes;
    if (R <= wire::kColourTrailerBytes || R > wire::kMaxColourBytes || static_cast<int64_t>(R) > m) {
      LOGE("uvc_preview_frame_callback  rgb data len:%d is invalid totalSize:%d", static_cast<int>(R), static_cast<int>(m));
      return;
    }
  } else if (d[0] == wire::kImuBlockType) {
    if (!self->rgbPresent.load()) {
      LOGE("Get rgb Frame data failed ColorDataSrc:%p ", static_cast<void*>(nullptr));
      return;
    }
    if (n <= kHeaderBytes) {
      LOGE("uvc_preview_frame_callback  imu data is invalid:%d ", static_cast<int>(n - 1));
      return;
    }
    const uint32_t I = le32(d + 1);
    m = static_cast<int64_t>(n) - kHeaderBytes;
    if (m < static_cast<int64_t>(I)) {
      LOGE("uvc_preview_frame_callback  imu data len:%d is invalid totalSize:%d", static_cast<int>(I), static_cast<int>(m));
      return;
    }
    m -= I;
    if (m < kHeaderBytes) {
      LOGE("uvc_preview_frame_callback  rgb data type is invalid totalSize:%d", static_cast<int>(m));
      return;
    }
    colourAt = kHeaderBytes + static_cast<uint64_t>(I);
    R = le32(d + colourAt + 1);
    m -= kHeaderBytes;
    if (R <= wire::kColourTrailerBytes || R > wire::kMaxColourBytes || static_cast<int64_t>(R) > m) {
      LOGE("uvc_preview_frame_callback  rgb data len:%d is invalid totalSize:%d", static_cast<int>(R), static_cast<int>(m));
      return;
    }
  } else {
    LOGE("uvc_preview_frame_callback type id  is invalid  %d  ", d[0]);
    return;
  }

  const uint8_t type = d[colourAt];
  const int resolution = wire::colourTypeResolution(type);
  if (resolution < 0) {
    LOGE("RgbTypeID %d is invalid", type);
    return;
  }
  const wire::PictureSize size = wire::kColourResolutions[resolution].sensor;
  const uint32_t pictureBytes = R - wire::kColourTrailerBytes;
  uvc_frame* rgb = copyBlock(self->mColourBlockFrames, d + colourAt + kHeaderBytes, pictureBytes);
  if (rgb == nullptr) {
    LOGE("uvc_preview_frame_callback out of memory for %d colour bytes", static_cast<int>(pictureBytes));
  } else {
    rgb->width = size.width;
    rgb->height = size.height;
    rgb->frametypeid = tofQueued ? 1 : 0;
    rgb->sequence = sequence;
    rgb->timeStamp = timeStamp;
    self->addRgbFrame(rgb);
    ++self->stats.rgbQueued;
  }

  if (m - static_cast<int64_t>(R) >= static_cast<int64_t>(wire::kStatusRecordBytes)) {
    self->GetDeviceStatus(const_cast<uint8_t*>(d + colourAt + kHeaderBytes + R));
    self->frameCounter.fetch_add(1);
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
  std::lock_guard<std::mutex> lock(mDeviceStatusMutex);
  std::memcpy(deviceStatus, record + wire::kStatusHeaderBytes, sizeof deviceStatus);
  return 0;
}

void UVCPreview::copyDeviceStatus(uint8_t out[22]) const {
  std::lock_guard<std::mutex> lock(mDeviceStatusMutex);
  std::memcpy(out, deviceStatus, sizeof deviceStatus);
}

uint16_t UVCPreview::deviceStatusPulseCount() const {
  std::lock_guard<std::mutex> lock(mDeviceStatusMutex);
  const uint8_t* p = deviceStatus + wire::kStatusPulseCountOffset;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint8_t UVCPreview::deviceStatusWorkMode() const {
  std::lock_guard<std::mutex> lock(mDeviceStatusMutex);
  return deviceStatus[wire::kStatusWorkModeOffset];
}

}  // namespace tarnel
