// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Thread stress: application threads start, stop, change settings and the frame callback at once while the
// virtual camera streams.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "LogCapture.h"
#include "ReliabilityRig.h"
#include "ThreadSafeJni.h"

namespace tarnel::test {
namespace {

// Cycles per application thread; TARNEL_STRESS_CYCLES raises it for a long run by hand.
int cyclesPerThread() {
  const char* v = std::getenv("TARNEL_STRESS_CYCLES");
  return v != nullptr ? std::max(1, std::atoi(v)) : 100;
}

class StressTest : public ::testing::TestWithParam<Transport> {};

// Four application threads, each a few dozen random operations drawn from
// the whole public surface a streaming application uses, against one camera.
// Every operation must return, the pipeline must go on delivering afterwards,
// and the books must balance: no frame is delivered twice or out of order,
// every delivered frame was produced, and each stage passes on at most what
// it took.
TEST_P(StressTest, ConcurrentLifecycleSettingsAndCallbackWhileStreaming) {
  const Transport transport = GetParam();
  const int cycles = cyclesPerThread();
  constexpr int kThreads = 4;
  Watchdog watchdog(std::string("stress test (") + transportName(transport) + ")", std::chrono::seconds(420));
  ThreadSafeJni& jni = ThreadSafeJni::instance();
  jni.resetBooks();
  VirtualEngine rig(VirtualEngine::connectLater, rigOptions(transport, std::chrono::microseconds(4000)));
  virt::ScopedVirtualCamera& vc = rig.vc;
  vc.model().setStatusDelay(std::chrono::milliseconds(5));
  LogCapture cap;
  UVCCamera& camera = rig.camera;
  ASSERT_EQ(connectRig(rig), 0);
  UVCPreview* e = rig.engine;
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(camera.setFrameCallback(jni.env(), jni.newCallbackGlobalRef(), 0), 0);
  ASSERT_EQ(camera.startPreview(), 0);

  std::atomic<int> opsDone{0};
  std::atomic<int> badResults{0};
  auto worker = [&](int seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    JNIEnv* env = jni.env();
    for (int i = 0; i < cycles; ++i) {
      int r = 0;
      switch (rng() % 14) {
        case 0:
        case 1:
          r = camera.startPreview();
          if (r != 0 && r != 1) ++badResults;
          break;
        case 2:
        case 3:
          r = camera.stopPreview();
          if (r != 0) ++badResults;
          break;
        case 4:
          camera.setWorkMode(1 + static_cast<int>(rng() % 2));
          break;
        case 5:
          camera.setRgbResolution(static_cast<int>(rng() % 3));
          break;
        case 6:
          camera.setDepthRange(static_cast<int>(rng() % 9));
          break;
        case 7:
          camera.setMapperEnabledDepthToRGB(rng() % 2 == 0);
          break;
        case 8:
          camera.setMapperEnabledRGBToDepth(rng() % 2 == 0);
          break;
        case 9:
          camera.setMapperEnabledRGBToIR(rng() % 2 == 0);
          break;
        case 10:
          camera.setFrameCallback(env, jni.newCallbackGlobalRef(rng() % 4 == 0), 0);
          break;
        case 11:
          camera.setFrameCallback(env, nullptr, 0);
          break;
        case 12:
          camera.setImageMirror(static_cast<int>(rng() % 4));
          break;
        case 13:
          camera.setPulseCount(rng() % 2 == 0 ? -1 : 150 + static_cast<int>(rng() % 100));
          break;
      }
      ++opsDone;
      // A few milliseconds between operations, so that frames run through
      // the stages between (and during) the changes.
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 12));
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, 1000 + t);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(opsDone.load(), kThreads * cycles);
  EXPECT_EQ(badResults.load(), 0);

  // Settled state: streaming again with a callback; frames must flow.
  camera.setWorkMode(1);
  camera.setRgbResolution(2);
  camera.setMapperEnabledDepthToRGB(false);
  camera.setMapperEnabledRGBToDepth(true);
  camera.setMapperEnabledRGBToIR(true);
  camera.setFrameCallback(jni.env(), jni.newCallbackGlobalRef(), 0);
  const int restart = camera.startPreview();
  EXPECT_TRUE(restart == 0 || restart == 1) << restart;
  const uint64_t taken = e->stats().rgbTaken.load();
  EXPECT_TRUE(eventually([&] { return e->stats().rgbTaken.load() >= taken + 5; }))
      << "frames stopped flowing";
  // Delivery goes on after the storm.
  const uint64_t delivered = jni.deliveries();
  EXPECT_TRUE(eventually([&] { return jni.deliveries() >= delivered + 3; }, std::chrono::seconds(60)))
      << "delivery stopped";
  EXPECT_EQ(camera.stopPreview(), 0);

  const FrameBooks b = FrameBooks::of(*e, vc.camera(), jni.deliveries());
  std::printf("stress %s: %d operations, %s\n", transportName(transport), kThreads * cycles, b.str().c_str());
  EXPECT_LE(b.composite, b.served);
  EXPECT_LE(b.rgbQueued, b.composite + 1);
  EXPECT_LE(b.rgbTaken, b.rgbQueued);
  EXPECT_LE(b.depthIrTaken, b.tofQueued);
  EXPECT_LE(b.rgbProcessedTaken, b.rgbTaken);
  EXPECT_LE(b.callbackTaken, b.rgbProcessedTaken);
  EXPECT_LE(b.delivered, b.callbackTaken);
  for (const ThreadSafeJni::Delivery& d : jni.deliveryLog()) ASSERT_LT(d.frameIndex, b.composite + 1);
  EXPECT_TRUE(jni.errors().empty()) << jni.errors().front();

  // Unregistering drops the last global reference the engine held.
  camera.setFrameCallback(jni.env(), nullptr, 0);
  EXPECT_EQ(jni.liveGlobalRefs(), 0);
  EXPECT_EQ(jni.attachedThreads(), 0);  // every worker detached
  EXPECT_EQ(camera.release(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, StressTest, ::testing::Values(Transport::V4l2, Transport::Uvc),
                         [](const ::testing::TestParamInfo<Transport>& i) { return transportName(i.param); });

}  // namespace
}  // namespace tarnel::test
