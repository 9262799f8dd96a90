// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Shared pieces of the reliability tests: camera rig on the virtual camera, watchdog, frame books, resident
// memory.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "VirtualEngine.h"
#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "preview/UVCPreview.h"

namespace tarnel::test {

enum class Transport { V4l2, Uvc };
inline const char* transportName(Transport t) { return t == Transport::V4l2 ? "V4l2" : "Uvc"; }

// Fails the test binary (abort, with a line saying what hung) when it is not
// disarmed within `limit`: a deadlock or a stopPreview that never returns
// must end the run, not stall it.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds limit) : what_(std::move(what)) {
    thread_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cond_.wait_for(lock, limit, [this] { return done_; })) {
        std::fprintf(stderr, "watchdog: %s did not finish within %lld s (deadlock or hang)\n", what_.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cond_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool done_ = false;
  std::thread thread_;
};

// Runs `op` on a thread of its own and reports whether it returned within
// `limit`; a call that does not is left running (the watchdog of the test
// ends the process if it never does).
inline bool returnsWithin(std::chrono::milliseconds limit, const std::function<void()>& op) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([op, done] {
    op();
    *done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!*done && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (*done) {
    t.join();
    return true;
  }
  t.detach();
  return false;
}

// Polls `cond` for at most `limit`; a bound for a broken build, not a timing check.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

// Resident set size of this process in KiB (Linux /proc/self/statm).
inline long residentKiB() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long size = 0, resident = 0;
  const int n = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

inline virt::VirtualCameraOptions rigOptions(Transport t, std::chrono::microseconds framePeriod) {
  virt::VirtualCameraOptions o;
  o.framePeriod = framePeriod;
  o.hidReadWait = std::chrono::milliseconds(200);
  if (t == Transport::Uvc) {
    o.videoNode = false;
    o.hidrawNode = false;
  }
  return o;
}

// Connects the rig's camera object (made with `rigOptions` and
// `VirtualEngine::connectLater`) in either transport; in V4L2 mode it also
// sets the stream size: 640x480, the size UVC mode requests from the start.
inline int connectRig(VirtualEngine& rig) {
  const int r = rig.connect();
  if (r != 0 || !rig.overVideoNode) return r;
  return rig.camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f);
}

// What went through the pipeline, from the engine's counters: produced by the
// camera, accepted by the demultiplexer and taken by each stage, delivered to
// the application.
struct FrameBooks {
  uint64_t served = 0;     // composite frames the camera sent
  uint64_t composite = 0;  // composite frames that reached their status record (frameCounter)
  uint64_t tofQueued = 0, rgbQueued = 0;
  uint64_t depthIrTaken = 0, rgbTaken = 0, rgbProcessedTaken = 0, callbackTaken = 0;
  uint64_t delivered = 0;  // onFrame calls

  static FrameBooks of(UVCPreview& e, virt::VirtualCamera& vc, uint64_t delivered) {
    FrameBooks b;
    b.served = vc.framesServed();
    b.composite = e.statusRecord().frameCounter.load();
    b.tofQueued = e.stats().tofQueued.load();
    b.rgbQueued = e.stats().rgbQueued.load();
    b.depthIrTaken = e.stats().depthIrTaken.load();
    b.rgbTaken = e.stats().rgbTaken.load();
    b.rgbProcessedTaken = e.stats().rgbProcessedTaken.load();
    b.callbackTaken = e.stats().callbackTaken.load();
    b.delivered = delivered;
    return b;
  }
  std::string str() const {
    char s[512];
    std::snprintf(s, sizeof s,
                  "served %llu, composite %llu, queued tof %llu rgb %llu, taken depth/ir %llu rgb %llu "
                  "rgb-processed %llu callback %llu, delivered %llu",
                  (unsigned long long)served, (unsigned long long)composite, (unsigned long long)tofQueued,
                  (unsigned long long)rgbQueued, (unsigned long long)depthIrTaken,
                  (unsigned long long)rgbTaken, (unsigned long long)rgbProcessedTaken,
                  (unsigned long long)callbackTaken, (unsigned long long)delivered);
    return s;
  }
};

}  // namespace tarnel::test
