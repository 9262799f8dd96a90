// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// V4L2 capture: format and buffer set-up, streaming on, and the capture thread's dequeue/requeue loop.
#include "preview/V4l2CaptureDevice.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"
#include "preview/UVCPreview.h"
#include "transport/SystemCalls.h"
#include "wire/StreamGeometry.h"

namespace tarnel {

namespace {

constexpr int kStreamWidth = wire::kStreamSize.width;
constexpr int kStreamHeight = wire::kStreamSize.height;

// The largest composite frame at a colour resolution: the ToF and IMU blocks
// and the status record as at any size, the colour block bounded by 1.5
// bytes a pixel of the sensor picture, as it is at 1920x1080.
size_t compositeBytesAt(int resolution) {
  const wire::PictureSize sensor = wire::colourResolution(resolution).sensor;
  const size_t rest = wire::kMaxCompositeBytes - wire::kMaxColourBytes;
  return std::min(wire::kMaxCompositeBytes, rest + size_t{sensor.width} * sensor.height * 3u / 2u);
}

// Staging grows in steps of this size, so that a few larger frames cost few reallocations.
constexpr size_t kStagingStep = 256u * 1024u;

// ioctl on the video node, repeated while interrupted.
int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = sys().ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

}  // namespace

V4l2CaptureDevice::V4l2CaptureDevice(UVCPreview& engine, int fd) : mEngine(engine), mFd(fd) {}

V4l2CaptureDevice::~V4l2CaptureDevice() {
  releaseBuffers();
  std::free(mStagingBuffer);
}

// Sets up the 1920x1080 MJPG format and four mapped buffers (the arguments
// are not used). Every failure is -99 after its line.
int V4l2CaptureDevice::setUp(int width, int height, int minFps, int maxFps, float bandwidth) {
  (void)width;
  (void)height;
  (void)minFps;
  (void)maxFps;
  (void)bandwidth;
  if (!checkCapabilities() || !setFormat()) return -99;

  // A second set-up replaces the buffers of the first, but never under a
  // running stream: the capture thread reads the mapped buffers.
  if (mBuffers != nullptr) {
    if (mEngine.runState().startedOnce.load()) {
      LOGE("%d buffers already streaming, set-up refused\n", mFd);
      return -99;
    }
    releaseBuffers();
  }
  if (!mapBuffers() || !queueBuffers()) return -99;
  LOGE("VIDIOC_QUERYBUF %d! \n", mBufferCount);
  return 0;
}

// A video capture device with streaming i/o.
bool V4l2CaptureDevice::checkCapabilities() {
  v4l2_capability cap{};
  if (xioctl(mFd, VIDIOC_QUERYCAP, &cap) == -1) {
    LOGE("%d is no V4L2 device, error:%d\n", mFd, errno);
    return false;
  }
  if (!(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE)) {
    LOGE("%d(%08uX) is no video capture device \n", mFd, cap.capabilities);
    return false;
  }
  if (!(cap.capabilities & V4L2_CAP_STREAMING)) {
    LOGE("%d(%08uX) does not support streaming i/o \n", mFd, cap.capabilities);
    return false;
  }
  return true;
}

// The current format turned to 1920x1080 MJPG; a refused write is only logged.
bool V4l2CaptureDevice::setFormat() {
  std::memset(&mFormat, 0, sizeof mFormat);
  mFormat.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(mFd, VIDIOC_G_FMT, &mFormat) == -1) {
    LOGE("VIDIOC_G_FMT \n");
    return false;
  }
  mFormat.fmt.pix.width = kStreamWidth;
  mFormat.fmt.pix.height = kStreamHeight;
  mFormat.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
  if (mFormat.fmt.pix.bytesperline < kStreamWidth) mFormat.fmt.pix.bytesperline = kStreamWidth;
  const uint32_t minSize = mFormat.fmt.pix.bytesperline * kStreamHeight;
  if (mFormat.fmt.pix.sizeimage < minSize) mFormat.fmt.pix.sizeimage = minSize;
  if (xioctl(mFd, VIDIOC_S_FMT, &mFormat) == -1)
    LOGE("Error : videoFd:%d Setting Pixel Format errno:%d\n", mFd, errno);
  return true;
}

// Requests the memory-mapped buffers and maps each one.
bool V4l2CaptureDevice::mapBuffers() {
  v4l2_requestbuffers req{};
  req.count = UVCPreview::kV4l2BufferCount;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (xioctl(mFd, VIDIOC_REQBUFS, &req) == -1) {
    LOGE("%d does not support memory mapping errno:%d\n", mFd, errno);
    return false;
  }
  if (req.count < static_cast<uint32_t>(UVCPreview::kV4l2BufferCount)) {
    LOGE("Insufficient buffer memory on %d\n", mFd);
    return false;
  }

  mBuffers = static_cast<Buffer*>(std::calloc(req.count, sizeof(Buffer)));
  if (mBuffers == nullptr) {
    LOGE("Out of memory\n");
    return false;
  }
  mBufferCount = req.count;
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = i;
    if (xioctl(mFd, VIDIOC_QUERYBUF, &buf) == -1) {
      LOGE("VIDIOC_QUERYBUF \n");
      return false;
    }
    mBuffers[i].length = buf.length;
    mBuffers[i].start =
        sys().mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, buf.m.offset);
    if (mBuffers[i].start == MAP_FAILED) {
      mBuffers[i].start = nullptr;
      LOGE("mmap failed req.count:%d index:%d \n", req.count, i);
      return false;
    }
  }
  return true;
}

// Hands every mapped buffer to the driver.
bool V4l2CaptureDevice::queueBuffers() {
  for (uint32_t i = 0; i < mBufferCount; ++i) {
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = i;
    if (xioctl(mFd, VIDIOC_QBUF, &buf) == -1) {
      LOGE("VIDIOC_QBUF Failed! \n");
      return false;
    }
  }
  return true;
}

// The format was fixed by setUp.
int V4l2CaptureDevice::negotiate(uvc_stream_ctrl* ctrl) {
  (void)ctrl;
  return 0;
}

void V4l2CaptureDevice::startStreaming(uvc_stream_ctrl* ctrl) {
  (void)ctrl;
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(mFd, VIDIOC_STREAMON, &type) == -1) LOGE("VIDIOC_STREAMON \n");
}

std::optional<int> V4l2CaptureDevice::startCaptureThread() {
  const int r = pthread_create(&mThread, nullptr, &V4l2CaptureDevice::captureThreadMain, this);
  mThreadStarted = r == 0;
  return r;
}

void V4l2CaptureDevice::joinCaptureThread() {
  const bool ok = mThreadStarted && pthread_join(mThread, nullptr) == 0;
  mThreadStarted = false;
  LOGE("%s", ok ? "UVCPreview::terminate read frame thread: pthread_join success"
                : "UVCPreview::terminate read frame thread: pthread_join failed");
}

// Streaming stays on until the node is closed by release.
void V4l2CaptureDevice::stopStreaming() {}

void V4l2CaptureDevice::release() {
  releaseBuffers();
  if (sys().close(mFd) < 0) LOGE("close device failed! error:%d \n", errno);
  mFd = -1;
}

void V4l2CaptureDevice::releaseBuffers() {
  if (mBuffers == nullptr) return;
  for (uint32_t i = 0; i < mBufferCount; ++i) {
    Buffer& b = mBuffers[i];
    if (b.start == nullptr || b.start == MAP_FAILED) continue;
    if (sys().munmap(b.start, b.length) < 0) LOGE("munmap Failed error:%d! \n", errno);
  }
  std::free(mBuffers);
  mBuffers = nullptr;
  mBufferCount = 0;
}

// Body of the capture thread. Does not attach to the virtual machine.
void* V4l2CaptureDevice::captureThreadMain(void* arg) {
  if (arg == nullptr) return nullptr;
  static_cast<V4l2CaptureDevice*>(arg)->captureLoop();
  return nullptr;
}

// Makes the staging buffer hold at least `bytes` (at most kStagingBytes):
// false when that memory cannot be had, the old buffer then kept.
bool V4l2CaptureDevice::growStaging(size_t bytes) {
  if (mStagingBuffer != nullptr && mStagingBytes >= bytes) return true;
  const size_t size =
      std::min(UVCPreview::kStagingBytes, (bytes + kStagingStep - 1) / kStagingStep * kStagingStep);
  auto* larger = static_cast<uint8_t*>(std::malloc(size));
  if (larger == nullptr) return false;
  std::free(mStagingBuffer);
  mStagingBuffer = larger;
  mStagingBytes = size;
  return true;
}

// Select, dequeue, copy into the staging buffer, requeue, demultiplex; until
// the engine stops or the node fails. The staging buffer starts with room for
// the largest frame at the colour resolution set now and grows when a frame
// needs more (a resolution change while streaming), up to kStagingBytes.
void V4l2CaptureDevice::captureLoop() {
  std::free(mStagingBuffer);
  mStagingBuffer = nullptr;
  mStagingBytes = 0;
  if (!growStaging(compositeBytesAt(mEngine.settings().rgbResolution()))) {
    LOGE("Out of memory\n");
    return;
  }
  while (mEngine.runState().running.load()) {
    const int ready = sys().waitReadable(mFd, 500);
    if (ready == 0) {
      LOGE("select timeout \n");
      continue;
    }
    if (ready < 0) {
      LOGE("select error:%d \n", errno);
      continue;
    }
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    if (xioctl(mFd, VIDIOC_DQBUF, &buf) == -1) {
      const int err = errno;
      LOGE("Stream Error errno = %d \n", err);
      if (err == EAGAIN) continue;
      LOGE("VIDIOC_DQBUF \n");
      break;
    }
    const uint32_t bytes = buf.bytesused;
    const bool known =
        mBuffers != nullptr && buf.index < mBufferCount && mBuffers[buf.index].start != nullptr;
    const bool fits = bytes <= UVCPreview::kStagingBytes && known && bytes <= mBuffers[buf.index].length;
    const bool staged = fits && growStaging(bytes);
    if (staged) std::memcpy(mStagingBuffer, mBuffers[buf.index].start, bytes);
    if (xioctl(mFd, VIDIOC_QBUF, &buf) == -1) LOGE("VIDIOC_QBUF \n");
    if (!fits) {
      LOGE("frame buffer length:%d is  error", static_cast<int>(bytes));
      continue;
    }
    if (!staged) {
      LOGE("Out of memory\n");
      continue;
    }
    UVCPreview::uvc_frame record{};
    record.data = mStagingBuffer;
    record.actual_bytes = bytes;
    UVCPreview::uvc_preview_frame_callback(&record, &mEngine);
  }
  std::free(mStagingBuffer);
  mStagingBuffer = nullptr;
  mStagingBytes = 0;
}

}  // namespace tarnel
