// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the mapping stage: pairing, frame layouts, registration plumbing and the auto-exposure check.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../protocol/ProtocolRig.h"
#include "LogCapture.h"
#include "SerialOpenCvUnderTsan.h"
#include "frames/FrameAlloc.h"
#include "frames/FrameRecycler.h"
#include "preview/MappingStage.h"
#include "preview/UVCPreview.h"
#include "registration/CoordinateMapper.h"
#include "registration/RegistrationGlobals.h"

namespace tarnel::test {
namespace {

constexpr int kDepthW = 480, kDepthH = 640;  // portrait depth/IR
constexpr size_t kDepthBytes = static_cast<size_t>(kDepthW) * kDepthH * 2;

uint16_t depthAt(int x, int y) { return static_cast<uint16_t>(500 + (x * 7 + y * 3) % 700); }
uint16_t irAt(int x, int y, uint32_t seq) { return static_cast<uint16_t>(seq * 100 + (x + 5 * y) % 97); }

// A processed depth/IR frame as the depth/IR stage queues it (heap record and buffer).
uvc_frame* depthIrFrame(uint32_t seq) {
  uvc_frame* f = newFrameRecord();
  auto* px = static_cast<uint16_t*>(std::malloc(2 * kDepthBytes));
  for (int y = 0; y < kDepthH; ++y)
    for (int x = 0; x < kDepthW; ++x) {
      px[y * kDepthW + x] = depthAt(x, y);
      px[kDepthW * kDepthH + y * kDepthW + x] = irAt(x, y, seq);
    }
  f->data = px;
  f->data_bytes = 2 * kDepthBytes;
  f->width = kDepthW;
  f->height = kDepthH;
  f->sequence = seq;
  f->timeStamp = 1000 + seq;
  f->depthStatus = 1;
  f->irStatus = 1;
  return f;
}

// A processed colour frame; the record and pixels stay the test's.
struct Colour {
  std::vector<uint8_t> pixels;
  uvc_frame record{};
  Colour(uint32_t seq, int w, int h, uint8_t frametypeid = 1) : pixels(static_cast<size_t>(w) * h * 3) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &pixels[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(y);
        p[2] = static_cast<uint8_t>(x + y);
      }
    record.data = pixels.data();
    record.data_bytes = pixels.size();
    record.width = static_cast<uint32_t>(w);
    record.height = static_cast<uint32_t>(h);
    record.sequence = seq;
    record.timeStamp = 5000 + seq;
    record.frametypeid = frametypeid;
  }
  cv::Mat mat() {
    return cv::Mat(static_cast<int>(record.height), static_cast<int>(record.width), CV_8UC3, pixels.data());
  }
};

// A registration with an offset between the cameras, so that the mapping
// moves pixels; both cameras look at portrait images.
std::unique_ptr<CoordinateMapper> testMapper() {
  double kd[9] = {520, 0, 240, 0, 520, 320, 0, 0, 1};
  double kc[9] = {400, 0, 180, 0, 400, 320, 0, 0, 1};
  double dist[5] = {0, 0, 0, 0, 0};
  double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double t[3] = {25, 0, 0};
  double f[9] = {};
  auto m = std::make_unique<CoordinateMapper>();
  m->initCoordinateMapper(cv::Mat(3, 3, CV_64F, kd), cv::Mat(1, 5, CV_64F, dist), cv::Mat(3, 3, CV_64F, kc),
                          cv::Mat(1, 5, CV_64F, dist), cv::Mat(3, 3, CV_64F, r), cv::Mat(3, 1, CV_64F, t),
                          cv::Mat(3, 3, CV_64F, f), 1);
  return m;
}

// A running engine without a camera: queues fed and drained by the test.
struct Engine {
  UVCPreview e{nullptr, 0, kCameraProductId, -1};
  explicit Engine(bool withMapper = true) {
    e.setRunning(true);
    if (withMapper) e.replaceCoordinateMapper(testMapper().release());
  }
  ~Engine() { e.setRunning(false); }  // no threads to stop

  std::vector<uvc_frame*> delivered() {
    std::vector<uvc_frame*> out;
    while (e.pipeline().callbackFrames.size() > 0) out.push_back(e.waitCallbackFrame());
    return out;
  }
  std::vector<uint32_t> queuedDepthIr() {
    std::lock_guard<std::mutex> lock(e.pipeline().depthIrProcessedFrames.mutex());
    std::vector<uint32_t> seqs;
    ObjectArray& a = e.pipeline().depthIrProcessedFrames.array();
    for (int i = 0; i < a.size(); ++i) seqs.push_back(a.at(i)->sequence);
    return seqs;
  }
  void flags(bool depthToRgb, bool rgbToDepth, bool rgbToIr) {
    e.setMapperEnabledDepthToRGB(depthToRgb);
    e.setMapperEnabledRGBToDepth(rgbToDepth);
    e.setMapperEnabledRGBToIR(rgbToIr);
  }
};

struct Freed {
  std::vector<uvc_frame*> frames;
  ~Freed() {
    for (uvc_frame* f : frames) freeFrame(f);
  }
};

bool sameBytes(const void* a, const cv::Mat& m) {
  return m.isContinuous() && std::memcmp(a, m.data, m.total() * m.elemSize()) == 0;
}

TEST(MappingStage, ColourWithoutTofBlockIsDeliveredAlone) {
  Engine en;
  en.e.addDepthIrProcessedFrame(depthIrFrame(3));
  Colour c(3, 480, 640, /*frametypeid=*/0);
  c.record.depthStatus = 1;
  c.record.irStatus = 1;
  en.e.do_depth_rgb_map(&c.record);
  Freed got{en.delivered()};
  ASSERT_EQ(got.frames.size(), 1u);
  const uvc_frame* f = got.frames[0];
  EXPECT_EQ(f->depthStatus, 0u);
  EXPECT_EQ(f->irStatus, 0u);
  EXPECT_EQ(f->sequence, 3u);
  EXPECT_EQ(f->width, 480u);
  EXPECT_EQ(f->height, 640u);
  ASSERT_EQ(f->data_bytes, c.pixels.size());
  EXPECT_EQ(std::memcmp(f->data, c.pixels.data(), c.pixels.size()), 0);
  EXPECT_EQ(en.queuedDepthIr(), std::vector<uint32_t>{3});  // left for a colour frame that has one
}

TEST(MappingStage, SettingChangesDropTheColourFrame) {
  struct Case {
    const char* name;
    bool resolution, workMode;
    const char* line;
  };
  for (const Case& k : {Case{"resolution", true, false, "do_rgb_process isSettingResolution wait"},
                        Case{"work mode", false, true, "do_rgb_process isSettingWorkMode wait"},
                        Case{"both", true, true, "do_rgb_process isSettingResolution wait"}}) {
    SCOPED_TRACE(k.name);
    Engine en;
    LogCapture log;
    en.e.addDepthIrProcessedFrame(depthIrFrame(4));
    en.e.setSettingResolution(k.resolution);
    en.e.setSettingWorkMode(k.workMode);
    Colour c(4, 480, 640, 0);
    en.e.do_depth_rgb_map(&c.record);
    EXPECT_TRUE(en.delivered().empty());
    EXPECT_EQ(log.count(std::string(":do_depth_rgb_map]:") + k.line), 1);
    EXPECT_EQ(log.count("isSettingWorkMode wait"), k.resolution ? 0 : 1);
    EXPECT_EQ(en.queuedDepthIr(), std::vector<uint32_t>{4});
  }
}

TEST(MappingStage, PairsBySequence) {
  struct Case {
    const char* name;
    std::vector<uint32_t> queued;
    uint32_t colour;
    int slow;        // depth/IR frames freed as too old
    bool abandoned;  // colour frame older than the first queued one
    bool delivered;  // a frame for delivery of the colour sequence
    std::vector<uint32_t> left;
  };
  const std::vector<Case> cases = {
      {"older ones freed", {5, 6, 7}, 7, 2, false, true, {}},
      {"newer one stays", {8}, 7, 0, true, false, {8}},
      {"partner first", {7, 8}, 7, 0, false, true, {8}},
      {"older then newer", {5, 8}, 7, 1, true, false, {8}},
      {"only older ones: one wait, then nothing", {5, 6}, 7, 2, false, false, {}},
      {"none queued: one wait, then nothing", {}, 7, 0, false, false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Engine en(false);
    en.flags(false, false, false);
    for (uint32_t s : k.queued) en.e.addDepthIrProcessedFrame(depthIrFrame(s));
    LogCapture log;
    Colour c(k.colour, 480, 640);
    en.e.do_depth_rgb_map(&c.record);
    EXPECT_EQ(
        log.count(
            ":do_depth_rgb_map]:do_depth_rgb_map depth image is slow, need delete depth image and wait"),
        k.slow);
    EXPECT_EQ(log.count(":do_depth_rgb_map]:abandon RGB, frametypeid:1 sequence:7 "), k.abandoned ? 1 : 0);
    Freed got{en.delivered()};
    ASSERT_EQ(got.frames.size(), k.delivered ? 1u : 0u);
    if (k.delivered) {
      const uvc_frame* f = got.frames[0];
      EXPECT_EQ(f->sequence, 7u);
      EXPECT_EQ(f->timeStamp, c.record.timeStamp);
      // The IR part carries its frame's sequence: the partner was taken.
      const auto* ir = static_cast<const uint16_t*>(f->data) + kDepthW * kDepthH;
      EXPECT_EQ(ir[0], irAt(0, 0, 7));
    }
    EXPECT_EQ(en.queuedDepthIr(), k.left);
  }
}

// Layout of the frame for delivery for the mapping flags and colour sizes,
// with the content of every part checked against the registration run by
// the test on the same inputs.
TEST(MappingStage, FrameLayoutFollowsTheMappingFlags) {
  struct Case {
    const char* name;
    bool depthToRgb, rgbToDepth, rgbToIr;
    int cw, ch;
    size_t depthBytes, irBytes, colourBytes;
    uint32_t width, height;
  };
  const std::vector<Case> cases = {
      {"default, 1080x1920", false, true, true, 1080, 1920, 4147200, 4147200, 6220800, 1080, 1920},
      {"default, 480x640", false, true, true, 480, 640, 614400, 614400, 921600, 480, 640},
      {"default, 720x1280", false, true, true, 720, 1280, 1843200, 1843200, 2764800, 720, 1280},
      {"all clear, 1080x1920", false, false, false, 1080, 1920, 614400, 614400, 6220800, 1080, 1920},
      {"all clear, 480x640", false, false, false, 480, 640, 614400, 614400, 921600, 480, 640},
      {"RGBToDepth only, 1080x1920", false, true, false, 1080, 1920, 614400, 614400, 6220800, 1080, 1920},
      {"DepthToRGB only, 1080x1920", true, false, false, 1080, 1920, 614400, 614400, 921600, 480, 640},
      {"all three, 1080x1920", true, true, true, 1080, 1920, 4147200, 4147200, 921600, 1080, 1920},
      {"all three, 480x640", true, true, true, 480, 640, 614400, 614400, 921600, 480, 640},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Engine en;
    en.flags(k.depthToRgb, k.rgbToDepth, k.rgbToIr);
    uvc_frame* d = depthIrFrame(9);
    const cv::Mat depth = cv::Mat(kDepthH, kDepthW, CV_16UC1, d->data).clone();
    const cv::Mat ir =
        cv::Mat(kDepthH, kDepthW, CV_16UC1, static_cast<uint16_t*>(d->data) + kDepthW * kDepthH).clone();
    en.e.addDepthIrProcessedFrame(d);
    Colour c(9, k.cw, k.ch);
    en.e.do_depth_rgb_map(&c.record);

    Freed got{en.delivered()};
    ASSERT_EQ(got.frames.size(), 1u);
    const uvc_frame* f = got.frames[0];
    EXPECT_EQ(f->data_bytes, k.depthBytes + k.irBytes + k.colourBytes);
    EXPECT_EQ(f->width, k.width);
    EXPECT_EQ(f->height, k.height);
    EXPECT_EQ(f->sequence, 9u);
    EXPECT_EQ(f->timeStamp, c.record.timeStamp);
    EXPECT_EQ(f->depthStatus, 1u);
    EXPECT_EQ(f->irStatus, 1u);
    EXPECT_EQ(f->frametypeid, 1);
    if (f->data_bytes != k.depthBytes + k.irBytes + k.colourBytes) continue;

    // What the parts must hold.
    const double u = 640.0 / std::max(k.cw, k.ch);
    cv::Mat scaled = c.mat();
    if (u != 1.0) cv::resize(c.mat(), scaled, cv::Size(), u, u, cv::INTER_NEAREST);
    auto ref = testMapper();
    cv::Mat wantDepth = depth, wantIr = ir, wantColour = c.mat();
    if (k.rgbToDepth && k.rgbToIr) {
      cv::Mat rd, ri;
      ref->mapRGBFrameToDepthIRSpace(depth, ir, scaled, rd, ri, cv::Mat());
      EXPECT_EQ(rd.size(), scaled.size());
      EXPECT_GT(cv::countNonZero(rd), 0);
      // Into new images: wantDepth and wantIr still share the inputs' pixels.
      cv::Mat bigDepth, bigIr;
      cv::resize(rd, bigDepth, cv::Size(k.cw, k.ch), 0, 0, cv::INTER_NEAREST);
      cv::resize(ri, bigIr, cv::Size(k.cw, k.ch), 0, 0, cv::INTER_NEAREST);
      wantDepth = bigDepth;
      wantIr = bigIr;
    }
    if (k.depthToRgb) {
      ref->mapDepthFrameToRGBSpace_(depth, scaled, wantColour);
      EXPECT_GT(cv::countNonZero(wantColour.reshape(1)), 0);
    }
    const auto* p = static_cast<const uint8_t*>(f->data);
    EXPECT_TRUE(sameBytes(p, wantDepth));
    EXPECT_TRUE(sameBytes(p + k.depthBytes, wantIr));
    EXPECT_TRUE(sameBytes(p + k.depthBytes + k.irBytes, wantColour));
  }
}

// The depth/IR thread registers a frame ahead of its colour frame onto the
// size the stage registered onto last; the stage then delivers that result,
// byte for byte what it would have registered itself, and registers itself
// when there is none for the frame's sequence and size.
// One pair through the stage (its depth/IR frame registered ahead first when
// `ahead`); the bytes of the frame delivered.
std::vector<uint8_t> deliverOne(Engine& en, uint32_t seq, int cw, int ch, bool ahead) {
  uvc_frame* d = depthIrFrame(seq);
  if (ahead) en.e.mappingStage().ahead().registerAhead(d);
  en.e.addDepthIrProcessedFrame(d);
  Colour c(seq, cw, ch);
  en.e.do_depth_rgb_map(&c.record);
  Freed got{en.delivered()};
  EXPECT_EQ(got.frames.size(), 1u);
  if (got.frames.empty()) return std::vector<uint8_t>();
  const auto* p = static_cast<const uint8_t*>(got.frames[0]->data);
  return std::vector<uint8_t>(p, p + got.frames[0]->data_bytes);
}

TEST(MappingStage, RegistrationAheadGivesTheSameFrame) {
  Engine late, early;
  // Nothing registered yet: no size to register ahead for.
  EXPECT_EQ(early.e.mappingStage().registrationSize(), 0u);
  const std::vector<uint8_t> first = deliverOne(early, 1, 480, 640, true);
  EXPECT_EQ(first, deliverOne(late, 1, 480, 640, false));
  EXPECT_EQ(early.e.mappingStage().registrationSize(), 480u << 16 | 640u);

  for (uint32_t seq = 2; seq < 6; ++seq)
    EXPECT_EQ(deliverOne(early, seq, 480, 640, true), deliverOne(late, seq, 480, 640, false)) << seq;

  // With colour registered onto depth at twice the depth size the frame needs
  // more room than the one registered ahead has: its parts are copied over.
  {
    const double savedRation = dDepthRation;
    dDepthRation = 0.5;
    early.e.setMapperEnabledDepthToRGB(true);
    late.e.setMapperEnabledDepthToRGB(true);
    const std::vector<uint8_t> got = deliverOne(early, 6, 480, 640, true);
    EXPECT_EQ(got.size(), 480u * 640 * 4 + 960u * 1280 * 3);
    EXPECT_EQ(got, deliverOne(late, 6, 480, 640, false));
    early.e.setMapperEnabledDepthToRGB(false);
    late.e.setMapperEnabledDepthToRGB(false);
    dDepthRation = savedRation;
  }

  // The stage really takes the result registered ahead: it delivers that
  // frame even when the depth/IR frame it pairs with has lost its pixels
  // since (registering that frame itself would give nothing), and without a
  // mapper it drops a pair that was not registered ahead.
  {
    uvc_frame* d = depthIrFrame(8);
    early.e.mappingStage().ahead().registerAhead(d);
    std::memset(d->data, 0, d->data_bytes);
    early.e.addDepthIrProcessedFrame(d);
    Colour c8(8, 480, 640);
    early.e.do_depth_rgb_map(&c8.record);
    Freed got{early.delivered()};
    ASSERT_EQ(got.frames.size(), 1u);
    const auto* p = static_cast<const uint8_t*>(got.frames[0]->data);
    EXPECT_TRUE(std::vector<uint8_t>(p, p + got.frames[0]->data_bytes) ==
                deliverOne(late, 8, 480, 640, false));
    CoordinateMapper* mapper = early.e.replaceCoordinateMapper(nullptr);
    early.e.addDepthIrProcessedFrame(depthIrFrame(9));
    Colour c(9, 480, 640);
    early.e.do_depth_rgb_map(&c.record);
    EXPECT_EQ(early.e.pipeline().callbackFrames.size(), 0);
    early.e.replaceCoordinateMapper(mapper);
  }

  // Another colour size: the result registered ahead does not fit and the stage registers itself.
  EXPECT_EQ(deliverOne(early, 10, 720, 1280, true), deliverOne(late, 10, 720, 1280, false));
  EXPECT_EQ(early.e.mappingStage().registrationSize(), 0u) << "a scaled registration is not taken from ahead";
}

// A work-mode or colour-resolution change re-initialises the mapper; a frame
// registered ahead before that, whose colour frame comes after it, is
// delivered as the new set-up registers it, not as the old one did.
TEST(MappingStage, RegistrationAheadIsNotTakenAcrossAMapperChange) {
  struct Case {
    const char* name;
    void (*change)(CoordinateMapper&);
  };
  const Case cases[] = {
      {"new calibration",
       [](CoordinateMapper& m) {
         double kd[9] = {530, 0, 236, 0, 530, 318, 0, 0, 1};
         double kc[9] = {410, 0, 176, 0, 410, 324, 0, 0, 1};
         double dist[5] = {0, 0, 0, 0, 0};
         double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
         double t[3] = {-40, 6, 0};
         double f[9] = {};
         m.initCoordinateMapper(cv::Mat(3, 3, CV_64F, kd), cv::Mat(1, 5, CV_64F, dist),
                                cv::Mat(3, 3, CV_64F, kc), cv::Mat(1, 5, CV_64F, dist),
                                cv::Mat(3, 3, CV_64F, r), cv::Mat(3, 1, CV_64F, t), cv::Mat(3, 3, CV_64F, f),
                                1);
       }},
      {"new depth bounds", [](CoordinateMapper& m) { m.SetRangeValue(CAMERA_MODE_0_NEAR, 700, 1000); }},
      {"new depth range",
       [](CoordinateMapper& m) {
         MeasuringRange_ near{0, {1000, 3000, 4000}, {900, 2800, 3800}, {0, 0, 0}};
         m.SetMeasuringRange(0, near);
         m.setMode(CAMERA_MODE_0_NEAR);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Engine early, late, unchanged;
    for (Engine* en : {&early, &late, &unchanged})
      deliverOne(*en, 1, 480, 640, false);  // the size to register onto
    uvc_frame* d = depthIrFrame(2);
    early.e.mappingStage().ahead().registerAhead(d);
    freeFrame(d);  // deliverOne queues a frame 2 of its own, with the same pixels
    for (Engine* en : {&early, &late}) {
      std::lock_guard<std::mutex> lock(en->e.mapperMutex());
      k.change(*en->e.coordinateMapper());
    }
    const std::vector<uint8_t> got = deliverOne(early, 2, 480, 640, false);
    EXPECT_TRUE(got == deliverOne(late, 2, 480, 640, false)) << "registered with the mapper as it is now";
    EXPECT_FALSE(got == deliverOne(unchanged, 2, 480, 640, false)) << "the change changes the registration";
    // The next frame registered ahead is the new set-up's, and taken.
    EXPECT_TRUE(deliverOne(early, 3, 480, 640, true) == deliverOne(late, 3, 480, 640, false));
  }
}

TEST(EarlyRegistrationsTest, SlotsFollowSequences) {
  FrameRecycler frames;
  EarlyRegistrations r;
  const auto result = [&](uint32_t seq) {
    uvc_frame* f = frames.take(16);
    f->sequence = seq;
    return f;
  };
  // Four results can wait; a fifth replaces the oldest, whose frame goes back
  // (and serves the fifth).
  for (uint32_t seq = 10; seq < 15; ++seq) {
    EarlyRegistrations::Claim w = r.beginWrite(seq, 4, 2);
    ASSERT_GE(w.slot, 0);
    r.endWrite(w, result(seq), 1);
  }
  EXPECT_EQ(frames.held(), 0);
  EXPECT_EQ(frames.allocations(), 4u);
  EXPECT_EQ(r.take(10, 4, 2, 1), nullptr) << "the oldest was replaced";
  EXPECT_EQ(r.take(12, 4, 3, 1), nullptr) << "another size is not this result (11, older, is dropped)";
  uvc_frame* got = r.take(12, 4, 2, 1);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->sequence, 12u);
  frames.release(got);
  EXPECT_EQ(r.take(12, 4, 2, 1), nullptr) << "a result is taken once";
  // Taking 14 drops 11 and 13, which are older.
  uvc_frame* last = r.take(14, 4, 2, 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(r.take(13, 4, 2, 1), nullptr);
  frames.release(last);
  EXPECT_EQ(frames.held(), 4);
  // Slots being written are not handed out twice: four, then none.
  EarlyRegistrations::Claim writing[4];
  for (int i = 0; i < 4; ++i) {
    writing[i] = r.beginWrite(20 + i, 4, 2);
    EXPECT_GE(writing[i].slot, 0);
  }
  EXPECT_LT(r.beginWrite(30, 4, 2).slot, 0);
  r.endWrite(EarlyRegistrations::Claim{}, result(31), 1);  // no slot: the frame goes back
  EXPECT_EQ(frames.held(), 4);
  for (const EarlyRegistrations::Claim& w : writing) r.endWrite(w, nullptr, 1);  // nothing came of them
  EXPECT_EQ(r.take(20, 4, 2, 1), nullptr);
  // Clear drops what is ready; so does the destructor.
  // A result of another generation of the mapper is dropped, not taken.
  r.endWrite(r.beginWrite(5, 2, 2), result(5), 1);
  r.endWrite(r.beginWrite(6, 2, 2), result(6), 1);
  EXPECT_EQ(r.take(5, 2, 2, 2), nullptr) << "made before the mapper changed";
  EXPECT_EQ(r.take(6, 2, 2, 1), nullptr) << "dropped by the take of the newer generation";
  EXPECT_EQ(frames.held(), 4);
  r.endWrite(r.beginWrite(2, 2, 2), result(2), 1);
  r.clear();
  EXPECT_EQ(r.take(2, 2, 2, 1), nullptr);
  EXPECT_EQ(frames.held(), 4);
  {
    EarlyRegistrations s;
    s.endWrite(s.beginWrite(3, 2, 2), frames.take(16), 1);
    EXPECT_LT(s.beginWrite(4, 0, 2).slot, 0) << "no empty results";
  }
  EXPECT_EQ(frames.held(), 4);
  EXPECT_EQ(frames.allocations(), 4u) << "every frame came back";
}

// Lean while lean registrations stay within the budget; kOverruns over it in
// a row hand the next kHelperFrames registrations to the helpers, then lean is
// tried again, and one overrun then goes straight back.
TEST(AheadPaceTest, LeanUntilOverBudgetInARowThenHelpersForAWhile) {
  AheadPace pace;
  EXPECT_TRUE(pace.lean());
  pace.record(true, AheadPace::kLeanBudgetMs);  // at the budget: still lean
  for (int round = 0; round < 3; ++round) {     // isolated overruns: still lean
    for (int i = 0; i + 1 < AheadPace::kOverruns; ++i) pace.record(true, AheadPace::kLeanBudgetMs + 0.5);
    pace.record(true, 1.0);
    ASSERT_TRUE(pace.lean()) << round;
  }
  for (int i = 0; i < AheadPace::kOverruns; ++i) pace.record(true, AheadPace::kLeanBudgetMs + 0.5);
  for (int i = 0; i < AheadPace::kHelperFrames; ++i) {
    ASSERT_FALSE(pace.lean()) << i;
    pace.record(false, 0.9);
  }
  EXPECT_TRUE(pace.lean());
  pace.record(true, 2.5);  // still slow after the helpers' turn: straight back
  EXPECT_FALSE(pace.lean());
  for (int i = 0; i < AheadPace::kHelperFrames; ++i) pace.record(false, 0.9);
  ASSERT_TRUE(pace.lean());
  pace.record(true, 1.0);  // within the budget again: one overrun is isolated again
  pace.record(true, 2.5);
  EXPECT_TRUE(pace.lean());
}

TEST(MappingStage, UnknownColourSizeUsesAQuarter) {
  Engine en;
  LogCapture log;
  en.e.addDepthIrProcessedFrame(depthIrFrame(2));
  Colour c(2, 600, 800);
  en.e.do_depth_rgb_map(&c.record);
  EXPECT_TRUE(log.contains(":GetRGBRation]:GetRGBRation w:800 is invalid."));
  EXPECT_EQ(en.e.mappingStage().mappedDepthImage().size(), cv::Size(150, 200));  // registration at 0.25
  Freed got{en.delivered()};
  ASSERT_EQ(got.frames.size(), 1u);
  EXPECT_EQ(got.frames[0]->data_bytes, 600u * 800 * (2 + 2 + 3));
}

TEST(MappingStage, WithoutRegistrationResultsThePairIsDropped) {
  Engine en(/*withMapper=*/false);  // no calibration set up yet
  LogCapture log;
  en.e.addDepthIrProcessedFrame(depthIrFrame(6));
  Colour c(6, 480, 640);
  en.e.do_depth_rgb_map(&c.record);
  EXPECT_EQ(log.count(":do_depth_rgb_map]:mapped depth or mapped ir is null"), 1);
  EXPECT_TRUE(en.delivered().empty());
  EXPECT_TRUE(en.queuedDepthIr().empty());  // the depth/IR frame was taken and freed
}

// A depth image of another size than the registration's table: the mapper
// refuses it, and the pair goes as one without registration results.
TEST(MappingStage, RefusedRegistrationDropsThePair) {
  Engine en;
  LogCapture log;
  uvc_frame* d = depthIrFrame(8);
  d->width = kDepthH;  // landscape 640 x 480: the table is portrait
  d->height = kDepthW;
  en.e.addDepthIrProcessedFrame(d);
  Colour c(8, 480, 640);
  en.e.do_depth_rgb_map(&c.record);
  EXPECT_EQ(log.count(":do_depth_rgb_map]:mapped depth or mapped ir is null"), 1);
  EXPECT_TRUE(en.delivered().empty());
}

TEST(MappingStage, MappedImagesKeepTheirStorage) {
  Engine en;
  en.flags(true, true, true);
  const uchar* storage[3] = {};
  for (uint32_t s = 1; s <= 3; ++s) {
    en.e.addDepthIrProcessedFrame(depthIrFrame(s));
    Colour c(s, 1080, 1920);
    en.e.do_depth_rgb_map(&c.record);
    Freed got{en.delivered()};
    ASSERT_EQ(got.frames.size(), 1u);
    const uchar* now[3] = {en.e.mappingStage().mappedDepthImage().data,
                           en.e.mappingStage().mappedIrImage().data,
                           en.e.mappingStage().mappedRgbImage().data};
    if (s > 1) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(now[i], storage[i]) << i;
    }
    std::copy(std::begin(now), std::end(now), std::begin(storage));
  }
}

// The frame mapping thread's loop: takes colour frames, maps them, frees
// them (a leak shows under AddressSanitizer) and ends when the engine stops.
TEST(MappingStage, LoopRunsUntilTheEngineStops) {
  Engine en;
  en.e.setProcessingEnabled(true);
  std::thread loop([&] { en.e.do_depth_rgb_map_loop(nullptr); });
  en.e.addDepthIrProcessedFrame(depthIrFrame(11));
  Colour c(11, 480, 640);
  uvc_frame* heap = newFrameRecord();
  *heap = c.record;
  heap->data = std::malloc(c.pixels.size());
  std::memcpy(heap->data, c.pixels.data(), c.pixels.size());
  en.e.addRgbProcessedFrame(heap);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (en.e.pipeline().callbackFrames.size() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  en.e.setRunning(false);
  en.e.pipeline().rgbProcessedFrames.signal();
  loop.join();
  en.e.setRunning(true);  // to drain
  Freed got{en.delivered()};
  ASSERT_EQ(got.frames.size(), 1u);
  EXPECT_EQ(got.frames[0]->sequence, 11u);
  EXPECT_EQ(en.e.pipeline().rgbProcessedFrames.size(), 0);
}

// ---- Auto-exposure check ----

struct Grid {
  int w, h;
  uint32_t bh, bw, sh, sw;
  Grid(int width, int height) : w(width), h(height) {
    bh = static_cast<uint32_t>(h * 0.6 / 5);
    bw = static_cast<uint32_t>(w * 0.6 / 5);
    sh = static_cast<uint32_t>((h - h * 0.6) * 0.5);
    sw = static_cast<uint32_t>((w - w * 0.6) * 0.5);
  }
  cv::Rect block(int j, int k) const {
    return cv::Rect(static_cast<int>(sw + k * bw), static_cast<int>(sh + j * bh), static_cast<int>(bw),
                    static_cast<int>(bh));
  }
};

UVCPreview::DvFrame frameOf(cv::Mat& m) { return {m.cols, m.rows, m.data}; }

// The check on call 5 of the engine's counter.
int fifthCall(UVCPreview& e, cv::Mat& depth, cv::Mat& colour) {
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(e.mappingStage().autoExposure().Velmar_Box_Test(frameOf(depth), frameOf(colour)), -1);
  return e.mappingStage().autoExposure().Velmar_Box_Test(frameOf(depth), frameOf(colour));
}

TEST(AutoExposure, RunsOnEveryFifthCall) {
  Engine en(false);
  en.e.setTofAecEnabled(false);
  en.e.recordRgbAecEnabled(false);
  cv::Mat depth(640, 480, CV_16UC1, cv::Scalar(800)), colour(640, 480, CV_8UC3, cv::Scalar(0, 0, 0));
  std::vector<int> got;
  for (int i = 0; i < 10; ++i)
    got.push_back(en.e.mappingStage().autoExposure().Velmar_Box_Test(frameOf(depth), frameOf(colour)));
  EXPECT_EQ(got, (std::vector<int>{-1, -1, -1, -1, 0, -1, -1, -1, -1, 0}));
}

TEST(AutoExposure, GainLevelFollowsTheMeanDepth) {
  struct Case {
    const char* name;
    uint32_t levelBefore;
    uint16_t depth;
    int gain;  // 0: nothing sent
    uint32_t levelAfter;
  };
  const std::vector<Case> cases = {
      {"350 inside 280..379", 0, 350, 0, 0}, {"700", 0, 700, 1900, 6},
      {"1150", 0, 1150, 3766, 14},           {"700 at level 6", 6, 700, 0, 6},
      {"300 from level 6", 6, 300, 500, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ProtocolRig rig(Transport::V4l2);
    ASSERT_TRUE(rig.connected);
    ASSERT_EQ(rig.prepare(), 0);
    UVCPreview& e = *rig.engine;
    e.setTofAecEnabled(true);
    e.recordRgbAecEnabled(false);
    cv::Mat depth(640, 480, CV_16UC1, cv::Scalar(0));  // outside the blocks: not counted
    const Grid g(480, 640);
    const auto fillBlocks = [&](uint16_t v) {
      for (int j = 0; j < 5; ++j)
        for (int b = 0; b < 5; ++b) depth(g.block(j, b)).setTo(cv::Scalar(v));
    };
    cv::Mat colour(640, 480, CV_8UC3, cv::Scalar(90, 90, 90));
    if (k.levelBefore != 0) {  // a check at the middle of that level's band brings the gain there
      fillBlocks(static_cast<uint16_t>(330 + 60 * k.levelBefore));
      fifthCall(e, depth, colour);
      ASSERT_EQ(e.mappingStage().autoExposure().gainLevel(), k.levelBefore);
    }
    fillBlocks(k.depth);
    rig.model().clearCommands();
    EXPECT_EQ(fifthCall(e, depth, colour), 0);
    if (k.gain == 0) {
      EXPECT_TRUE(rig.model().commands().empty());
    } else {
      expectWires(rig.model().commands(),
                  {hid(virt::cmd::kGmmGain, cat({{1}, le16(static_cast<uint16_t>(k.gain))}))});
    }
    EXPECT_EQ(e.mappingStage().autoExposure().gainLevel(), k.levelAfter);
  }
}

TEST(AutoExposure, NoNearDepthSendsNothing) {
  ProtocolRig rig(Transport::V4l2);
  ASSERT_EQ(rig.prepare(), 0);
  UVCPreview& e = *rig.engine;
  e.setTofAecEnabled(true);
  e.recordRgbAecEnabled(true);
  cv::Mat depth(640, 480, CV_16UC1, cv::Scalar(2000)), colour(640, 480, CV_8UC3, cv::Scalar(0, 0, 0));
  rig.model().clearCommands();
  EXPECT_EQ(fifthCall(e, depth, colour), 0);
  e.waitWeightMatrixSenders();
  EXPECT_TRUE(rig.model().commands().empty());
}

// Near blocks (0,0), (0,1) and (2,3) in an image of 480 x 640; the first one's
// grey level decides whether a matrix is sent.
TEST(AutoExposure, WeightMatrixFromTheNearBlocks) {
  struct Case {
    const char* name;
    uint8_t firstGrey;
    int result;
  };
  for (const Case& k : {Case{"first near block well exposed", 156, 0}, Case{"first near block dark", 0, 1},
                        Case{"first near block bright", 255, 1}}) {
    SCOPED_TRACE(k.name);
    ProtocolRig rig(Transport::V4l2);
    ASSERT_EQ(rig.prepare(), 0);
    UVCPreview& e = *rig.engine;
    e.setTofAecEnabled(false);
    e.recordRgbAecEnabled(true);
    const Grid g(480, 640);
    cv::Mat depth(640, 480, CV_16UC1, cv::Scalar(2000));
    for (auto jk : {std::pair<int, int>{0, 0}, {0, 1}, {2, 3}})
      depth(g.block(jk.first, jk.second)).setTo(800);
    cv::Mat colour(640, 480, CV_8UC3, cv::Scalar(0, 0, 0));  // the other near blocks dark
    colour(g.block(0, 0)).setTo(cv::Scalar(k.firstGrey, k.firstGrey, k.firstGrey));

    // The luma the check sees in the first block, by OpenCV's conversion.
    cv::Mat yuv;
    cv::cvtColor(colour, yuv, cv::COLOR_BGR2YUV_I420);
    const int luma = yuv.at<uint8_t>(g.block(0, 0).y, g.block(0, 0).x);
    EXPECT_EQ(luma >= 101 && luma <= 179, k.result == 0) << luma;

    rig.model().clearCommands();
    EXPECT_EQ(fifthCall(e, depth, colour), k.result);
    e.waitWeightMatrixSenders();
    if (k.result == 0) {
      EXPECT_TRUE(rig.model().commands().empty());
      continue;
    }
    // A quarter turn clockwise: (0,0) -> (0,4), (0,1) -> (1,4), (2,3) -> (3,2).
    std::vector<uint8_t> want(27, 1);
    want[0] = 3;
    want[1] = 1;
    for (int i : {4, 9, 17}) want[2 + i] = 255;
    expectWires(rig.model().commands(), {hid(virt::cmd::kColourSensor, want)});
    EXPECT_EQ(static_cast<int>(e.mappingStage().autoExposure().blockLuma(0)), luma);
  }
}

// Block counts and mean luma against a plain computation over the whole
// picture's Y plane, on a noisy picture and depth, for several sizes.
TEST(AutoExposure, BlockStatisticsMatchAPlainComputation) {
  for (cv::Size size : {cv::Size(480, 640), cv::Size(360, 640), cv::Size(150, 200), cv::Size(201, 333)}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    Engine en(false);
    en.e.setTofAecEnabled(false);
    en.e.recordRgbAecEnabled(true);
    cv::Mat depth(size, CV_16UC1), colour(size, CV_8UC3);
    cv::RNG rng(size.area());
    rng.fill(depth, cv::RNG::UNIFORM, 0, 1600);
    rng.fill(colour, cv::RNG::UNIFORM, 0, 256);
    fifthCall(en.e, depth, colour);

    cv::Mat even = colour(cv::Rect(0, 0, size.width & ~1, size.height & ~1)), yuv;
    cv::cvtColor(even, yuv, cv::COLOR_BGR2YUV_I420);
    const Grid g(size.width, size.height);
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 5; ++k) {
        uint32_t count = 0;
        uint64_t luma = 0;
        const cv::Rect r = g.block(j, k);
        for (int y = r.y; y < r.y + r.height; ++y)
          for (int x = r.x; x < r.x + r.width; ++x) {
            const int d = depth.at<uint16_t>(y, x);
            if (d < 300 || d > 1199) continue;
            ++count;
            luma += yuv.at<uint8_t>(y, x);
          }
        EXPECT_EQ(en.e.mappingStage().autoExposure().blockDepthCount(j * 5 + k), count) << j << "," << k;
        EXPECT_EQ(en.e.mappingStage().autoExposure().blockLuma(j * 5 + k), count ? luma / count : 0)
            << j << "," << k;
      }
  }
}

// The engine goes away right after starting a weight-matrix thread: its
// destructor waits for the thread, which still finds the command channel.
TEST(AutoExposure, EngineOutlivesItsWeightMatrixThread) {
  ProtocolRig rig(Transport::V4l2);
  ASSERT_EQ(rig.prepare(), 0);
  UVCPreview& e = *rig.engine;
  e.setTofAecEnabled(false);
  e.recordRgbAecEnabled(true);
  cv::Mat depth(640, 480, CV_16UC1, cv::Scalar(800)), colour(640, 480, CV_8UC3, cv::Scalar(0, 0, 0));
  rig.model().clearCommands();
  EXPECT_EQ(fifthCall(e, depth, colour), 1);
  rig.engine->setRunning(false);
  rig.camera.release();  // destroys the engine
  rig.engine = nullptr;
  ASSERT_EQ(rig.model().commands().size(), 1u);
  EXPECT_EQ(rig.model().commands()[0].payload.size(), 27u);
}

// Through the stage on a prepared engine (the camera's calibration set up the
// mapper): every fifth pair reaches the check with the registered depth, and
// near depth over a dark picture sends a weight matrix.
TEST(AutoExposure, TheStageRunsTheCheckOnEveryFifthPair) {
  ProtocolRig rig(Transport::V4l2);
  ASSERT_EQ(rig.prepare(), 0);
  UVCPreview& e = *rig.engine;
  ASSERT_NE(e.coordinateMapper(), nullptr);
  e.setTofAecEnabled(false);
  e.recordRgbAecEnabled(true);
  const int cw = static_cast<int>(e.stream().rgbOutWidth.load()),
            ch = static_cast<int>(e.stream().rgbOutHeight.load());
  rig.model().clearCommands();
  for (uint32_t s = 1; s <= 5; ++s) {
    uvc_frame* d = depthIrFrame(s);
    auto* px = static_cast<uint16_t*>(d->data);
    std::fill(px, px + kDepthW * kDepthH, uint16_t(800));
    e.addDepthIrProcessedFrame(d);
    Colour c(s, cw, ch);
    std::fill(c.pixels.begin(), c.pixels.end(), uint8_t(0));
    e.do_depth_rgb_map(&c.record);
    e.waitWeightMatrixSenders();
    int matrices = 0;
    for (const auto& cmdSeen : rig.model().commands()) matrices += cmdSeen.id == virt::cmd::kColourSensor;
    EXPECT_EQ(matrices, s == 5 ? 1 : 0) << "pair " << s;
  }
  e.clearCallbackFrame();
}

}  // namespace
}  // namespace tarnel::test
