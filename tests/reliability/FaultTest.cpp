// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Faults from the camera: failing, short, stalled and vanishing transports, error and garbage answers; no
// crash, no hang.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FaultySeams.h"
#include "LogCapture.h"
#include "ReliabilityRig.h"
#include "ThreadSafeJni.h"
#include "preview/MappingStage.h"

namespace tarnel::test {
namespace {

using std::chrono::milliseconds;

struct Fault {
  const char* name;
  Transport transport;
  // When the fault strikes: while frames stream, or between stopPreview and release.
  enum When { MidStream, AfterStop, BeforeStart } when;
  std::function<void(FaultySeams&, virt::ScopedVirtualCamera&)> inject;
  std::vector<std::string> expectedLines;  // log lines that say what happened
  // Commands from application threads are left alone: on a stalled endpoint
  // they wait, as a transfer without a timeout does.
  bool skipSettings = false;
};

void failDeviceAnswers(virt::DeviceModel& m) {
  for (uint8_t id = 0; id < 32; ++id) {
    m.failGet(id, -EPIPE);
    m.failSet(id, -EPIPE);
    m.failHid(id, -EPIPE);
  }
}

void garbleDeviceAnswers(virt::DeviceModel& m) {
  m.setHidAcknowledge(true);
  for (uint8_t id = 0; id < 32; ++id) {
    m.setGarbageReplies(id, true);
    if (id % 3 == 0) m.setShortTransfer(id, 7);
  }
}

const Fault kFaults[] = {
    {"V4l2DequeueEio",
     Transport::V4l2,
     Fault::MidStream,
     [](FaultySeams&, virt::ScopedVirtualCamera& vc) { vc.camera().failIoctl(VIDIOC_DQBUF, EIO); },
     {"Stream Error errno = 5 ", "VIDIOC_DQBUF "}},
    {"V4l2DequeueEnodev",
     Transport::V4l2,
     Fault::MidStream,
     [](FaultySeams&, virt::ScopedVirtualCamera& vc) { vc.camera().failIoctl(VIDIOC_DQBUF, ENODEV); },
     {"Stream Error errno = 19 ", "VIDIOC_DQBUF "}},
    {"V4l2ShortFrames",
     Transport::V4l2,
     Fault::MidStream,
     [](FaultySeams& f, virt::ScopedVirtualCamera&) { f.shortFrames = true; },
     {"uvc_preview_frame_callback"}},
    {"V4l2StalledNode",
     Transport::V4l2,
     Fault::MidStream,
     [](FaultySeams& f, virt::ScopedVirtualCamera&) { f.stalled = true; },
     {"select timeout "}},
    {"V4l2SelectFails",
     Transport::V4l2,
     Fault::MidStream,
     [](FaultySeams& f, virt::ScopedVirtualCamera&) { f.selectError = EBADF; },
     {"select error:9 "}},
    {"V4l2DeviceGoneMidStream",
     Transport::V4l2,
     Fault::MidStream,
     [](FaultySeams& f, virt::ScopedVirtualCamera&) { f.gone = true; },
     {"Stream Error errno = 19 "}},
    {"V4l2DeviceGoneBeforeRelease",
     Transport::V4l2,
     Fault::AfterStop,
     [](FaultySeams& f, virt::ScopedVirtualCamera&) { f.gone = true; },
     {"DravikCamera ~ UVCPreview finish "}},
    {"V4l2DeviceAnswersErrors",
     Transport::V4l2,
     Fault::BeforeStart,
     [](FaultySeams&, virt::ScopedVirtualCamera& vc) { failDeviceAnswers(vc.model()); },
     {"2 Error:32"}},
    {"V4l2DeviceAnswersGarbage",
     Transport::V4l2,
     Fault::BeforeStart,
     [](FaultySeams&, virt::ScopedVirtualCamera& vc) { garbleDeviceAnswers(vc.model()); },
     {}},
    {"UvcShortFrames",
     Transport::Uvc,
     Fault::MidStream,
     [](FaultySeams& f, virt::ScopedVirtualCamera&) { f.shortFrames = true; },
     {"uvc_preview_frame_callback"}},
    {"UvcStalledStream",
     Transport::Uvc,
     Fault::MidStream,
     [](FaultySeams& f, virt::ScopedVirtualCamera&) { f.stalled = true; },
     {}},
    {"UvcDeviceGoneMidStream",
     Transport::Uvc,
     Fault::MidStream,
     [](FaultySeams& f, virt::ScopedVirtualCamera&) { f.gone = true; },
     {"SET failed:-4"}},
    {"UvcDeviceGoneBeforeRelease",
     Transport::Uvc,
     Fault::AfterStop,
     [](FaultySeams& f, virt::ScopedVirtualCamera&) { f.gone = true; },
     {"HidDebug: can't release interface 2: -4", "DravikCamera ~ UVCPreview finish "}},
    // Interrupt endpoints that stop completing transfers. The engine's own
    // threads send on them (the mapping stage's GMM gain with ToF
    // auto-exposure, the weight-matrix threads of colour auto-exposure):
    // stopPreview joins the first, release waits for the second.
    {"UvcHidEndpointStalled",
     Transport::Uvc,
     Fault::MidStream,
     [](FaultySeams& f, virt::ScopedVirtualCamera&) { f.stallHid(true); },
     {},
     true},
    {"UvcDeviceAnswersErrors",
     Transport::Uvc,
     Fault::BeforeStart,
     [](FaultySeams&, virt::ScopedVirtualCamera& vc) { failDeviceAnswers(vc.model()); },
     {"libusb_control_transfer failed, err=-9", "SET failed:-9"}},
    {"UvcDeviceAnswersGarbage",
     Transport::Uvc,
     Fault::BeforeStart,
     [](FaultySeams&, virt::ScopedVirtualCamera& vc) { garbleDeviceAnswers(vc.model()); },
     {}},
};

class FaultTest : public ::testing::TestWithParam<Fault> {};

// Start streaming (frames taken by the stages), let the fault strike, then
// stop and release: each must return (a hung call fails the test after 10 s;
// the watchdog ends the binary if it never returns), and the log must say
// what went wrong. Settings issued against the faulty device return too.
TEST_P(FaultTest, NoCrashNoHangClearLog) {
  const Fault& fault = GetParam();
  Watchdog watchdog(std::string("fault ") + fault.name, std::chrono::seconds(120));
  ThreadSafeJni& jni = ThreadSafeJni::instance();
  jni.resetBooks();
  VirtualEngine rig(VirtualEngine::connectLater,
                    rigOptions(fault.transport, std::chrono::microseconds(3000)));
  virt::ScopedVirtualCamera& vc = rig.vc;
  FaultySeams& faults = rig.makeSeams<FaultySeams>();
  faults.install();
  LogCapture cap;
  if (fault.when == Fault::BeforeStart) fault.inject(faults, vc);

  UVCCamera& camera = rig.camera;
  ASSERT_EQ(connectRig(rig), 0);
  UVCPreview* e = rig.engine;
  ASSERT_EQ(camera.setFrameCallback(jni.env(), jni.newCallbackGlobalRef(), 0), 0);
  ASSERT_EQ(camera.startPreview(), 0);
  const uint64_t taken = e->stats().rgbTaken.load();
  ASSERT_TRUE(eventually([&] { return e->stats().rgbTaken.load() >= taken + 3; }))
      << "no frames before the fault";

  if (fault.when == Fault::MidStream) {
    camera.setTofAecEnabled(true);  // the mapping stage then sends GMM gains itself
    fault.inject(faults, vc);
    // Settings while the fault is on: they may fail, they must return.
    if (!fault.skipSettings) {
      EXPECT_TRUE(returnsWithin(milliseconds(10000), [&] {
        camera.setDepthRange(4);
        camera.setGmmGain(300);
        camera.setMapperEnabledDepthToRGB(true);
      })) << "a setting hung";
    }
    std::this_thread::sleep_for(milliseconds(300));  // frames (or their absence) meet the fault
    // On a loaded machine the stream may need longer to show the fault's lines.
    eventually(
        [&] {
          for (const std::string& line : fault.expectedLines)
            if (!cap.contains(line)) return false;
          return true;
        },
        milliseconds(10000));
    std::printf("%s: %d HID transfers blocked, %d weight matrices received\n", fault.name,
                faults.blockedHidTransfers(), vc.model().rgbWeightMatrixCount());
  }
  EXPECT_TRUE(returnsWithin(milliseconds(10000), [&] { camera.stopPreview(); })) << "stopPreview hung";
  if (fault.when == Fault::AfterStop) {
    fault.inject(faults, vc);
    EXPECT_TRUE(returnsWithin(milliseconds(10000), [&] { camera.setDepthRange(2); })) << "a setting hung";
  }
  EXPECT_TRUE(returnsWithin(milliseconds(10000), [&] { camera.release(); })) << "release hung";
  faults.stallHid(false);
  for (const std::string& line : fault.expectedLines)
    EXPECT_TRUE(cap.contains(line)) << "log lacks: " << line;
  EXPECT_TRUE(jni.errors().empty()) << jni.errors().front();
  camera.setFrameCallback(jni.env(), nullptr, 0);
}

// The auto-exposure check of the mapping stage, on a scene it acts on (all
// near, dark): with ToF auto-exposure it sends a GMM gain itself, with colour
// auto-exposure it starts a weight-matrix thread, and release waits for such
// threads. With the HID endpoints stalled neither send may keep stopPreview
// or release from returning.
TEST(FaultAutoExposureTest, StalledHidEndpointDoesNotHoldStopOrRelease) {
  Watchdog watchdog("auto-exposure sends on a stalled endpoint", std::chrono::seconds(120));
  VirtualEngine rig(VirtualEngine::connectLater, rigOptions(Transport::Uvc, std::chrono::microseconds(3000)));
  FaultySeams& faults = rig.makeSeams<FaultySeams>();
  faults.install();
  LogCapture cap;
  UVCCamera& camera = rig.camera;
  ASSERT_EQ(connectRig(rig), 0);
  UVCPreview* e = rig.engine;
  ASSERT_EQ(camera.startPreview(), 0);
  camera.setTofAecEnabled(true);
  camera.setRgbAecEnabled(true);
  faults.stallHid(true);

  constexpr int kW = 480, kH = 640;
  std::vector<uint16_t> depth(kW * kH, 500);    // everything within 300 ... 1199 mm
  std::vector<uint8_t> colour(kW * kH * 3, 0);  // dark: luma far below 101
  std::atomic<bool> checksDone{false};
  std::thread mapping([&] {  // stands in for the mapping thread
    for (int i = 0; i < 5; ++i)
      e->mappingStage().autoExposure().Velmar_Box_Test(UVCPreview::DvFrame{kW, kH, depth.data()},
                                                       UVCPreview::DvFrame{kW, kH, colour.data()});
    checksDone = true;
  });
  // The GMM gain of the check, or failing that its weight matrix, is stuck
  // on the endpoint.
  EXPECT_TRUE(
      eventually([&] { return faults.blockedHidTransfers() > 0 || checksDone; }, std::chrono::seconds(10)));
  const bool checksReturned = eventually([&] { return checksDone.load(); }, std::chrono::seconds(10));
  EXPECT_TRUE(checksReturned) << "a GMM gain sent by the mapping stage waits on the stalled endpoint";

  std::atomic<bool> released{false};
  std::thread closer([&] {
    camera.stopPreview();
    camera.release();
    released = true;
  });
  const bool returned = eventually([&] { return released.load(); }, std::chrono::seconds(10));
  EXPECT_TRUE(returned) << "release waits for a weight-matrix thread stuck on the stalled endpoint";
  EXPECT_TRUE(cap.contains("HidDebug: Fn:SetCmdHid cmdid:5 SET failed:-7"))
      << "the timed-out GMM gain is not logged";
  faults.stallHid(false);  // let whatever still waits finish before the objects go
  closer.join();
  mapping.join();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tarnel::test
