// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Soak: composite frames from the device model through the whole pipeline; resident memory flat, frames
// accounted for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>

#include "LogCapture.h"
#include "ReliabilityRig.h"
#include "ThreadSafeJni.h"

namespace tarnel::test {
namespace {

// Composite frames of a run; TARNEL_SOAK_FRAMES=100000 is the long run (by hand).
uint64_t soakFrames() {
  const char* v = std::getenv("TARNEL_SOAK_FRAMES");
  return v != nullptr ? std::max<uint64_t>(200, std::strtoull(v, nullptr, 10)) : 5000;
}

class SoakTest : public ::testing::TestWithParam<Transport> {};

// Streams N composite frames (moving scene, every stage on) with a callback
// registered, sampling resident memory. After warm-up (the first tenth, at
// least 500 frames: caches, decoder and conversion set-up, allocator arenas)
// memory must stay flat: the last sample may exceed the warm-up sample by at
// most 32 MiB (the allocator's arenas breathe with thread scheduling; a leak
// of one frame record per composite frame over 5,000 frames is 40 MiB of
// colour alone). The books must balance at each stage.
TEST_P(SoakTest, CompositeFramesThroughThePipelineMemoryFlat) {
  const Transport transport = GetParam();
  const uint64_t frames = soakFrames();
  Watchdog watchdog(std::string("soak (") + transportName(transport) + ")", std::chrono::seconds(3600));
  ThreadSafeJni& jni = ThreadSafeJni::instance();
  jni.resetBooks();
  VirtualEngine rig(VirtualEngine::connectLater, rigOptions(transport, std::chrono::microseconds(1000)));
  virt::ScopedVirtualCamera& vc = rig.vc;
  vc.model().setMotionEnabled(true);
  UVCCamera& camera = rig.camera;
  ASSERT_EQ(connectRig(rig), 0);
  UVCPreview* e = rig.engine;
  ASSERT_EQ(camera.setFrameCallback(jni.env(), jni.newCallbackGlobalRef(), 0), 0);
  ASSERT_EQ(camera.startPreview(), 0);

  const uint64_t warmUp = std::max<uint64_t>(500, frames / 10);
  long warmRss = -1, peakRss = 0;
  const auto t0 = std::chrono::steady_clock::now();
  uint64_t nextSample = 0;
  while (e->statusRecord().frameCounter.load() < frames) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t n = e->statusRecord().frameCounter.load();
    if (n >= warmUp && warmRss < 0) warmRss = residentKiB();
    if (n >= nextSample) {
      peakRss = std::max(peakRss, residentKiB());
      nextSample = n + frames / 20;
    }
  }
  const long endRss = residentKiB();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(camera.stopPreview(), 0);
  const FrameBooks b = FrameBooks::of(*e, vc.camera(), jni.deliveries());

  std::printf(
      "soak %s: %" PRIu64
      " composite frames in %.1f s; resident after warm-up %ld KiB, at end %ld KiB, "
      "peak %ld KiB\n  %s\n  not delivered: ignored or malformed at the demultiplexer %llu; raw colour queue "
      "(keep newest two, stop) %llu; colour stage and processed colour queue (mid-change skips, keep "
      "newest two) %llu; mapping (no depth partner) and callback queue (full) %llu; delivery %llu\n",
      transportName(transport), b.composite, seconds, warmRss, endRss, peakRss, b.str().c_str(),
      (unsigned long long)(b.served - b.composite), (unsigned long long)(b.rgbQueued - b.rgbTaken),
      (unsigned long long)(b.rgbTaken - b.rgbProcessedTaken),
      (unsigned long long)(b.rgbProcessedTaken - b.callbackTaken),
      (unsigned long long)(b.callbackTaken - b.delivered));
  EXPECT_GE(b.composite, frames);
  EXPECT_LE(b.composite, b.served);
  // Delivery is driven by colour: one colour frame per composite frame, each
  // either delivered or dropped at exactly one of the stages above.
  EXPECT_LE(b.rgbQueued, b.composite + 1);
  EXPECT_LE(b.rgbTaken, b.rgbQueued);
  EXPECT_LE(b.depthIrTaken, b.tofQueued);
  EXPECT_LE(b.rgbProcessedTaken, b.rgbTaken);
  EXPECT_LE(b.callbackTaken, b.rgbProcessedTaken);
  // A steady stream with a callback registered: every frame taken for
  // delivery is delivered (no resolution change, so no height drop).
  EXPECT_EQ(b.delivered, b.callbackTaken);
  EXPECT_TRUE(jni.errors().empty()) << jni.errors().front();
  ASSERT_GT(warmRss, 0);
  EXPECT_LE(endRss - warmRss, 32 * 1024) << "resident memory grew after warm-up";

  camera.setFrameCallback(jni.env(), nullptr, 0);
  EXPECT_EQ(camera.release(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, SoakTest, ::testing::Values(Transport::V4l2, Transport::Uvc),
                         [](const ::testing::TestParamInfo<Transport>& i) { return transportName(i.param); });

}  // namespace
}  // namespace tarnel::test
