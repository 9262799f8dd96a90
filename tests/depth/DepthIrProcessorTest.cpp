// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the processing of one raw ToF frame into a processed depth-and-IR frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "DepthTestFixture.h"
#include "LogCapture.h"
#include "TofReference.h"
#include "depth/DepthIrProcessor.h"

namespace tarnel::test {
namespace {

// The processor hands its result to the caller as two blocks, the record and its pixel data. The
// data goes first because its address is stored in the record.
struct FrameDeleter {
  void operator()(uvc_frame* f) const {
    if (!f) return;
    std::free(f->data);
    std::free(f);
  }
};
using FramePtr = std::unique_ptr<uvc_frame, FrameDeleter>;

class DepthIrProcessorTest : public ::testing::Test {
 protected:
  // Range 2 has the maximum 4400. The tables are built beforehand because processing looks them up
  // and does not create them.
  void SetUp() override {
    rig.BuildAll();
    rig.depthRange = 2;
  }
  // A raw ToF frame as the demultiplexer queues it.
  uvc_frame Raw(std::vector<uint8_t>& payload, uint32_t depthStatus = 1, uint32_t irStatus = 1) {
    // The frame only borrows the payload, so the vector must outlive it and the record must never
    // be given to FrameDeleter. An empty payload becomes a null data pointer with 0 bytes.
    uvc_frame raw{};
    raw.data = payload.empty() ? nullptr : payload.data();
    raw.data_bytes = payload.size();
    raw.sequence = 4711;
    raw.timeStamp = 1767225600123ull;
    raw.depthStatus = depthStatus;
    raw.irStatus = irStatus;
    return raw;
  }
  // Takes ownership of the returned frame, which may be null. The fixture's depth frame serves as
  // scratch for the landscape depth image and is reused by each call within a test.
  FramePtr Process(const uvc_frame& raw, int32_t orientation = 1) {
    return FramePtr(DepthIrProcessor::do_depth_ir_process(&raw, *rig.decoder, depth.frame, orientation));
  }
  // The output holds two images of equal size one after the other, depth at index 0 and IR at
  // index 1. It reads a full image without looking at data_bytes, so it is meant for frames that
  // hold both.
  std::vector<uint16_t> Part(const uvc_frame& f, int index) {
    const uint16_t* p = static_cast<const uint16_t*>(f.data) + index * kTofPixels;
    return std::vector<uint16_t>(p, p + kTofPixels);
  }
  DecoderRig rig;
  WorkFrame depth;
};

// Both images are turned for orientations 1 and 3, and the frame reports 480 by 640. Its 1228800
// bytes are two images of 614400. Sequence and time stamp must pass through from the raw frame
// unchanged.
TEST_F(DepthIrProcessorTest, PortraitOutputForOrientationOneAndThree) {
  std::vector<uint8_t> payload = RandomPayload(21);
  std::vector<uint16_t> refDepth, refIr;
  ReferenceDecode(payload.data(), rig.decoder->GetDepthDecodeTab(2), refDepth, refIr);
  for (int32_t orientation : {1, 3}) {
    uvc_frame raw = Raw(payload);
    FramePtr out = Process(raw, orientation);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 480u);
    EXPECT_EQ(out->height, 640u);
    EXPECT_EQ(out->data_bytes, 1228800u);
    EXPECT_EQ(out->sequence, 4711u);
    EXPECT_EQ(out->timeStamp, 1767225600123ull);
    EXPECT_EQ(out->depthStatus, 1u);
    EXPECT_EQ(out->irStatus, 1u);
    // A counter-clockwise turn brings the top right corner to the top left.
    EXPECT_EQ(static_cast<const uint16_t*>(out->data)[0], refDepth[639]);  // row 0, column 639
    EXPECT_EQ(Part(*out, 0), ReferenceRotateCcw(refDepth, kTofW, kTofH));
    EXPECT_EQ(Part(*out, 1), ReferenceRotateCcw(refIr, kTofW, kTofH));
    // Only the output is turned; the scratch frame must still hold the depth image in landscape.
    EXPECT_EQ(std::memcmp(depth.pixels(), refDepth.data(), 614400), 0);  // landscape scratch
  }
}

// For 0 and 2 the images are stored just as decoded. Orientation 2 gets no half turn: it is
// compared with the same reference as 0.
TEST_F(DepthIrProcessorTest, LandscapeOutputForOtherOrientations) {
  std::vector<uint8_t> payload = RandomPayload(22);
  std::vector<uint16_t> refDepth, refIr;
  ReferenceDecode(payload.data(), rig.decoder->GetDepthDecodeTab(2), refDepth, refIr);
  for (int32_t orientation : {0, 2}) {
    uvc_frame raw = Raw(payload);
    FramePtr out = Process(raw, orientation);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 640u);
    EXPECT_EQ(out->height, 480u);
    EXPECT_EQ(out->data_bytes, 1228800u);
    EXPECT_EQ(Part(*out, 0), refDepth);
    EXPECT_EQ(Part(*out, 1), refIr);
  }
}

// A bad status on the raw frame does not stop the work. Both images are decoded from the payload,
// and the output therefore reports 1 for both, not the raw 2.
TEST_F(DepthIrProcessorTest, BadStatusIsLoggedAndProcessingGoesOn) {
  std::vector<uint8_t> payload(kTofPayload, 0);
  uvc_frame raw = Raw(payload, 2, 1);
  LogCapture cap;
  FramePtr out = Process(raw);
  EXPECT_TRUE(cap.contains("do_depth_ir_process failed depthStatus:2  irStatus:1"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->depthStatus, 1u);
  EXPECT_EQ(out->irStatus, 1u);
  EXPECT_EQ(out->data_bytes, 1228800u);
}

TEST_F(DepthIrProcessorTest, NothingQueuedForRejectedInput) {
  struct Case {
    const char* name;
    size_t bytes;
    int32_t dataType;
    const char* message;  // null: no line at all
  };
  // The cases end at different points: a wrong length in the decoder, a null data pointer in the
  // processor before any decoding, and data type 6 without a log line whatever the length.
  const Case cases[] = {
      {"short payload", 100, 3, "Fn:DecodeADI typeId:0x43 dataLenth:100 is invalid.\n"},
      {"no buffer", 0, 3, "do_depth_ir_process is null"},
      {"data type 6", kTofPayload, 6, nullptr},
      {"data type 6, short", 100, 6, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.dataType = c.dataType;
    std::vector<uint8_t> payload(c.bytes, 0);
    uvc_frame raw = Raw(payload);
    // Stands for the size left by an earlier frame. It has to be 0 afterwards, or a reader of the
    // scratch frame would take the old depth image for a new one.
    depth.frame.data_bytes = 614400;
    LogCapture cap;
    EXPECT_FALSE(Process(raw));
    if (c.message)
      EXPECT_TRUE(cap.contains(c.message));
    else
      EXPECT_TRUE(cap.lines().empty());
    EXPECT_EQ(depth.frame.data_bytes, 0u);
  }
}

// Without a decode table an empty frame is still queued. It must not claim
// images it does not hold: a raw status of 1 becomes 0, any other raw status
// (a camera-side failure code) is passed on.
TEST_F(DepthIrProcessorTest, MissingTableQueuesEmptyFrameWithoutClaimingImages) {
  // No table exists for range 9, so the lookup yields null although the payload itself is
  // accepted.
  rig.depthRange = 9;
  std::vector<uint8_t> payload = RandomPayload(23);
  struct Case {
    uint32_t rawDepth, rawIr, outDepth, outIr;
  };
  // The two statuses are handled separately. In the last case depth goes from 1 to 0 while the IR
  // status 3 is kept.
  for (const Case& c : {Case{1, 1, 0, 0}, Case{2, 0, 2, 0}, Case{1, 3, 0, 3}}) {
    SCOPED_TRACE(testing::Message() << "raw " << c.rawDepth << "/" << c.rawIr);
    uvc_frame raw = Raw(payload, c.rawDepth, c.rawIr);
    depth.frame.data_bytes = 614400;  // left from an earlier frame
    LogCapture cap;
    FramePtr out = Process(raw);
    ASSERT_TRUE(out);
    EXPECT_TRUE(cap.contains("decodeDepthTab is null."));
    EXPECT_EQ(out->data_bytes, 0u);
    // The pixel buffer is there even though no byte of it counts as image data, so readers must go
    // by data_bytes and not by the pointer.
    EXPECT_NE(out->data, nullptr);
    EXPECT_EQ(out->depthStatus, c.outDepth);
    EXPECT_EQ(out->irStatus, c.outIr);
    EXPECT_EQ(out->sequence, 4711u);
    EXPECT_EQ(depth.frame.data_bytes, 0u);
  }
}

TEST_F(DepthIrProcessorTest, NullRawFrameIsRefused) {
  LogCapture cap;
  // The result is compared directly, without FramePtr, because a refused frame leaves nothing to
  // free.
  EXPECT_EQ(DepthIrProcessor::do_depth_ir_process(nullptr, *rig.decoder, depth.frame, 1), nullptr);
  EXPECT_TRUE(cap.contains("do_depth_ir_process is null"));
}

}  // namespace
}  // namespace tarnel::test
