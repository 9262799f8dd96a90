// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// End-to-end tests of native delivery on the virtual camera: scene content and alignment, mirrors,
// unregistration, and record then play delivering the same frames byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "CameraSession.h"
#include "FrameCollector.h"
#include "RecordingTap.h"

namespace tarnel::tools {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 10s;  // bound for a stalled pipeline; frames come every 25 ms

SessionOptions virtualOptions(const std::string& device = "virtual") {
  SessionOptions o;
  o.device = device;
  o.framePeriod = 25ms;
  return o;
}

// Streams until `frames` frames were delivered to `collector`; false with a message otherwise.
::testing::AssertionResult streamFrames(CameraSession& s, const SessionOptions& o, FrameCollector& collector,
                                        uint64_t frames) {
  std::string error;
  if (!s.open(o, &error)) return ::testing::AssertionFailure() << error;
  s.camera().setFrameListener(&collector);
  if (!s.start(&error)) return ::testing::AssertionFailure() << error;
  if (!collector.waitFrames(frames, kWait)) {
    return ::testing::AssertionFailure() << "only " << collector.frames() << " frames delivered";
  }
  s.stop();
  return ::testing::AssertionSuccess();
}

uint16_t depthAt(const CollectedImage& d, int x, int y) {
  uint16_t v;
  std::memcpy(&v, d.data.data() + 2 * (static_cast<size_t>(y) * d.width + x), 2);
  return v;
}

TEST(NativeDeliveryTest, ListenerSeesTheSceneWithDepthAlignedToColour) {
  CameraSession s;
  FrameCollector c;
  ASSERT_TRUE(streamFrames(s, virtualOptions(), c, 3));
  const CollectedFrame f = c.last();
  ASSERT_TRUE(f.depth.present() && f.ir.present() && f.colour.present());
  // Default mapping: depth and IR registered onto the portrait colour picture.
  EXPECT_EQ(std::vector<int>({f.depth.width, f.depth.height, f.depth.bytesPerPixel}),
            std::vector<int>({480, 640, 2}));
  EXPECT_EQ(std::vector<int>({f.ir.width, f.ir.height, f.ir.bytesPerPixel}), std::vector<int>({480, 640, 2}));
  EXPECT_EQ(std::vector<int>({f.colour.width, f.colour.height, f.colour.bytesPerPixel}),
            std::vector<int>({480, 640, 3}));
  EXPECT_GE(f.index, 2);

  // Each surface of the scene has its own colour and its own depth: red box
  // (z 1200..1600), green sphere (1450..2150), blue-grey wall squares (2500).
  // Pixels of a colour must see that surface's depth where depth is valid.
  struct Surface {
    const char* name;
    bool (*is)(int r, int g, int b);
    uint16_t lo, hi;
  };
  const Surface surfaces[] = {
      {"box", [](int r, int g, int b) { return r > g + 60 && r > b + 60; }, 1150, 1650},
      {"sphere", [](int r, int g, int b) { return g > r + 40 && g > b + 20; }, 1400, 2200},
      {"wall", [](int r, int g, int b) { return b > r + 25 && b > g + 5; }, 2400, 2600},
  };
  for (const Surface& sf : surfaces) {
    SCOPED_TRACE(sf.name);
    int pixels = 0, valid = 0, inside = 0;
    for (int y = 0; y < 640; ++y) {
      for (int x = 0; x < 480; ++x) {
        const uint8_t* p = f.colour.data.data() + 3 * (static_cast<size_t>(y) * 480 + x);
        if (!sf.is(p[0], p[1], p[2])) continue;
        ++pixels;
        const uint16_t d = depthAt(f.depth, x, y);
        if (d == 0) continue;
        ++valid;
        if (d >= sf.lo && d <= sf.hi) ++inside;
      }
    }
    EXPECT_GT(pixels, 480 * 640 / 50) << "the surface covers at least 2 % of the picture";
    EXPECT_GT(valid, pixels / 2);
    EXPECT_GE(inside, valid * 9 / 10) << inside << " of " << valid << " in " << sf.lo << ".." << sf.hi;
  }
  // IR sees the same room: most pixels lit.
  int lit = 0;
  for (int i = 0; i < 480 * 640; ++i) lit += depthAt(f.ir, i % 480, i / 480) > 0;
  EXPECT_GT(lit, 480 * 640 / 2);
}

TEST(NativeDeliveryTest, MirrorsApplyToEveryPart) {
  CameraSession plain;
  FrameCollector c0;
  ASSERT_TRUE(streamFrames(plain, virtualOptions(), c0, 2));
  const CollectedFrame f0 = c0.last();
  struct Case {
    int mirror;
    bool flipX, flipY;
  };
  for (const Case& m : {Case{1, true, false}, Case{2, false, true}, Case{3, true, true}}) {
    SCOPED_TRACE("mirror " + std::to_string(m.mirror));
    SessionOptions o = virtualOptions();
    o.settings.mirror = m.mirror;
    CameraSession s;
    FrameCollector c;
    ASSERT_TRUE(streamFrames(s, o, c, 2));
    const CollectedFrame f = c.last();
    for (const auto& [a, b] : {std::pair<const CollectedImage*, const CollectedImage*>{&f0.depth, &f.depth},
                               {&f0.ir, &f.ir},
                               {&f0.colour, &f.colour}}) {
      ASSERT_EQ(a->data.size(), b->data.size());
      const size_t bpp = static_cast<size_t>(a->bytesPerPixel);
      size_t differ = 0;
      for (int y = 0; y < a->height; ++y) {
        for (int x = 0; x < a->width; ++x) {
          const int mx = m.flipX ? a->width - 1 - x : x, my = m.flipY ? a->height - 1 - y : y;
          differ += std::memcmp(a->data.data() + (static_cast<size_t>(y) * a->width + x) * bpp,
                                b->data.data() + (static_cast<size_t>(my) * a->width + mx) * bpp, bpp) != 0;
        }
      }
      EXPECT_EQ(differ, 0u) << "part of " << a->width << "x" << a->height << "x" << bpp;
    }
  }
}

TEST(NativeDeliveryTest, AnUnregisteredListenerIsNotCalledAgain) {
  CameraSession s;
  FrameCollector c;
  std::string error;
  ASSERT_TRUE(s.open(virtualOptions(), &error)) << error;
  EXPECT_EQ(s.camera().setFrameListener(&c), 0);
  ASSERT_TRUE(s.start(&error)) << error;
  ASSERT_TRUE(c.waitFrames(2, kWait));
  s.camera().setFrameListener(nullptr);
  const uint64_t seen = c.frames();
  // The pipeline goes on delivering (to nobody): wait for more deliveries.
  const uint64_t taken = s.engine()->stats().callbackTaken.load();
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (s.engine()->stats().callbackTaken.load() < taken + 4 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(s.engine()->stats().callbackTaken.load(), taken + 4);
  EXPECT_EQ(c.frames(), seen);
  s.stop();
  UVCCamera unconnected;
  EXPECT_EQ(unconnected.setFrameListener(&c), 1);
  EXPECT_EQ(unconnected.setCompositeFrameListener(nullptr), 1);
}

class TempFile {
 public:
  TempFile()
      : path_(std::filesystem::temp_directory_path() /
              ("tarnel-rec-" + std::to_string(::getpid()) + ".tnlrec")) {}
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    std::filesystem::remove(virt::Recording::indexPath(path_), ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Records `frames` composite frames (the sphere moving) while the pipeline
// delivers them, then plays the recording: every live frame comes back with
// the same index and the same bytes.
TEST(NativeDeliveryTest, RecordThenPlayDeliversTheSameFramesByteForByte) {
  for (const std::string device : {"virtual", "virtual-usb"}) {
    SCOPED_TRACE(device);
    constexpr uint64_t kFrames = 20;
    TempFile file;
    std::map<int, FrameDigest> live, replay;
    {
      SessionOptions o = virtualOptions(device);
      o.motion = true;
      CameraSession s;
      FrameCollector c(FrameCollector::Options{true, false, 0});
      RecordingTap tap(kFrames);
      std::string error;
      ASSERT_TRUE(s.open(o, &error)) << error;
      s.camera().setFrameListener(&c);
      s.camera().setCompositeFrameListener(&tap);
      ASSERT_TRUE(s.start(&error)) << error;
      ASSERT_TRUE(tap.begin(file.path(), s.snapshot(), &error)) << error;
      const auto until = std::chrono::steady_clock::now() + kWait;
      while (c.maxIndex() < static_cast<int>(kFrames) - 1 && std::chrono::steady_clock::now() < until) {
        c.waitFrames(c.frames() + 1, 100ms);
      }
      s.stop();
      ASSERT_TRUE(tap.finish(&error)) << error;
      EXPECT_EQ(tap.frames(), kFrames);
      live = c.digests();
    }
    {
      SessionOptions o;
      o.playFile = file.path();
      o.framePeriod = 25ms;
      CameraSession s;
      FrameCollector c(FrameCollector::Options{true, false, 0});
      std::string error;
      ASSERT_TRUE(s.open(o, &error)) << error;
      EXPECT_EQ(s.usbMode(), device == "virtual-usb");
      s.camera().setFrameListener(&c);
      // Lockstep: each frame once the previous one was delivered, so a slow
      // pipeline (sanitizer builds) drops none of them.
      s.playback()->setGate([&c](uint64_t played) { return c.frames() >= played; });
      ASSERT_TRUE(s.start(&error)) << error;
      const auto until = std::chrono::steady_clock::now() + kWait;
      while (c.maxIndex() < static_cast<int>(kFrames) - 1 && std::chrono::steady_clock::now() < until) {
        c.waitFrames(c.frames() + 1, 100ms);
      }
      s.stop();
      EXPECT_TRUE(s.playback()->finished());
      EXPECT_EQ(c.frames(), kFrames) << "every recorded frame delivered in playback";
      replay = c.digests();
      // The device reads were answered from the recording.
      char sn[65] = {};
      s.camera().getSn(sn);
      EXPECT_STREQ(sn, "TNL2604120137");
    }
    // Live frames beyond the recording do not count.
    for (auto it = live.begin(); it != live.end();)
      it = it->first >= static_cast<int>(kFrames) ? live.erase(it) : std::next(it);
    // A live pipeline that falls behind (sanitizer builds) drops frames;
    // every frame it delivered comes back the same in playback.
    EXPECT_GE(live.size(), 3u) << "frames the live pipeline delivered";
    std::set<uint64_t> distinctDepth;
    for (const auto& [index, d] : live) {
      ASSERT_TRUE(replay.count(index)) << "frame " << index << " not delivered in playback";
      distinctDepth.insert(d.depth);
      EXPECT_TRUE(replay[index] == d) << "frame " << index << " differs";
      EXPECT_NE(d.depth, 0u);
      EXPECT_NE(d.colour, 0u);
    }
    EXPECT_GE(distinctDepth.size(), 2u) << "the scene moved while recording";
  }
}

}  // namespace
}  // namespace tarnel::tools
