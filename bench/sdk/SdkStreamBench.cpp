// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// CPU per frame of the SDK's pull streaming (waitForFrames) against its listener and the engine's native
// listener.
//
// Usage: sdk_stream_bench [frames per run, default 300] [frame period ms, default 10] [rounds, default 3]
// Each round runs the three styles one after the other on a fresh virtual
// camera (V4L2 mode, work mode 1, default mapping) and takes the process's
// CPU time over the frames received; the median round of each style is shown.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "preview/FrameListener.h"
#include "preview/UVCPreview.h"
#include "sdk/DeviceImpl.h"
#include "tarnel/tarnel.hpp"

namespace {

using namespace tarnel;
using Clock = std::chrono::steady_clock;

int64_t processCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t clockNs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// CPU clock of the engine's frame callback thread, on which every listener runs.
clockid_t callbackThreadClock(Device& dev) {
  clockid_t id = CLOCK_THREAD_CPUTIME_ID;
  UVCPreview& e = dev.impl().engine();
  if (const auto t = e.workerThreadHandle(UVCPreview::kCallbackThread)) pthread_getcpuclockid(*t, &id);
  return id;
}

struct Result {
  double cpuUsPerFrame = 0;
  double deliveryUsPerFrame = 0;   // frame callback thread + the consuming thread
  double bytesCopiedPerFrame = 0;  // pixel bytes the SDK copied per frame set
  uint64_t frames = 0;
  uint64_t allocations = 0;
};

std::atomic<uint32_t> gSink{0};  // keeps the centre-pixel reads from being optimised away

// The engine's native listener: reads the centre depth pixel of the lent image.
class EngineListener : public FrameListener {
 public:
  void onFrame(const DeliveredImage* depth, const DeliveredImage*, const DeliveredImage*, int,
               uint64_t) override {
    if (depth != nullptr) {
      gSink += depth->data[(depth->width * (depth->height / 2) + depth->width / 2) * 2];
    }
    std::lock_guard<std::mutex> lock(m);
    ++count;
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  uint64_t count = 0;
};

VirtualOptions options(int periodMs) {
  VirtualOptions o;
  o.framePeriod = std::chrono::milliseconds(periodMs);
  return o;
}

uint16_t centre(const Frame& f) { return f.value16(f.width() / 2, f.height() / 2); }

size_t setBytes(const FrameSet& fs) { return fs.depth().size() + fs.ir().size() + fs.colour().size(); }

// Warm-up frames are not counted: the first start prepares the stream.
constexpr int kWarmUp = 10;

Result runEngine(int frames, int periodMs) {
  auto dev = Device::open("virtual", options(periodMs));
  // A pipeline's first start prepares the stream; the engine listener then replaces the SDK's.
  Pipeline warm(dev);
  warm.start();
  for (int i = 0; i < kWarmUp; ++i) warm.waitForFrames(std::chrono::milliseconds(5000));
  EngineListener l;
  Device::Impl& impl = dev->impl();
  impl.camera.setFrameListener(&l);
  uint64_t start;
  {
    std::unique_lock<std::mutex> lock(l.m);
    start = l.count;
  }
  const clockid_t cb = callbackThreadClock(*dev);
  const int64_t cpu0 = processCpuNs(), cb0 = clockNs(cb);
  {
    std::unique_lock<std::mutex> lock(l.m);
    l.cv.wait(lock, [&] { return l.count >= start + static_cast<uint64_t>(frames); });
  }
  const int64_t cpu1 = processCpuNs(), cb1 = clockNs(cb);
  impl.camera.setFrameListener(nullptr);
  warm.stop();
  Result r;
  r.frames = static_cast<uint64_t>(frames);
  r.cpuUsPerFrame = static_cast<double>(cpu1 - cpu0) / 1000.0 / frames;
  r.deliveryUsPerFrame = static_cast<double>(cb1 - cb0) / 1000.0 / frames;
  return r;
}

Result runListener(int frames, int periodMs) {
  auto dev = Device::open("virtual", options(periodMs));
  Pipeline p(dev);
  std::mutex m;
  std::condition_variable cv;
  uint64_t count = 0;
  size_t bytes = 0;
  int64_t cpu0 = 0, cb0 = 0;
  p.start(StreamConfig(), [&](const FrameSet& fs) {
    gSink += centre(fs.depth());
    std::lock_guard<std::mutex> lock(m);
    if (++count == kWarmUp) {
      cpu0 = processCpuNs();
      cb0 = clockNs(CLOCK_THREAD_CPUTIME_ID);  // this is the frame callback thread
    }
    if (count > kWarmUp) bytes += setBytes(fs);
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return count >= static_cast<uint64_t>(kWarmUp + frames); });
  }
  const int64_t cpu1 = processCpuNs(), cb1 = clockNs(callbackThreadClock(*dev));
  Result r;
  r.frames = static_cast<uint64_t>(frames);
  r.cpuUsPerFrame = static_cast<double>(cpu1 - cpu0) / 1000.0 / frames;
  r.bytesCopiedPerFrame = static_cast<double>(bytes) / frames;
  r.deliveryUsPerFrame = static_cast<double>(cb1 - cb0) / 1000.0 / frames;
  r.allocations = p.stats().poolAllocations;
  p.stop();
  return r;
}

Result runPull(int frames, int periodMs) {
  auto dev = Device::open("virtual", options(periodMs));
  Pipeline p(dev);
  p.start();
  for (int i = 0; i < kWarmUp; ++i) p.waitForFrames(std::chrono::milliseconds(5000));
  const clockid_t cb = callbackThreadClock(*dev);
  const int64_t cpu0 = processCpuNs(), cb0 = clockNs(cb), me0 = clockNs(CLOCK_THREAD_CPUTIME_ID);
  size_t bytes = 0;
  for (int i = 0; i < frames; ++i) {
    const FrameSet fs = p.waitForFrames(std::chrono::milliseconds(5000));
    gSink += centre(fs.depth());
    bytes += setBytes(fs);
  }
  const int64_t cpu1 = processCpuNs(), cb1 = clockNs(cb), me1 = clockNs(CLOCK_THREAD_CPUTIME_ID);
  Result r;
  r.frames = static_cast<uint64_t>(frames);
  r.cpuUsPerFrame = static_cast<double>(cpu1 - cpu0) / 1000.0 / frames;
  r.bytesCopiedPerFrame = static_cast<double>(bytes) / frames;
  r.deliveryUsPerFrame = static_cast<double>((cb1 - cb0) + (me1 - me0)) / 1000.0 / frames;
  r.allocations = p.stats().poolAllocations;
  p.stop();
  return r;
}

Result median(std::vector<Result> v) {
  std::sort(v.begin(), v.end(),
            [](const Result& a, const Result& b) { return a.cpuUsPerFrame < b.cpuUsPerFrame; });
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
  const int period = argc > 2 ? std::atoi(argv[2]) : 10;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  setDiagnosticsToStderr(false);
  std::vector<Result> engine, listener, pull;
  runEngine(frames / 3 + 1, period);  // the process's first camera pays one-time set-up: not counted
  for (int i = 0; i < rounds; ++i) {
    engine.push_back(runEngine(frames, period));
    listener.push_back(runListener(frames, period));
    pull.push_back(runPull(frames, period));
  }
  const Result e = median(engine), l = median(listener), p = median(pull);
  std::printf(
      "SDK streaming, %d frames per run, a frame every %d ms, median of %d rounds (process CPU per frame,\n"
      "the virtual camera's own work and the engine's stages included)\n\n",
      frames, period, rounds);
  std::printf(
      "| Style | CPU per frame, whole process | CPU per frame, delivery threads | Pixel bytes copied by the "
      "SDK per frame | Pool allocations |\n");
  std::printf("|---|---|---|---|---|\n");
  std::printf("| engine FrameListener (lent images, no copy) | %.1f us | %.1f us | 0 | - |\n",
              e.cpuUsPerFrame, e.deliveryUsPerFrame);
  std::printf("| SDK listener (Pipeline::start with a callback) | %.1f us | %.1f us | %.0f | %llu |\n",
              l.cpuUsPerFrame, l.deliveryUsPerFrame, l.bytesCopiedPerFrame,
              static_cast<unsigned long long>(l.allocations));
  std::printf("| SDK pull (waitForFrames) | %.1f us | %.1f us | %.0f | %llu |\n", p.cpuUsPerFrame,
              p.deliveryUsPerFrame, p.bytesCopiedPerFrame, static_cast<unsigned long long>(p.allocations));
  const double overPush = (p.cpuUsPerFrame - l.cpuUsPerFrame) / l.cpuUsPerFrame * 100.0;
  const double overEngine = (p.cpuUsPerFrame - e.cpuUsPerFrame) / e.cpuUsPerFrame * 100.0;
  std::printf(
      "\npull over the SDK listener: %+.1f %% CPU per frame (target <= 5 %%: %s); extra pixel copies: %s\n",
      overPush, overPush <= 5.0 ? "met" : "NOT met",
      p.bytesCopiedPerFrame == l.bytesCopiedPerFrame ? "none" : "YES");
  std::printf("pull over the engine's own listener: %+.1f %% (the one copy out of the lent images)\n",
              overEngine);
  std::printf(
      "delivery threads: pull %+.1f us over the SDK listener, SDK listener %+.1f us over the engine's\n",
      p.deliveryUsPerFrame - l.deliveryUsPerFrame, l.deliveryUsPerFrame - e.deliveryUsPerFrame);
  return 0;
}
