// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the fused bilinear scale and turn against cv::resize followed by transpose and flip.
#include "colour/CutScaleRotate.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__arm__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace tarnel {
namespace {

// OpenCV's thread pool is built without ThreadSanitizer, which cannot see its
// synchronisation: the references run on the calling thread in these tests,
// so that only the helpers of the scale are threads here.
class SerialOpenCv : public ::testing::Environment {
 public:
  void SetUp() override { cv::setNumThreads(0); }
};
const ::testing::Environment* const kSerialOpenCv = ::testing::AddGlobalTestEnvironment(new SerialOpenCv);

struct ScaleCase {
  const char* name;
  int srcWidth, srcHeight, dstWidth, dstHeight;
  bool allowAvx2;
  bool expectFused;  // the 3:4 scale has the fused form
  int helpers;       // threads that share the batches of 16 output rows
  bool allowVector;  // false: the plain loops, whatever the processor
};

// The loops a fused scale must run here: the processor's vector ones (not the
// plain ones a failed NEON check falls back to), or the plain ones on request.
const char* expectedKernel(const ScaleCase& c) {
  if (!c.expectFused) return "opencv";
  if (!c.allowVector) return "portable";
#if defined(__x86_64__)
  return c.allowAvx2 && __builtin_cpu_supports("avx2") ? "avx2" : "sse2";
#elif defined(__SSE2__)
  return "sse2";
#elif defined(__aarch64__) || defined(__ARM_NEON)
  return "neon";
#elif defined(__arm__) && defined(__linux__)
  return (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0 ? "neon" : "portable";
#else
  return "portable";
#endif
}

class CutScaleRotateCases : public ::testing::TestWithParam<ScaleCase> {};

// A cut-out of a larger random picture (rows padded), as the colour stage passes it.
TEST_P(CutScaleRotateCases, EqualsResizeThenTurn) {
  const ScaleCase& c = GetParam();
  cv::Mat whole(c.srcHeight + 4, c.srcWidth + 160, CV_8UC3);
  CutScaleRotate scaler(c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight, c.allowAvx2, c.helpers,
                        c.allowVector);
  scaler.setChoosing(false);
  // Debian's OpenCV computes as the fused form does, on x86 and ARM.
  EXPECT_EQ(c.expectFused, scaler.fused());
  EXPECT_STREQ(expectedKernel(c), scaler.kernel());
  // Helpers serve the fused form only, at most one fewer than there are batches.
  const int batches = (c.dstWidth + 15) / 16;
  EXPECT_EQ(scaler.fused() ? std::min(c.helpers, batches - 1) : 0, scaler.helpers());
  if (!c.allowAvx2) {
    EXPECT_FALSE(scaler.usesAvx2());
  }
  for (int seed = 1; seed <= 3; ++seed) {
    cv::RNG rng(seed);
    rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
    if (seed == 3) whole.setTo(cv::Scalar(255, 255, 255));  // the largest sums
    const cv::Mat in = whole(cv::Rect(80, 2, c.srcWidth, c.srcHeight));
    cv::Mat scaled, expected;
    cv::resize(in, scaled, cv::Size(c.dstWidth, c.dstHeight), 0, 0, cv::INTER_LINEAR);
    cv::transpose(scaled, expected);
    cv::flip(expected, expected, 0);
    std::vector<uint8_t> out(static_cast<size_t>(c.dstWidth) * c.dstHeight * 3 + 16, 0x5A);
    scaler.run(in.data, in.step, out.data());
    ASSERT_EQ(0, std::memcmp(expected.data, out.data(), expected.total() * 3)) << "seed " << seed;
    for (size_t i = expected.total() * 3; i < out.size(); ++i)
      ASSERT_EQ(0x5A, out[i]) << "written past the picture";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutScaleRotateCases,
    ::testing::Values(ScaleCase{"ColourCut", 480, 360, 640, 480, true, true, 0, true},
                      ScaleCase{"ColourCutTwoHelpers", 480, 360, 640, 480, true, true, 2, true},
                      ScaleCase{"ColourCutSse2", 480, 360, 640, 480, false, true, 0, true},
                      ScaleCase{"ColourCutSse2Helpers", 480, 360, 640, 480, false, true, 3, true},
                      // Two batches: one helper at most; a batch narrower than 16 columns.
                      ScaleCase{"SmallThreeToFour", 24, 18, 32, 24, true, true, 4, true},
                      ScaleCase{"NarrowLastBatch", 36, 27, 48, 36, true, true, 2, true},
                      // Columns 3:4 but rows not: the vertical pass runs pixel by pixel.
                      ScaleCase{"RowsNotPeriodic", 480, 360, 640, 400, true, true, 1, true},
                      // The plain loops, which the vector ones fall back to, on every processor.
                      ScaleCase{"ColourCutPortable", 480, 360, 640, 480, true, true, 0, false},
                      ScaleCase{"ColourCutPortableHelpers", 480, 360, 640, 480, true, true, 2, false},
                      ScaleCase{"LastBatchOfEight", 30, 27, 40, 36, true, true, 2, true},
                      ScaleCase{"LastBatchOfEightPortable", 30, 27, 40, 36, true, true, 1, false},
                      ScaleCase{"RowsNotPeriodicPortable", 480, 360, 640, 400, true, true, 0, false},
                      // Weights that are not multiples of 16: cv::resize does it all.
                      ScaleCase{"OtherScale", 480, 360, 600, 470, true, false, 2, true}),
    [](const auto& p) { return std::string(p.param.name); });

// Many pictures in a row through one object with helpers: every batch of every
// picture is written once and complete before run() returns (a helper that
// still wrote into the previous picture, or a batch taken twice or never,
// shows as a difference from the serial result).
TEST(CutScaleRotateHelpers, EveryPictureCompleteWhenRunReturns) {
  CutScaleRotate serial(480, 360, 640, 480, true, 0);
  CutScaleRotate shared(480, 360, 640, 480, true, 3);
  if (!shared.fused()) GTEST_SKIP() << "no fused form on this platform";
  ASSERT_EQ(3, shared.helpers());
  shared.setChoosing(false);  // the helpers on every picture, however slow this machine makes them
  cv::Mat whole(360, 640, CV_8UC3);
  const size_t bytes = 640u * 480u * 3u;
  std::vector<uint8_t> expected(bytes), out(bytes);
  for (int picture = 0; picture < 40; ++picture) {
    cv::RNG rng(100 + picture);
    rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat in = whole(cv::Rect(80, 0, 480, 360));
    serial.run(in.data, in.step, expected.data());
    std::fill(out.begin(), out.end(), static_cast<uint8_t>(picture * 7));
    shared.run(in.data, in.step, out.data());
    ASSERT_EQ(0, std::memcmp(expected.data(), out.data(), bytes)) << "picture " << picture;
  }
}

// Left to choose, the object goes one way or the other from picture to
// picture; the output is the same either way.
TEST(CutScaleRotateHelpers, ChoosingKeepsTheOutput) {
  CutScaleRotate serial(480, 360, 640, 480, true, 0);
  CutScaleRotate choosing(480, 360, 640, 480, true, 2);
  if (!choosing.fused()) GTEST_SKIP() << "no fused form on this platform";
  cv::Mat whole(360, 480, CV_8UC3);
  const size_t bytes = 640u * 480u * 3u;
  std::vector<uint8_t> expected(bytes), out(bytes);
  for (int picture = 0; picture < 40; ++picture) {
    cv::RNG rng(500 + picture);
    rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
    serial.run(whole.data, whole.step, expected.data());
    choosing.run(whole.data, whole.step, out.data());
    ASSERT_EQ(0, std::memcmp(expected.data(), out.data(), bytes)) << "picture " << picture;
  }
}

}  // namespace
}  // namespace tarnel
