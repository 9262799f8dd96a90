// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the colour stage: codec choice, crop and scale, rotation, correction and the drops.
#include "colour/ColourProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "ColourTestSupport.h"
#include "LogCapture.h"
#include "colour/ColourBuffers.h"
#include "colour/GammaCorrection.h"
#include "colour/RgbDecode.h"
#include "wire/StreamGeometry.h"

namespace tarnel {
namespace {

using test::LogCapture;

// Frames returned by the stage belong to the caller as two blocks, the pixels and the struct, both
// released with std::free. The pixels go first because their pointer is read from the struct.
struct FrameDeleter {
  void operator()(uvc_frame* f) const {
    if (f == nullptr) return;
    std::free(f->data);
    std::free(f);
  }
};
using FramePtr = std::unique_ptr<uvc_frame, FrameDeleter>;

// The engine's pieces the stage works with: work frame, decoder, codec seen.
class ColourStage : public ::testing::Test {
 protected:
  // The 0xA5 fill marks bytes that no decoder has written, which the drop tests check. The work
  // frame only borrows this buffer, so it must never be handed to FramePtr.
  ColourStage() : workBuffer(kColourWorkFrameBytes, 0xA5) {
    work.data = workBuffer.data();
    work.data_bytes = workBuffer.size();
  }

  // A raw colour frame as the demultiplexer queues it.
  uvc_frame rawFrame(std::vector<uint8_t>& block, uint32_t width, uint32_t height) {
    // The frame points into the caller's block without copying it, so the block must outlive each
    // use of the frame. The sequence, time stamp and type are arbitrary non-zero values, so that a
    // field not carried over to the output shows up.
    uvc_frame raw{};
    raw.data = block.data();
    raw.data_bytes = block.size();
    raw.width = width;
    raw.height = height;
    raw.sequence = 77;
    raw.timeStamp = 1766371200123ull;
    raw.frametypeid = 1;
    return raw;
  }

  // Takes ownership of the result; null means the stage dropped the frame. Decoder, work frame and
  // codecSeen persist between calls in one test, which lets consecutive H.264 blocks continue one
  // stream.
  FramePtr run(const uvc_frame& raw) {
    return FramePtr(processor.do_rgb_process(&raw, &decoder, &work, settings, &codecSeen));
  }

  // Sizes are asserted before the bytes, so memcmp does not read past the shorter picture. A
  // failed ASSERT here leaves only this helper; the calling test goes on.
  static void expectSame(const cv::Mat& reference, const uvc_frame& frame) {
    ASSERT_EQ(static_cast<uint32_t>(reference.cols), frame.width);
    ASSERT_EQ(static_cast<uint32_t>(reference.rows), frame.height);
    ASSERT_EQ(reference.total() * 3, frame.data_bytes);
    EXPECT_EQ(0, std::memcmp(reference.data, frame.data, frame.data_bytes));
  }

  std::vector<uint8_t> workBuffer;
  uvc_frame work{};
  RgbDecode decoder;
  ColourProcessor processor;
  ColourStageSettings settings;
  // Neither 0 (MJPEG) nor 1 (H.264), so an unchanged -7 proves that the stage returned before
  // reporting a codec.
  int32_t codecSeen = -7;
};

// A 640x360 MJPEG block at resolution 2 in both orientations, and at resolution 1 (no cut).
struct StageCase {
  const char* name;
  int width, height;
  int resolution;
  int orientation;
  // Goes to the reference only. The stage is not told and has to decide on the cut from the
  // resolution setting and the picture: 640x360 is cut at resolution 2 but not at resolution 1.
  bool cut;
  uint32_t outWidth, outHeight;
};

class ColourStageMjpeg : public ColourStage, public ::testing::WithParamInterface<StageCase> {};

TEST_P(ColourStageMjpeg, MatchesTheOpenCvSequence) {
  const StageCase& c = GetParam();
  const auto picture = test::makePicture(c.width, c.height);
  auto jpeg = virt::EncodeJpeg(picture.data(), c.width, c.height);
  int w = 0, h = 0;
  const auto decoded = test::referenceDecode(jpeg, &w, &h);
  ASSERT_EQ(c.width, w);
  // The reference starts from the decoded JPEG, not from the original picture. The coding loss is
  // then the same on both sides, and the output can be compared byte for byte instead of within a
  // tolerance.
  const cv::Mat reference = test::referenceStage(decoded.data(), w, h, c.cut, c.orientation == 1);

  settings.rgbResolution = c.resolution;
  settings.rgbOrientation = c.orientation;
  const uvc_frame raw = rawFrame(jpeg, c.width, c.height);
  LogCapture cap;
  FramePtr out = run(raw);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(c.outWidth, out->width);
  EXPECT_EQ(c.outHeight, out->height);
  EXPECT_EQ(size_t{c.outWidth} * c.outHeight * 3, out->data_bytes);
  EXPECT_EQ(out->data_bytes, out->actual_bytes);
  expectSame(reference, *out);
  EXPECT_EQ(0, codecSeen);
  EXPECT_EQ(77u, out->sequence);
  EXPECT_EQ(1766371200123ull, out->timeStamp);
  EXPECT_EQ(1, out->frametypeid);
  EXPECT_EQ(9, out->frame_format);
  EXPECT_EQ(0u, out->depthStatus);
  EXPECT_EQ(0u, out->irStatus);
  EXPECT_EQ(0u, out->step);
  EXPECT_EQ(0, cap.count("failed"));
}

// Orientation 1 turns the picture and swaps the output sides; the cases with 0 and 3 stay
// landscape.
INSTANTIATE_TEST_SUITE_P(Cases, ColourStageMjpeg,
                         ::testing::Values(StageCase{"CutScaledTurned", 640, 360, 2, 1, true, 480, 640},
                                           StageCase{"CutScaledLandscape", 640, 360, 2, 0, true, 640, 480},
                                           StageCase{"NoCutAtResolution1", 640, 360, 1, 1, false, 360, 640},
                                           StageCase{"FullHdTurned", 1920, 1080, 0, 1, false, 1080, 1920},
                                           StageCase{"HdLandscape", 1280, 720, 1, 3, false, 1280, 720}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ColourStage, CutFrameHoldsTheMiddleColumnsScaled) {
  // 921,600 bytes, and its content is the cut of columns 80..559: the red ramp of
  // the picture (x * 255 / 639) starts near 80 * 255 / 639 = 32 and ends near 223.
  const auto picture = test::makePicture(640, 360);
  auto jpeg = virt::EncodeJpeg(picture.data(), 640, 360, 95);
  const uvc_frame raw = rawFrame(jpeg, 640, 360);
  // The settings are left at their defaults here, and the expected result is a cut and turned
  // frame.
  FramePtr out = run(raw);
  ASSERT_NE(nullptr, out);
  ASSERT_EQ(921600u, out->data_bytes);
  const auto* px = static_cast<const uint8_t*>(out->data);
  // After the turn, output row 0 is the picture's last column and the last row its first.
  const int lastRowFirstPixel = (639 * 480) * 3;
  // Index 0 is the red byte. The last column of the cut is 559, and 559 * 255 / 639 = 223; the
  // margin of 4 takes up coding and scaling differences.
  EXPECT_NEAR(223, px[0], 4);
  EXPECT_NEAR(32, px[lastRowFirstPixel], 4);
}

// A stage with helper threads for the scale and turn gives the same frames,
// picture after picture, as the plain OpenCV sequence.
TEST_F(ColourStage, HelpersGiveTheSameFrames) {
  ColourProcessor shared(2);
  for (int seed = 0; seed < 4; ++seed) {
    // Each seed moves the blue channel by 40 (it starts at 30, 70, 110 and 150), so a frame left
    // over from the previous round cannot match.
    const auto picture = test::makePicture(640, 360, seed);
    auto jpeg = virt::EncodeJpeg(picture.data(), 640, 360, 80);
    int w = 0, h = 0;
    const auto decoded = test::referenceDecode(jpeg, &w, &h);
    const cv::Mat reference = test::referenceStage(decoded.data(), w, h, true, true);
    const uvc_frame raw = rawFrame(jpeg, 640, 360);
    FramePtr out(shared.do_rgb_process(&raw, &decoder, &work, settings, &codecSeen));
    ASSERT_NE(nullptr, out);
    expectSame(reference, *out);
  }
}

TEST_F(ColourStage, FullHdFirstPixelIsTheTopRightDecodedPixel) {
  const auto picture = test::makePicture(1920, 1080);
  auto jpeg = virt::EncodeJpeg(picture.data(), 1920, 1080);
  int w = 0, h = 0;
  const auto decoded = test::referenceDecode(jpeg, &w, &h);
  settings.rgbResolution = 0;
  const uvc_frame raw = rawFrame(jpeg, 1920, 1080);
  FramePtr out = run(raw);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(1080u, out->width);
  EXPECT_EQ(1920u, out->height);
  // decoded[1919 * 3] is the last pixel of the first row. A counter-clockwise quarter turn brings
  // that corner to the top left, so it must be the first pixel out.
  EXPECT_EQ(0, std::memcmp(out->data, &decoded[1919 * 3], 3));
}

TEST_F(ColourStage, BrokenJpegQueuesNothing) {
  std::vector<uint8_t> block = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46};
  const uvc_frame raw = rawFrame(block, 640, 360);
  LogCapture cap;
  EXPECT_EQ(nullptr, run(raw));
  ASSERT_EQ(1, cap.count("mjpeg decocode failed!"));
  EXPECT_EQ(1, cap.count("ERROR in turbo decode while"));
  EXPECT_NE(std::string::npos,
            cap.lines()[cap.find("mjpeg decocode failed!")].text.find(":do_rgb_process]:"));
  EXPECT_EQ(0, codecSeen);
}

TEST_F(ColourStage, JpegOfAnotherSizeQueuesNothing) {
  const auto picture = test::makePicture(1280, 720);
  auto jpeg = virt::EncodeJpeg(picture.data(), 1280, 720);
  settings.rgbResolution = 0;
  // The JPEG itself is intact, but its header says 1280x720 while the frame announces 1920x1080.
  // The mismatch is handled as a failed decode and yields no frame.
  const uvc_frame raw = rawFrame(jpeg, 1920, 1080);
  LogCapture cap;
  EXPECT_EQ(nullptr, run(raw));
  EXPECT_EQ(1, cap.count("mjpeg decocode failed!"));
}

TEST_F(ColourStage, CorrectionRunsOnTheDecodedPictureBeforeTheCut) {
  const auto grey = test::uniformPicture(640, 360, 200, 200, 200);
  auto jpeg = virt::EncodeJpeg(grey.data(), 640, 360);
  int w = 0, h = 0;
  auto decoded = test::referenceDecode(jpeg, &w, &h);
  uint8_t table[256];
  // The exponent is computed from the whole decoded picture, then every byte goes through the
  // 256-entry table, and only after that does referenceStage cut, scale and turn.
  GammaTable(GammaExponent(decoded.data(), 640, 360), table);
  for (auto& b : decoded) b = table[b];
  const cv::Mat reference = test::referenceStage(decoded.data(), 640, 360, true, true);

  settings.correctionEnabled = true;
  const uvc_frame raw = rawFrame(jpeg, 640, 360);
  FramePtr out = run(raw);
  ASSERT_NE(nullptr, out);
  expectSame(reference, *out);
  EXPECT_GT(static_cast<const uint8_t*>(out->data)[0], 215) << "grey 200 is brightened";
}

// A frame arriving during a reconfiguration is dropped with its message, before any decoding.
struct DropCase {
  bool settingResolution, settingWorkMode;
  const char* message;
};

class ColourStageDrop : public ColourStage, public ::testing::WithParamInterface<DropCase> {};

TEST_P(ColourStageDrop, DropsWithItsMessage) {
  const DropCase& c = GetParam();
  const auto picture = test::makePicture(640, 360);
  auto jpeg = virt::EncodeJpeg(picture.data(), 640, 360);
  settings.isSettingResolution = c.settingResolution;
  settings.isSettingWorkMode = c.settingWorkMode;
  const uvc_frame raw = rawFrame(jpeg, 640, 360);
  LogCapture cap;
  EXPECT_EQ(nullptr, run(raw));
  EXPECT_EQ(1, cap.count(c.message));
  // Both messages share this prefix, so a count of one also proves that the second message is not
  // logged when both flags are set.
  ASSERT_EQ(1, cap.count("do_rgb_process is"));
  EXPECT_NE(std::string::npos, cap.lines()[0].text.find(":do_rgb_process]:"));
  EXPECT_EQ(-7, codecSeen);
  // 640 * 360 * 3 = 691,200 bytes is what a decoded picture would have filled; the untouched fill
  // shows that no decoding took place.
  for (size_t i = 0; i < 640 * 360 * 3; ++i) ASSERT_EQ(0xA5, workBuffer[i]);
}

// The third case fixes the precedence: with both flags set, the resolution message is the one
// logged.
INSTANTIATE_TEST_SUITE_P(Cases, ColourStageDrop,
                         ::testing::Values(DropCase{false, true, "do_rgb_process isSettingWorkMode wait"},
                                           DropCase{true, false, "do_rgb_process isSettingResolution wait"},
                                           DropCase{true, true, "do_rgb_process isSettingResolution wait"}));

TEST_F(ColourStage, FramesWithoutDataOrRoomAreDropped) {
  std::vector<uint8_t> empty;
  uvc_frame raw = rawFrame(empty, 640, 360);
  // data() of an empty vector need not be null, so the pointer is cleared explicitly.
  raw.data = nullptr;
  LogCapture cap;
  // Called directly because run() takes a reference and cannot pass a null frame. Frames with
  // nothing in them are dropped silently, unlike the oversized one below.
  EXPECT_EQ(nullptr, processor.do_rgb_process(nullptr, &decoder, &work, settings, &codecSeen));
  EXPECT_EQ(nullptr, run(raw));
  EXPECT_EQ(0u, cap.lines().size());
  EXPECT_EQ(-7, codecSeen);

  // An announced size beyond 1920 x 1080 cannot be read from the work frame.
  std::vector<uint8_t> block = {0xFF, 0xD8, 0x00};
  // The announced size alone decides: the block holds three bytes, yet 4000 * 3000 * 3 =
  // 36,000,000 bytes would be needed for the picture.
  const uvc_frame huge = rawFrame(block, 4000, 3000);
  EXPECT_EQ(nullptr, run(huge));
  EXPECT_TRUE(cap.contains("do_rgb_process colour picture 4000x3000 does not fit the colour buffers"));
}

TEST_F(ColourStage, H264BlocksAreDecodedAndQueuedEvenWithoutAPicture) {
  bool ok = false;
  auto units = test::encodeStream(640, 360, 2, &ok);
  SKIP_WITHOUT_H264(ok);
  uvc_frame raw = rawFrame(units[0], 640, 360);

  // The first block completes no picture: the frame is built from what the buffer holds.
  FramePtr first = run(raw);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(1, codecSeen);
  EXPECT_EQ(0, first->frame_format);
  const cv::Mat stale = test::referenceStage(workBuffer.data(), 640, 360, true, true);
  expectSame(stale, *first);

  raw = rawFrame(units[1], 640, 360);
  FramePtr second = run(raw);
  ASSERT_NE(nullptr, second);
  // The buffer now holds the first decoded picture (its cut's columns: only
  // those are converted); the frame is its cut, scale and turn.
  const auto picture = test::makePicture(640, 360, 0);
  double diff = 0.0;
  for (int y = 0; y < 360; ++y) {
    const size_t at = (static_cast<size_t>(y) * 640 + wire::kColourCutX) * 3u;
    diff += test::meanAbsDiff(workBuffer.data() + at, picture.data() + at, wire::kColourCutWidth * 3u) / 360;
  }
  EXPECT_LT(diff, 10.0);
  const cv::Mat reference = test::referenceStage(workBuffer.data(), 640, 360, true, true);
  expectSame(reference, *second);
}

TEST_F(ColourStage, CodecSeenFollowsTheLastBlock) {
  bool ok = false;
  auto units = test::encodeStream(640, 360, 1, &ok);
  SKIP_WITHOUT_H264(ok);
  const auto picture = test::makePicture(640, 360);
  auto jpeg = virt::EncodeJpeg(picture.data(), 640, 360);
  // The returned frame is not needed and is freed at the end of the statement; only codecSeen
  // matters here.
  run(rawFrame(units[0], 640, 360));
  EXPECT_EQ(1, codecSeen);
  run(rawFrame(jpeg, 640, 360));
  EXPECT_EQ(0, codecSeen);
}

// The rotation helper against OpenCV's transpose and vertical flip, odd sizes and padded rows included.
struct RotateCase {
  int width, height, padding;
};

class RotateRgb : public ::testing::TestWithParam<RotateCase> {};

TEST_P(RotateRgb, EqualsTransposeThenFlip) {
  const RotateCase c = GetParam();
  const size_t stride = static_cast<size_t>(c.width) * 3 + c.padding;
  std::vector<uint8_t> src(stride * c.height);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 31 + i / 7);
  cv::Mat in(c.height, c.width, CV_8UC3, src.data(), stride);
  cv::Mat expected;
  cv::transpose(in, expected);
  cv::flip(expected, expected, 0);
  ASSERT_TRUE(expected.isContinuous());
  // The kernel of this CPU and the portable one; buffers of the exact size,
  // so that a read or write past them shows under the address sanitizer.
  for (auto rotate : {&rotateRgb90CounterClockwise, &rotateRgb90CounterClockwisePortable}) {
    std::vector<uint8_t> dst(static_cast<size_t>(c.width) * c.height * 3, 0);
    rotate(src.data(), c.width, c.height, stride, dst.data());
    EXPECT_EQ(0, std::memcmp(expected.data, dst.data(), dst.size()))
        << (rotate == &rotateRgb90CounterClockwise ? rotateRgbKernel() : "portable");
  }
}

// Widths and heights of every remainder by four, both sides of the eight
// pixels the vector kernel needs, and the three colour sizes.
INSTANTIATE_TEST_SUITE_P(Cases, RotateRgb,
                         ::testing::Values(RotateCase{1, 1, 0}, RotateCase{33, 17, 0}, RotateCase{17, 33, 5},
                                           RotateCase{64, 32, 0}, RotateCase{640, 480, 0},
                                           RotateCase{65, 97, 3}, RotateCase{7, 9, 0}, RotateCase{8, 1, 0},
                                           RotateCase{8, 5, 0}, RotateCase{9, 6, 0}, RotateCase{10, 7, 1},
                                           RotateCase{11, 4, 0}, RotateCase{12, 13, 2}, RotateCase{4, 8, 0},
                                           RotateCase{640, 360, 0}, RotateCase{1280, 720, 0},
                                           RotateCase{1920, 1080, 0}));

}  // namespace
}  // namespace tarnel
