// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Streaming: frame sets from the engine's native listener, to a callback or a queue; loss of the camera.
#include "tarnel/Pipeline.hpp"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "preview/FrameListener.h"
#include "sdk/DeviceImpl.h"
#include "sdk/FrameBufferPool.h"
#include "tarnel/Error.hpp"

namespace tarnel {

// Threads: start, stop and the waits run on application threads; onFrame on
// the engine's frame callback thread; the watchdog on a thread of its own,
// which checks the camera while no frame comes and, when it is gone, ends the
// stream and reports the loss once. mMutex guards the queue and the flags.
struct Pipeline::Impl : public FrameListener {
  Impl(std::shared_ptr<Device> d, const PipelineOptions& o)
      : device(std::move(d)), options(o), pool(std::make_shared<sdk::FrameBufferPool>(o.queueCapacity + 4)) {}

  void onFrame(const DeliveredImage* depth, const DeliveredImage* ir, const DeliveredImage* colour,
               int frameIndex, uint64_t timeStamp) override;
  void watchdogLoop();
  void endLostStream(const std::string& why);
  void report(const Event& event);

  std::shared_ptr<Device> device;
  const PipelineOptions options;
  std::shared_ptr<sdk::FrameBufferPool> pool;

  std::mutex lifecycle;  // start and stop one at a time
  bool started = false;

  std::mutex mMutex;
  std::condition_variable mCond;
  std::deque<FrameSet> queue;
  FrameCallback callback;  // set while stopped only; read by onFrame
  bool pushMode = false;
  bool streaming = false;  // between a successful start and stop
  bool stopRequested = false;
  bool lost = false;
  bool engineStopped = false;  // the watchdog ended the stream
  std::string lostWhy;
  std::chrono::steady_clock::time_point lastFrame;
  uint64_t delivered = 0;
  uint64_t dropped = 0;

  std::mutex eventMutex;
  EventCallback eventCallback;
  std::thread watchdog;
};

// Frame callback thread. The images are lent for this call only: they are
// copied once into one pooled buffer that the frame set's frames share.
void Pipeline::Impl::onFrame(const DeliveredImage* depth, const DeliveredImage* ir,
                             const DeliveredImage* colour, int frameIndex, uint64_t timeStamp) {
  const size_t total = (depth ? depth->bytes : 0) + (ir ? ir->bytes : 0) + (colour ? colour->bytes : 0);
  std::shared_ptr<detail::FrameStorage> storage = pool->take(total);
  if (!storage) return;  // out of memory: the frame set is dropped
  const auto sequence = static_cast<uint32_t>(frameIndex);
  size_t at = 0;
  auto part = [&](const DeliveredImage* im, StreamType stream, PixelFormat format) {
    if (im == nullptr || im->data == nullptr) return Frame();
    uint8_t* dst = storage->bytes.get() + at;
    std::memcpy(dst, im->data, im->bytes);
    at += im->bytes;
    return detail::FrameAccess::make(storage, dst, stream, format, im->width, im->height, sequence,
                                     timeStamp);
  };
  Frame d = part(depth, StreamType::Depth, PixelFormat::Z16);
  Frame i = part(ir, StreamType::Ir, PixelFormat::Y16);
  Frame c = part(colour, StreamType::Colour, PixelFormat::Rgb8);
  storage.reset();
  FrameSet set(std::move(d), std::move(i), std::move(c), sequence, timeStamp);

  FrameCallback cb;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    lastFrame = std::chrono::steady_clock::now();
    ++delivered;
    if (!pushMode) {
      if (queue.size() >= options.queueCapacity) {
        queue.pop_front();
        ++dropped;
      }
      queue.push_back(std::move(set));
      mCond.notify_all();
      return;
    }
    cb = callback;
  }
  if (!cb) return;
  try {
    cb(set);
  } catch (...) {
    // A callback's exception must not reach the engine's thread.
  }
}

void Pipeline::Impl::report(const Event& event) {
  EventCallback cb;
  {
    std::lock_guard<std::mutex> lock(eventMutex);
    cb = eventCallback;
  }
  if (!cb) return;
  try {
    cb(event);
  } catch (...) {
  }
}

// Watchdog thread: the stream of a lost camera ends here, not on the
// engine's threads (stopping joins them).
void Pipeline::Impl::endLostStream(const std::string& why) {
  Device::Impl& dev = device->impl();
  dev.markLost(why);
  {
    std::lock_guard<std::mutex> lock(dev.mutex);
    dev.camera.setFrameListener(nullptr);
    dev.stopStream();
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    lost = true;
    engineStopped = true;
    lostWhy = why;
    mCond.notify_all();
  }
  report(Event{EventType::DeviceLost, "camera lost: " + why});
}

void Pipeline::Impl::watchdogLoop() {
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    mCond.wait_for(lock, options.lossCheckInterval, [this] { return stopRequested; });
    if (stopRequested) return;
    if (std::chrono::steady_clock::now() - lastFrame < options.lossCheckInterval) continue;
    lock.unlock();
    std::string why;
    if (device->impl().probeLost(&why)) {
      endLostStream(why);
      return;
    }
    lock.lock();
  }
}

Pipeline::Pipeline(std::shared_ptr<Device> device, const PipelineOptions& options) {
  if (!device) throw Error(ErrorCode::InvalidArgument, "a pipeline needs a device");
  if (options.queueCapacity == 0)
    throw Error(ErrorCode::InvalidArgument, "queue capacity must be at least 1");
  if (options.lossCheckInterval.count() <= 0) {
    throw Error(ErrorCode::InvalidArgument, "the loss check interval must be positive");
  }
  impl_ = std::make_unique<Impl>(std::move(device), options);
}

Pipeline::~Pipeline() {
  try {
    stop();
  } catch (...) {
  }
}

void Pipeline::start(const StreamConfig& config) { start(config, FrameCallback()); }

void Pipeline::start(const StreamConfig& config, FrameCallback callback) {
  Impl& p = *impl_;
  std::lock_guard<std::mutex> life(p.lifecycle);
  if (p.started) throw Error(ErrorCode::Busy, "the pipeline streams already");
  Device::Impl& dev = p.device->impl();
  {
    std::lock_guard<std::mutex> lock(dev.mutex);
    dev.claimStream(&p);
    {
      std::lock_guard<std::mutex> q(p.mMutex);
      p.queue.clear();
      p.pushMode = static_cast<bool>(callback);
      p.callback = std::move(callback);
      p.stopRequested = false;
      p.lost = false;
      p.engineStopped = false;
      p.lostWhy.clear();
      p.lastFrame = std::chrono::steady_clock::now();
      p.delivered = 0;
      p.dropped = 0;
    }
    dev.camera.setFrameListener(&p);
    try {
      dev.startStream(config);
    } catch (...) {
      dev.camera.setFrameListener(nullptr);
      if (dev.startedOnce && !dev.startFailed) dev.stopStream();
      dev.releaseStream(&p);
      throw;
    }
  }
  p.started = true;
  p.watchdog = std::thread(&Impl::watchdogLoop, &p);
  std::lock_guard<std::mutex> q(p.mMutex);
  p.streaming = true;
}

void Pipeline::stop() {
  Impl& p = *impl_;
  std::lock_guard<std::mutex> life(p.lifecycle);
  if (!p.started) return;
  {
    std::lock_guard<std::mutex> lock(p.mMutex);
    p.stopRequested = true;
    p.streaming = false;
    p.mCond.notify_all();
  }
  if (p.watchdog.joinable()) p.watchdog.join();
  Device::Impl& dev = p.device->impl();
  {
    std::lock_guard<std::mutex> lock(dev.mutex);
    bool engineStopped;
    {
      std::lock_guard<std::mutex> q(p.mMutex);
      engineStopped = p.engineStopped;
    }
    if (!engineStopped) {
      dev.camera.setFrameListener(nullptr);
      dev.stopStream();
    }
    dev.releaseStream(&p);
  }
  {
    std::lock_guard<std::mutex> lock(p.mMutex);
    p.queue.clear();
    p.callback = nullptr;
  }
  p.started = false;
}

bool Pipeline::isStreaming() const {
  std::lock_guard<std::mutex> lock(impl_->mMutex);
  return impl_->streaming && !impl_->lost;
}

bool Pipeline::tryWaitForFrames(FrameSet* out, std::chrono::milliseconds timeout) {
  Impl& p = *impl_;
  std::unique_lock<std::mutex> lock(p.mMutex);
  if (p.pushMode && p.streaming) {
    throw Error(ErrorCode::InvalidState, "the pipeline delivers its frames to its callback");
  }
  auto ready = [&p] { return !p.queue.empty() || p.lost || !p.streaming; };
  p.mCond.wait_for(lock, timeout, ready);
  if (!p.queue.empty()) {
    if (out != nullptr) *out = std::move(p.queue.front());
    p.queue.pop_front();
    return true;
  }
  if (p.lost) throw Error(ErrorCode::DeviceLost, "camera lost: " + p.lostWhy);
  if (!p.streaming) throw Error(ErrorCode::InvalidState, "the pipeline is not streaming");
  return false;
}

FrameSet Pipeline::waitForFrames(std::chrono::milliseconds timeout) {
  FrameSet set;
  if (!tryWaitForFrames(&set, timeout)) {
    throw Error(ErrorCode::Timeout, "no frames within " + std::to_string(timeout.count()) + " ms");
  }
  return set;
}

void Pipeline::setEventCallback(EventCallback callback) {
  std::lock_guard<std::mutex> lock(impl_->eventMutex);
  impl_->eventCallback = std::move(callback);
}

PipelineStats Pipeline::stats() const {
  PipelineStats s;
  {
    std::lock_guard<std::mutex> lock(impl_->mMutex);
    s.delivered = impl_->delivered;
    s.dropped = impl_->dropped;
  }
  s.poolAllocations = impl_->pool->allocations();
  return s;
}

const std::shared_ptr<Device>& Pipeline::device() const noexcept { return impl_->device; }

}  // namespace tarnel
