// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Filter0301 pipeline: Run branches, box filter, clamp, time filter, correction.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "FilterReference.h"
#include "filters/ConvertImage.h"
#include "filters/Filter0301.h"
#include "filters/ResizeNearest.h"

namespace tarnel {
namespace {

using test::Identical;
using test::RandomDepth;

// Runs Filter0301, the nearest-neighbour resizes and convertImage on synthetic images and compares
// the results with the test::Ref functions, with OpenCV or with values worked out by hand.
// Pipeline tests choose a mode or range, load maps through InitFilterData where undistortion or
// correction needs them, and then call Run, which changes the depth image in place. The time
// filter's history lives in the Filter0301 object, so a test builds a new object for a fresh start
// and keeps the same one to carry frames over. The sentinel below fills outputs so that pixels a
// pass leaves alone can be recognised.
constexpr uint16_t kSentinel = 0xBEEF;

// Maps that shift every pixel by up to one in each direction, so some output
// pixels fall outside the source and get the border value 0.
void WobbleMaps(cv::Size size, cv::Mat& mapX, cv::Mat& mapY) {
  mapX.create(size, CV_32FC1);
  mapY.create(size, CV_32FC1);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      // Rows 0, 1 and 2 read from columns x - 1, x and x + 1, and odd columns read one row higher.
      // Pixel (0, 0) therefore asks for column -1 and gets the border value. The coordinates are
      // whole numbers, so no interpolation between pixels comes into play.
      mapX.at<float>(y, x) = static_cast<float>(x + (y % 3) - 1);
      mapY.at<float>(y, x) = static_cast<float>(y - (x % 2));
    }
  }
}

// Correction factors within ten percent of 1, different for each pixel, so that a factor applied
// to the wrong pixel changes the result.
cv::Mat Factors(cv::RNG& rng, cv::Size size) {
  cv::Mat f(size, CV_32FC1);
  rng.fill(f, cv::RNG::UNIFORM, 0.9, 1.1);
  return f;
}

// Passes if f throws a cv::Exception whose code is StsAssert and whose text is exactly the failed
// condition. CV_Assert takes that text from its source expression, so rewording a condition in the
// filter, even without changing its meaning, breaks the tests that quote it.
template <typename F>
void ExpectAssertion(F f, const char* text) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    EXPECT_EQ(e.err, text);
  }
}

TEST(Filter0301Run, RejectsEmptyOrNon16BitDepth) {
  // Covers no data at all, zero rows, too few bits, too many channels and a float image; the last
  // three have valid sizes, so the type check alone must refuse them.
  cv::Mat cases[] = {cv::Mat(), cv::Mat(0, 5, CV_16UC1), cv::Mat(4, 4, CV_8UC1, cv::Scalar(7)),
                     cv::Mat(4, 4, CV_16UC3, cv::Scalar(7, 7, 7)), cv::Mat(4, 4, CV_32FC1, cv::Scalar(7))};
  for (cv::Mat& depth : cases) {
    Filter0301 f;
    f.SetMode(CAMERA_MODE_0_NEAR);
    const cv::Mat before = depth.clone();
    // The switches are, in order: undistortion, correction, box filtering with clamp, time filter,
    // edge removal. All are on here, so the check must come before any of the stages.
    ExpectAssertion([&] { f.Run(depth, true, true, true, true, true); },
                    "!depth.empty() && depth.type() == CV_16UC1");
    EXPECT_TRUE(depth.empty() ? before.empty() : Identical(depth, before));
    // Empty work images and history show that the refusal happened before any state was set up.
    EXPECT_TRUE(f.mWork1.empty());
    EXPECT_TRUE(f.mHistory.empty());
  }
}

TEST(Filter0301Run, AllSwitchesOffLeavesDepthUnchanged) {
  cv::RNG rng(1);
  Filter0301 f;
  f.SetMode(CAMERA_MODE_0_NEAR);  // the clamp would change pixels above 1848
  // RandomDepth takes rows before columns, the reverse of cv::Size, so this image is 64 wide and
  // 48 high.
  cv::Mat depth = RandomDepth(rng, 48, 64, 3000, 2000, 0.1);
  const cv::Mat before = depth.clone();
  const uint16_t* data = depth.ptr<uint16_t>();
  f.Run(depth, false, false, false, false, false);
  EXPECT_TRUE(Identical(depth, before));
  // The same data pointer proves that the image was not replaced by an equal copy. The round trip
  // through half resolution must be skipped too, as it would lose detail.
  EXPECT_EQ(depth.ptr<uint16_t>(), data);
  EXPECT_TRUE(f.mWork1.empty());
}

TEST(Filter0301Run, UndistortionOnlyIsRemapAtHalfResolutionUnclamped) {
  cv::RNG rng(2);
  Filter0301 f;
  f.SetMode(CAMERA_MODE_0_NEAR);
  // Set to the opposite of the switch passed to Run, so that the check below can tell whether Run
  // stored it.
  f.mRemoveEdge = false;
  cv::Mat mapX, mapY;
  WobbleMaps(cv::Size(32, 24), mapX, mapY);
  // The maps are 32 x 24 because remapping happens after the 64 x 48 frame is halved. The
  // correction map may stay empty as long as the correction switch is off.
  f.InitFilterData(500, 500, 16, 12, mapX, mapY, cv::Mat());
  cv::Mat depth = RandomDepth(rng, 48, 64, 3000, 2500, 0.05);
  const cv::Mat expected = test::RefUp(test::RefRemap(test::RefDown(depth, 2), mapX, mapY), 2);
  // The time filter switch is on, yet it has no effect here, because that stage belongs to the box
  // filtering branch, which is off.
  f.Run(depth, true, false, false, true, true);
  EXPECT_TRUE(Identical(depth, expected));
  EXPECT_FALSE(f.mRemoveEdge);      // this branch leaves it alone
  EXPECT_TRUE(f.mHistory.empty());  // and runs no time filter
}

TEST(Filter0301Run, HalfResolutionBranchWithCorrection) {
  cv::RNG rng(3);
  cv::Mat mapX, mapY;
  WobbleMaps(cv::Size(32, 24), mapX, mapY);
  const cv::Mat factors = Factors(rng, cv::Size(32, 24));
  for (bool undistort : {false, true}) {
    SCOPED_TRACE(undistort);
    Filter0301 f;
    f.SetRangeValue(CAMERA_MODE_CUSTOM, 500, 4000);
    f.InitFilterData(500, 500, 16, 12, mapX, mapY, factors);
    cv::Mat depth = RandomDepth(rng, 48, 64, 2500, 2200, 0.05);
    // The order matters: the correction factors are indexed by undistorted pixels, so remapping
    // has to come before the correction. Its own range test is the one limit applied in this
    // branch; no clamp follows the doubling.
    cv::Mat half = test::RefDown(depth, 2);
    if (undistort) half = test::RefRemap(half, mapX, mapY);
    test::RefCorrect(half, factors, 500, 4000);
    const cv::Mat expected = test::RefUp(half, 2);
    f.Run(depth, undistort, true, false, false, false);
    EXPECT_TRUE(Identical(depth, expected));
  }
}

// The whole filtering branch against the reference, over several frames so
// the time filter's history is exercised.
TEST(Filter0301Run, FullPipelineMatchesReferenceAt320x240) {
  cv::RNG rng(4);
  // 640 x 480 is the camera's size; 90 x 54 leaves rows that are not a
  // multiple of the vector width.
  for (const cv::Size full : {cv::Size(640, 480), cv::Size(90, 54)}) {
    const cv::Size reduced(full.width / 2, full.height / 2);
    cv::Mat mapX, mapY;
    WobbleMaps(reduced, mapX, mapY);
    const cv::Mat factors = Factors(rng, reduced);
    for (int mode : {0, 1, 4}) {
      for (bool removeEdge : {true, false}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " removeEdge " << removeEdge);
        Filter0301 f;
        f.SetMode(static_cast<CameraMode>(mode));
        f.InitFilterData(500, 500, 160, 120, mapX, mapY, factors);
        // Lives across the frames as the filter's second work image does. The box filter leaves a
        // border two pixels wide unwritten, so the border stays at the zeros set here, and the
        // second pass reads those zeros as neighbours.
        cv::Mat work2 = cv::Mat::zeros(reduced, CV_16UC1);
        cv::Mat history;
        for (int frame = 0; frame < 3; ++frame) {
          cv::Mat depth = RandomDepth(rng, full.height, full.width, 1500 + 40 * frame, 60, 0.03);
          cv::Mat w1 = test::RefRemap(test::RefDown(depth, 2), mapX, mapY);
          test::RefCorrect(w1, factors, f.mMinDepth, f.mMaxDepth);
          // The first pass accepts differences up to three times as large as the second, so it
          // smooths coarsely and the second refines the result.
          test::RefBoxFilter(w1, work2, 3 * f.mBoxThreshold, 6, removeEdge);
          // The output goes back into w1, whose two-pixel border still holds the corrected but
          // unfiltered depth; that border reaches the final image.
          test::RefBoxFilter(work2, w1, f.mBoxThreshold, 6, removeEdge);
          cv::Mat expected = test::RefUp(w1, 2);
          // Clamping comes after the doubling, so the history has the full frame size and not the
          // reduced one. The thresholds are read from the filter object because they depend on the
          // mode.
          test::RefClampTime(expected, f.mMinDepth, f.mMaxDepth, f.mInvalidValue, &history,
                             f.mTimeFilterThreshold, f.mTimeFilterWeight);

          f.Run(depth, true, true, true, true, removeEdge);
          ASSERT_EQ(depth.size(), full);
          EXPECT_EQ(f.mWork1.size(), reduced);
          EXPECT_EQ(f.mWork2.size(), reduced);
          // Unlike the half-resolution branch, the filtering branch does store the switch in the
          // object, where the box filter reads it.
          EXPECT_EQ(f.mRemoveEdge, removeEdge);
          EXPECT_TRUE(Identical(depth, expected)) << "frame " << frame;
          EXPECT_TRUE(Identical(f.mHistory, history)) << "frame " << frame;
        }
      }
    }
  }
}

// The row passes share their bands with the object's own helper threads:
// with any number of them, frame after frame (the time filter's history
// carries over), the same depth and history as on one thread. Heights that
// split unevenly, bands of one row, fewer rows than threads.
TEST(Filter0301Run, EveryThreadCountGivesTheOneThreadResult) {
  // The last size is reduced to 10 x 5, which leaves five rows for up to eight threads.
  for (const cv::Size full : {cv::Size(640, 480), cv::Size(90, 54), cv::Size(20, 10)}) {
    const cv::Size reduced(full.width / 2, full.height / 2);
    cv::Mat mapX, mapY;
    WobbleMaps(reduced, mapX, mapY);
    cv::RNG rng(8);
    const cv::Mat factors = Factors(rng, reduced);
    // Generated once per size, so each thread count sees identical input; drawing from rng inside
    // the loop would give each count other frames.
    std::vector<cv::Mat> frames;
    for (int frame = 0; frame < 3; ++frame)
      frames.push_back(RandomDepth(rng, full.height, full.width, 1500 + 40 * frame, 60, 0.03));
    std::vector<cv::Mat> expected;
    // One thread must come first, as its run fills the expected images that the other counts are
    // compared with.
    for (int threads : {1, 2, 3, 5, 8}) {
      SCOPED_TRACE(testing::Message() << full << ", " << threads << " threads");
      Filter0301 f;
      f.SetWorkerThreads(threads);
      f.SetMode(CAMERA_MODE_0_NEAR);
      f.InitFilterData(500, 500, reduced.width / 2.0, reduced.height / 2.0, mapX, mapY, factors);
      for (size_t k = 0; k < frames.size(); ++k) {
        cv::Mat depth = frames[k].clone();
        // Filtering with every stage, then the half-resolution branch.
        f.Run(depth, true, true, true, true, true);
        cv::Mat corrected = frames[k].clone();
        // This call falls between two filtered frames of the same object, so it also shows that
        // the half-resolution branch does not disturb the history in a way that depends on the
        // threads.
        f.Run(corrected, false, true, false, false, false);
        if (threads == 1) {
          expected.push_back(depth);
          // Needs a clone, because the next frame updates mHistory in place and would change the
          // stored image as well. The other two are fresh copies for each frame. Each frame adds
          // three images, hence the indices 3 * k, 3 * k + 1 and 3 * k + 2 below.
          expected.push_back(f.mHistory.clone());
          expected.push_back(corrected);
        } else {
          EXPECT_TRUE(Identical(depth, expected[3 * k])) << "frame " << k;
          EXPECT_TRUE(Identical(f.mHistory, expected[3 * k + 1])) << "frame " << k;
          EXPECT_TRUE(Identical(corrected, expected[3 * k + 2])) << "frame " << k;
        }
      }
    }
  }
}

TEST(ResizeNearest, SameAsOpenCv) {
  cv::RNG rng(8);
  const cv::Size sizes[] = {{640, 480}, {641, 481}, {643, 479}, {7, 1}, {1, 3}, {2, 2}, {37, 23}};
  for (const cv::Size size : sizes) {
    for (double factor : {0.5, 2.0, 1.0 / 3.0, 3.0}) {
      SCOPED_TRACE(testing::Message() << size << " x" << factor);
      const cv::Mat src = RandomDepth(rng, size.height, size.width, 30000, 30000, 0.0);
      // The output starts at 3 x 3, so it has to be recreated whenever the result has another
      // size.
      cv::Mat expected, got(3, 3, CV_16UC1);
      bool opencvFailed = false;
      try {
        cv::resize(src, expected, cv::Size(), factor, factor, cv::INTER_NEAREST);
      } catch (const cv::Exception&) {
        // For example, a height of 1 times 0.5 is 0.5, which rounds to the even number 0, and
        // OpenCV refuses an empty result. ResizeNearest must then throw as well.
        opencvFailed = true;  // rounds to an empty size
      }
      if (opencvFailed) {
        EXPECT_THROW(ResizeNearest(src, got, factor), cv::Exception);
      } else {
        ResizeNearest(src, got, factor);
        EXPECT_TRUE(Identical(got, expected));
      }
    }
  }
  // Too small to halve: the same error as OpenCV's.
  cv::Mat dot(1, 1, CV_16UC1, cv::Scalar(5)), out;
  EXPECT_THROW(ResizeNearest(dot, out, 0.5), cv::Exception);
}

// The general nearest resize against OpenCV's on the same inputs: the mapping
// stage's scales at the three colour sizes (the turned 1920x1080, 1280x720
// and 640x360 pictures to 640 on their longer side, the registered depth back
// up), then odd sizes, factors and pixel sizes, sources and outputs that are
// parts of larger images.
TEST(ResizeNearestTo, SameAsOpenCv) {
  struct Case {
    cv::Size src;
    int type;
    cv::Size dsize;  // empty: by the factors
    double fx, fy;
  };
  // Sizes are width first. When a target size is given, the scale follows from the two sizes;
  // otherwise the size is rounded from the factors. So 240 * 3.0000001 still gives 720 columns
  // although the factor is not exactly 3, and a shortcut for whole factors must not mistake one
  // for the other.
  const Case cases[] = {
      {{1080, 1920}, CV_8UC3, {}, 640.0 / 1920, 640.0 / 1920},
      {{720, 1280}, CV_8UC3, {}, 640.0 / 1280, 640.0 / 1280},
      {{360, 640}, CV_8UC3, {}, 1.0, 1.0},
      {{360, 640}, CV_16UC1, {1080, 1920}, 0, 0},
      {{360, 640}, CV_16UC1, {720, 1280}, 0, 0},
      {{360, 640}, CV_8UC3, {1080, 1920}, 0, 0},
      {{1920, 1080}, CV_8UC3, {}, 1.0 / 3, 1.0 / 3},
      {{641, 359}, CV_8UC3, {}, 1.0 / 3, 0.37},
      {{37, 23}, CV_8UC1, {}, 2.7, 3.0},
      {{37, 23}, CV_8UC4, {100, 5}, 0, 0},
      {{38, 21}, CV_16UC3, {}, 0.49, 1.51},
      {{5, 7}, CV_32FC2, {13, 2}, 0, 0},
      {{1, 1}, CV_8UC3, {3, 3}, 0, 0},
      {{2, 9}, CV_8UC3, {1, 2}, 0, 0},
      {{7, 3}, CV_16UC1, {}, 3.0, 2.0},  // whole factors by scale, not by size
      {{7, 3}, CV_16UC1, {}, 2.0, 0.5},
      {{240, 5}, CV_16UC1, {}, 3.0000001, 3.0},
      {{5, 4}, CV_16UC1, {15, 9}, 0, 0},
  };
  cv::RNG rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src << " type " << c.type << " to " << c.dsize << " x" << c.fx << ","
                                    << c.fy);
    // The source as a part of a larger image, so that its rows have gaps.
    cv::Mat whole(c.src.height + 2, c.src.width + 3, c.type);
    rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat src = whole(cv::Rect(1, 1, c.src.width, c.src.height));
    cv::Mat expected;
    cv::resize(src, expected, c.dsize, c.fx, c.fy, cv::INTER_NEAREST);

    cv::Mat got;
    ResizeNearestTo(src, got, c.dsize, c.fx, c.fy);
    EXPECT_TRUE(Identical(got, expected));

    // Into a header over part of a larger buffer: written in place, nothing around it touched.
    cv::Mat frame(expected.rows + 2, expected.cols + 2, c.type, cv::Scalar::all(7));
    cv::Mat part = frame(cv::Rect(1, 1, expected.cols, expected.rows));
    // Mat::create keeps a buffer whose size and type already fit, so the pointer must survive the
    // call; a new allocation would leave the caller's frame without the result.
    const uint8_t* before = part.data;
    ResizeNearestTo(src, part, c.dsize, c.fx, c.fy);
    EXPECT_EQ(before, part.data);
    EXPECT_TRUE(Identical(part, expected));
    cv::Mat untouched = frame.clone();
    expected.copyTo(untouched(cv::Rect(1, 1, expected.cols, expected.rows)));
    EXPECT_TRUE(Identical(frame, untouched));
  }
  // What OpenCV refuses is refused alike.
  cv::Mat dot(1, 1, CV_8UC3, cv::Scalar::all(5)), out;
  // 1 * 0.4 rounds to 0, so the result would be empty. The next two calls pass an empty source,
  // and neither a size nor factors.
  EXPECT_THROW(ResizeNearestTo(dot, out, cv::Size(), 0.4, 0.4), cv::Exception);
  EXPECT_THROW(ResizeNearestTo(cv::Mat(), out, cv::Size(3, 3)), cv::Exception);
  EXPECT_THROW(ResizeNearestTo(dot, out, cv::Size()), cv::Exception);
}

// One centre pixel with its twelve neighbours, and the output expected at a threshold of 30 with
// the object's default minimum of neighbours.
struct PixelCase {
  const char* name;
  unsigned short centre;
  std::vector<unsigned short> neighbours;
  bool removeEdge;
  unsigned short expected;
};

TEST(AdaptiveBoxFilter, PixelCases) {
  // Expands pairs of count and value, so {{6, 1029}, {6, 5000}} becomes six times 1029 followed by
  // six times 5000.
  auto fill = [](std::initializer_list<std::pair<int, unsigned short>> parts) {
    std::vector<unsigned short> n;
    for (const auto& p : parts) n.insert(n.end(), p.first, p.second);
    return n;
  };
  // A neighbour counts if it differs by less than 30, and six must count. The result is then the
  // truncated mean of the centre and those neighbours: (1000 + 12 * 1010) / 13 = 1009.2 gives
  // 1009. With fewer than six, the pixel becomes 0 if edges are removed and keeps its value if
  // not.
  const PixelCase cases[] = {
      // 1029 is within 30 of 1000: six of them plus the centre make seven.
      {"1029 counts", 1000, fill({{6, 1029}, {6, 5000}}), true, (1000 + 6 * 1029) / 7},
      {"971 counts", 1000, fill({{6, 971}, {6, 0}}), true, (1000 + 6 * 971) / 7},
      {"1030 does not", 1000, fill({{6, 1030}, {6, 5000}}), true, 0},
      {"970 does not", 1000, fill({{6, 970}, {6, 5000}}), false, 1000},
      {"six similar average", 1000, fill({{6, 1010}, {6, 2000}}), true, (1000 + 6 * 1010) / 7},
      {"five similar, edge removed", 1000, fill({{5, 1010}, {7, 2000}}), true, 0},
      {"five similar, edge kept", 1000, fill({{5, 1010}, {7, 2000}}), false, 1000},
      {"twelve similar", 1000, fill({{12, 1010}}), true, 1009},
      {"mixed order",
       1000,
       {1010, 2000, 1010, 0, 1010, 2000, 1010, 0, 1010, 2000, 1010, 0},
       true,
       (1000 + 6 * 1010) / 7},
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    Filter0301 f;
    f.mRemoveEdge = c.removeEdge;
    std::vector<unsigned short> n = c.neighbours;
    ASSERT_EQ(n.size(), 12u);
    unsigned short out = kSentinel;
    f.adaptive_box_filter(c.centre, n.data(), out, 30);
    EXPECT_EQ(out, c.expected);

    // The same neighbourhood through the image pass: the diamond around (2, 2)
    // of a 5 x 5 image in the documented order.
    const int dy[12] = {-1, -1, -1, 0, 0, 1, 1, 1, -2, 2, 0, 0};
    const int dx[12] = {-1, 0, 1, -1, 1, -1, 0, 1, 0, 0, -2, 2};
    // Cells outside the diamond hold 60000, which is far from the centre value, so reading one of
    // them in place of a similar neighbour lowers the count.
    cv::Mat in(5, 5, CV_16UC1, cv::Scalar(60000));
    in.at<uint16_t>(2, 2) = c.centre;
    for (int k = 0; k < 12; ++k) in.at<uint16_t>(2 + dy[k], 2 + dx[k]) = n[k];
    cv::Mat output(5, 5, CV_16UC1, cv::Scalar(kSentinel));
    f.adaptive_box_filtering(in, output, 30);
    EXPECT_EQ(output.at<uint16_t>(2, 2), c.expected);
    // In a 5 x 5 image just the centre has two pixels on each side, so exactly one output pixel
    // may change.
    EXPECT_EQ(cv::countNonZero(output != kSentinel), 1);
  }
}

TEST(AdaptiveBoxFilter, NullNeighboursWriteNothing) {
  // With no neighbours to read, the function must return before touching out; neither 0 nor the
  // centre value is written.
  Filter0301 f;
  unsigned short out = kSentinel;
  f.adaptive_box_filter(1000, nullptr, out, 30);
  EXPECT_EQ(out, kSentinel);
}

TEST(AdaptiveBoxFilter, MatchesReferenceOnRandomImages) {
  cv::RNG rng(5);
  const struct {
    int rows, cols, base, spread, threshold, minNeighbours;
    double zeros;
  } cases[] = {
      {5, 5, 1000, 40, 30, 6, 0.1},       {6, 7, 1000, 60, 30, 6, 0.1},
      {240, 320, 1500, 80, 90, 6, 0.05},  {240, 320, 1500, 80, 30, 6, 0.05},
      {101, 37, 3000, 200, 180, 4, 0.2},  {64, 64, 60000, 5000, 60, 9, 0.0},
      {33, 65, 500, 500, 65535, 12, 0.3}, {17, 19, 1000, 30, 0, 0, 0.0},
      {40, 45, 1000, 30, 30, -3, 0.5},    {40, 45, 1000, 30, 30, 20, 0.0},
  };
  for (const auto& c : cases) {
    for (bool removeEdge : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << c.rows << "x" << c.cols << " thr " << c.threshold << " removeEdge " << removeEdge);
      const cv::Mat in = RandomDepth(rng, c.rows, c.cols, c.base, c.spread, c.zeros);
      Filter0301 f;
      f.mRemoveEdge = removeEdge;
      f.mMinNeighbours = c.minNeighbours;
      cv::Mat out(in.size(), CV_16UC1, cv::Scalar(kSentinel));
      // Both outputs start with the same sentinel, so a border pixel written by one side and not
      // the other is a difference too.
      cv::Mat expected = out.clone();
      f.adaptive_box_filtering(in, out, static_cast<unsigned short>(c.threshold));
      test::RefBoxFilter(in, expected, c.threshold, c.minNeighbours, removeEdge);
      EXPECT_TRUE(Identical(out, expected));
    }
  }
}

TEST(AdaptiveBoxFilter, NewOutputIsCreatedAndInputChecked) {
  Filter0301 f;
  cv::Mat in(8, 9, CV_16UC1, cv::Scalar(1000));
  // Wrong in both size and type, so the filter has to create a new output. Unlike an output that
  // already fits, whose border keeps its old content, a new one starts at zero.
  cv::Mat out(3, 3, CV_8UC1, cv::Scalar(1));
  f.adaptive_box_filtering(in, out, 30);
  ASSERT_EQ(out.type(), CV_16UC1);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(out.at<uint16_t>(4, 4), 1000);
  EXPECT_EQ(out.at<uint16_t>(0, 0), 0);  // the unwritten border of a new image is zero

  ExpectAssertion([&] { f.adaptive_box_filtering(cv::Mat(), out, 30); },
                  "!input.empty() && input.type() == CV_16UC1");
  ExpectAssertion([&] { f.adaptive_box_filtering(cv::Mat(8, 8, CV_32FC1), out, 30); },
                  "!input.empty() && input.type() == CV_16UC1");
}

TEST(AdaptiveBoxFilter, InPlaceCallReadsTheOriginal) {
  cv::RNG rng(6);
  Filter0301 f;
  cv::Mat img = RandomDepth(rng, 40, 50, 1000, 40, 0.1);
  cv::Mat expected = img.clone();
  // The reference reads from a separate copy, while expected begins as the original so that its
  // border matches. A filter that read pixels it had already overwritten would average filtered
  // values and differ from this.
  test::RefBoxFilter(img.clone(), expected, 30, 6, true);
  f.adaptive_box_filtering(img, img, 30);
  EXPECT_TRUE(Identical(img, expected));
}

TEST(Filter0301Run, ReducedImagesUnderFivePassUnfiltered) {
  cv::RNG rng(7);
  // Halved, these are 20 x 4, 4 x 20 and 4 x 4, so no pixel has two neighbours on each side. Both
  // box passes write nothing, and the first work image still holds the halved depth when it is
  // doubled and clamped.
  for (cv::Size size : {cv::Size(40, 8), cv::Size(8, 40), cv::Size(8, 8)}) {
    SCOPED_TRACE(size);
    Filter0301 f;
    f.SetMode(CAMERA_MODE_0_MID);
    cv::Mat depth = RandomDepth(rng, size.height, size.width, 2000, 1500, 0.2);
    cv::Mat expected = test::RefUp(test::RefDown(depth, 2), 2);
    test::RefClampTime(expected, f.mMinDepth, f.mMaxDepth, f.mInvalidValue, nullptr, 0, 0);
    f.Run(depth, false, false, true, false, true);
    EXPECT_TRUE(Identical(depth, expected));

    cv::Mat in = RandomDepth(rng, size.height / 2, size.width / 2, 1000, 10, 0);
    cv::Mat out(in.size(), CV_16UC1, cv::Scalar(kSentinel));
    f.adaptive_box_filtering(in, out, 30);
    EXPECT_EQ(cv::countNonZero(out != kSentinel), 0);
  }
}

// Blocks of one value, each 32 x 16 full-size pixels, so the box filter keeps
// the block centres as they are and only the clamp decides.
TEST(Filter0301Run, RangeClampAtModeBounds) {
  const uint16_t values[] = {0, 1, 1847, 1848, 1000, 60000};
  // The lower bound belongs to the range and the upper does not: 1 is kept and 1848 is refused,
  // while 1847 still passes.
  const bool keep[] = {false, true, true, false, true, false};
  cv::Mat depth(32, 16 * 6, CV_16UC1);
  for (int b = 0; b < 6; ++b) depth.colRange(16 * b, 16 * b + 16).setTo(cv::Scalar(values[b]));
  for (bool timeFilter : {false, true}) {
    SCOPED_TRACE(timeFilter);
    Filter0301 f;
    f.SetMode(CAMERA_MODE_0_NEAR);  // 1 .. 1848
    f.mInvalidValue = 7777;         // tell invalid pixels from zero ones
    cv::Mat d = depth.clone();
    f.Run(d, false, false, true, timeFilter, true);
    for (int b = 0; b < 6; ++b) {
      // Column 16 * b + 8 is column 8 * b + 4 after halving, the middle of a block eight columns
      // wide. On the first frame the time filter has no earlier depth to blend with, so both
      // rounds expect the same values.
      EXPECT_EQ(d.at<uint16_t>(16, 16 * b + 8), keep[b] ? values[b] : 7777) << values[b];
    }
  }
}

// A change below the mode's threshold moves the old value by 0.4 of the difference: 1000 to 1010
// gives 1004, and 1000 to 1039 gives 1015.6, stored as 1015. A larger change is taken over at
// once, as 1020 is in mode 0 and 1040 in mode 1. The flat images pass the box filter unchanged.
TEST(Filter0301Run, TimeFilterBlendsSmallChanges) {
  const struct {
    uint16_t first, second, expected;
    int mode;
  } cases[] = {
      {1000, 1010, 1004, 0}, {1000, 1020, 1020, 0}, {1000, 990, 996, 0},
      {1000, 1039, 1015, 1}, {1000, 1040, 1040, 1}, {1000, 1059, 1023, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " -> " << c.second << " mode " << c.mode);
    Filter0301 f;
    f.SetMode(static_cast<CameraMode>(c.mode));
    cv::Mat a(40, 40, CV_16UC1, cv::Scalar(c.first));
    // The first frame seeds the history and comes back as it was; the second must run on the same
    // object to be blended with it.
    f.Run(a, false, false, true, true, true);
    EXPECT_EQ(a.at<uint16_t>(20, 20), c.first);
    cv::Mat b(40, 40, CV_16UC1, cv::Scalar(c.second));
    f.Run(b, false, false, true, true, true);
    EXPECT_EQ(b.at<uint16_t>(20, 20), c.expected);
    // The cast drops any fraction, so the test holds whether the history keeps 1015.6 or 1015.
    EXPECT_EQ(static_cast<uint16_t>(f.mHistory.at<float>(20, 20)), c.expected);
  }
}

TEST(Filter0301Run, FirstTimeFilteredFrameSeedsHistoryUnclamped) {
  Filter0301 f;
  f.SetMode(CAMERA_MODE_0_NEAR);
  // Left half valid, right half above the range.
  auto frame = [](cv::Size size) {
    cv::Mat d(size, CV_16UC1, cv::Scalar(1000));
    d.colRange(size.width / 2, size.width).setTo(cv::Scalar(3000));
    return d;
  };
  // The object is shared and each step changes one dimension, so the history must restart when
  // either the width or the height differs.
  for (cv::Size size : {cv::Size(40, 32), cv::Size(48, 32), cv::Size(48, 40)}) {
    SCOPED_TRACE(size);
    cv::Mat d = frame(size);
    // Each size is new, so the first pass writes into a fresh (zeroed) image.
    cv::Mat w1 = test::RefDown(d, 2);
    cv::Mat w2 = cv::Mat::zeros(w1.size(), CV_16UC1);
    test::RefBoxFilter(w1, w2, 3 * f.mBoxThreshold, 6, true);
    test::RefBoxFilter(w2, w1, f.mBoxThreshold, 6, true);
    cv::Mat expected = test::RefUp(w1, 2);
    // No history is passed to the reference, since blending a first frame with itself should equal
    // plain clamping.
    test::RefClampTime(expected, f.mMinDepth, f.mMaxDepth, f.mInvalidValue, nullptr, 0, 0);
    f.Run(d, false, false, true, true, true);
    ASSERT_EQ(f.mHistory.size(), size);
    // Valid pixels were blended with themselves; clamped ones jumped to 0.
    EXPECT_EQ(d.at<uint16_t>(size.height / 2, 4), 1000);
    // The history was seeded with 3000 before the clamp. The clamped value 0 is too far from it to
    // be blended, so the pixel goes straight to 0 and the history follows.
    EXPECT_EQ(d.at<uint16_t>(size.height / 2, size.width - 4), 0);
    EXPECT_EQ(f.mHistory.at<float>(size.height / 2, 4), 1000.0f);
    EXPECT_EQ(f.mHistory.at<float>(size.height / 2, size.width - 4), 0.0f);
    EXPECT_TRUE(Identical(d, expected));
    cv::Mat asFloat;
    expected.convertTo(asFloat, CV_32F);
    EXPECT_TRUE(Identical(f.mHistory, asFloat));
  }
  // Switching the time filter off leaves the history alone.
  const cv::Mat kept = f.mHistory.clone();
  cv::Mat other(40, 40, CV_16UC1, cv::Scalar(1200));
  // The frame size differs from that of the history as well, which would reset it if the time
  // filter ran.
  f.Run(other, false, false, true, false, true);
  EXPECT_TRUE(Identical(f.mHistory, kept));
}

TEST(ComputeRealDepthByMap, SizeMismatchFailsBeforeAnyChange) {
  Filter0301 f;
  cv::Mat depth(4, 6, CV_16UC1, cv::Scalar(1000));
  // Both images have 24 elements but swapped sides, so comparing element counts would not be
  // enough.
  cv::Mat map(6, 4, CV_32FC1, cv::Scalar(2.0));
  ExpectAssertion([&] { f.ComputeRealDepthByMap(depth, map); }, "mDepth.size() == mMapDepth.size()");
  EXPECT_EQ(cv::countNonZero(depth != 1000), 0);
  cv::Mat none;
  ExpectAssertion([&] { f.ComputeRealDepthByMap(depth, none); }, "mDepth.size() == mMapDepth.size()");
  // Run with the correction but without InitFilterData hits the same check.
  f.SetMode(CAMERA_MODE_0_NEAR);
  cv::Mat frame(8, 8, CV_16UC1, cv::Scalar(1000));
  // The frame is halved to 4 x 4 while the correction map is still empty, so the sizes differ. The
  // failure comes from the correction step and not from the check at the start of Run.
  ExpectAssertion([&] { f.Run(frame, false, true, false, false, false); },
                  "mDepth.size() == mMapDepth.size()");
}

TEST(ComputeRealDepthByMap, SixteenBitBoundsAndTruncation) {
  Filter0301 f;
  f.SetRangeValue(CAMERA_MODE_CUSTOM, 100, 2000);
  // The range is tested on the incoming value, not on the product: 1000 * 70 is far above 2000,
  // yet it is kept and saturates at 65535. Values below 100 or from 2000 upwards become 0.
  // Products are truncated, so 999.9 gives 999, and a negative or NaN product gives 0.
  const struct {
    uint16_t v;
    float factor;
    uint16_t expected;
  } cases[] = {
      {1000, 1.5f, 1500},   {1000, 0.9999f, 999}, {99, 1.0f, 0},
      {100, 1.0f, 100},     {1999, 1.0f, 1999},   {2000, 1.0f, 0},
      {1000, 70.0f, 65535}, {1000, -1.0f, 0},     {1000, std::numeric_limits<float>::quiet_NaN(), 0}};
  const int n = static_cast<int>(std::size(cases));
  cv::Mat depth(1, n, CV_16UC1), map(1, n, CV_32FC1);
  for (int i = 0; i < n; ++i) {
    depth.at<uint16_t>(0, i) = cases[i].v;
    map.at<float>(0, i) = cases[i].factor;
  }
  f.ComputeRealDepthByMap(depth, map);
  for (int i = 0; i < n; ++i) EXPECT_EQ(depth.at<uint16_t>(0, i), cases[i].expected) << i;
}

TEST(ComputeRealDepthByMap, FloatDepthIsAFractionOfTheScale) {
  Filter0301 f;
  f.SetRangeValue(CAMERA_MODE_CUSTOM, 100, 1000);  // lower bound 0.1
  // Float depth is tested as a share of the maximum, with 100 / 1000 = 0.1 as the lower bound.
  // Here the upper bound is part of the range: 1.0 passes and gives 2.0, whereas 16-bit depth
  // equal to the maximum becomes 0.
  const float in[] = {1.0f, 1.0001f, 0.5f, 0.1f, 0.0999f, 0.0f};
  const float out[] = {2.0f, 0.0f, 1.0f, 0.2f, 0.0f, 0.0f};
  cv::Mat depth(1, 6, CV_32FC1, const_cast<float*>(in));
  // The header above lies over a const array that the correction must not write to, so the clone
  // gives the image memory of its own.
  depth = depth.clone();
  cv::Mat map(1, 6, CV_32FC1, cv::Scalar(2.0));
  f.ComputeRealDepthByMap(depth, map);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(depth.at<float>(0, i), out[i]) << in[i];
}

TEST(ComputeRealDepthByMap, OtherTypesUntouchedAndMapMustBeFloat) {
  Filter0301 f;
  cv::Mat bytes(3, 3, CV_8UC1, cv::Scalar(9));
  cv::Mat map(3, 3, CV_32FC1, cv::Scalar(2.0));
  f.ComputeRealDepthByMap(bytes, map);
  EXPECT_EQ(cv::countNonZero(bytes != 9), 0);

  cv::Mat depth(3, 3, CV_16UC1, cv::Scalar(1000));
  cv::Mat byteMap(3, 3, CV_8UC1, cv::Scalar(2));
  // A map with the right size but the wrong type is refused before the first pixel is changed. The
  // byte depth above is skipped quietly instead.
  ExpectAssertion([&] { f.ComputeRealDepthByMap(depth, byteMap); }, "mMapDepth.type() == CV_32FC1");
  EXPECT_EQ(cv::countNonZero(depth != 1000), 0);
}

TEST(Filter0301Geometry, Compute3dCoordHasYUp) {
  Filter0301 f;
  f.InitFilterData(500.0, 400.0, 320.0, 240.0, cv::Mat(), cv::Mat(), cv::Mat());
  cv::Point3d p;
  // The row comes before the column. With focal lengths 500 and 400 and centre (320, 240), x =
  // (420 - 320) * 1000 / 500 = 200 and y = (240 - 100) * 1000 / 400 = 350, positive because row
  // 100 lies above the centre.
  f.Compute3dCoord(100, 420, 1000, p);
  EXPECT_DOUBLE_EQ(p.x, 200.0);
  EXPECT_DOUBLE_EQ(p.y, 350.0);
  EXPECT_DOUBLE_EQ(p.z, 1000.0);
  f.Compute3dCoord(300, 220, 2000, p);
  EXPECT_DOUBLE_EQ(p.x, -400.0);
  EXPECT_DOUBLE_EQ(p.y, -300.0);
}

TEST(Filter0301Geometry, InitFilterDataCopiesImages) {
  Filter0301 f;
  cv::Mat m1(4, 4, CV_32FC1, cv::Scalar(1)), m2(4, 4, CV_32FC1, cv::Scalar(2)),
      real(4, 4, CV_32FC1, cv::Scalar(3));
  f.InitFilterData(0.0, 4.0, 1.0, 2.0, m1, m2, real);
  // Overwriting the sources after the call shows that the filter holds deep copies; sharing the
  // data, as plain cv::Mat assignment does, would turn the values checked below into 9.
  m1.setTo(9);
  m2.setTo(9);
  real.setTo(9);
  EXPECT_EQ(f.mUndistortMap1.at<float>(0, 0), 1.0f);
  EXPECT_EQ(f.mUndistortMap2.at<float>(0, 0), 2.0f);
  EXPECT_EQ(f.mRealDepthMap.at<float>(3, 3), 3.0f);
  // A focal length of 0 is not refused: its inverse is infinite, as IEEE division gives, so a
  // caller must pass real focal lengths before computing coordinates.
  EXPECT_TRUE(std::isinf(f.mInvFx));
  EXPECT_DOUBLE_EQ(f.mInvFy, 0.25);
  EXPECT_DOUBLE_EQ(f.mCx, 1.0);
  EXPECT_DOUBLE_EQ(f.mCy, 2.0);
}

TEST(ConvertImage, PairsZeroAndSaturation) {
  const struct {
    int from, to;
    float alpha, beta;
    double in[4];
    double out[4];
  } cases[] = {
      {CV_8U, CV_16U, 300.0f, 5.0f, {0, 1, 200, 255}, {0, 305, 60005, 65535}},
      {CV_8U, CV_16U, -1.0f, 0.5f, {0, 1, 2, 3}, {0, 0, 0, 0}},
      {CV_16U, CV_8U, 0.5f, 0.0f, {0, 3, 500, 511}, {0, 1, 250, 255}},
      {CV_16U, CV_32F, 2.0f, 0.5f, {0, 1, 1000, 65535}, {0, 2.5, 2000.5, 131070.5}},
      {CV_32F, CV_16U, 1.0f, 0.0f, {0, 1.9, -3, 70000}, {0, 1, 0, 65535}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    // The inputs are kept as doubles and converted to the source type first, so one table can
    // serve the 8-bit, 16-bit and float cases.
    cv::Mat src(1, 4, CV_64FC1, const_cast<double*>(c.in));
    cv::Mat typed;
    src.convertTo(typed, c.from);
    cv::Mat dst;
    convertImage(typed, dst, c.to, c.alpha, c.beta);
    ASSERT_EQ(dst.type(), c.to);
    ASSERT_EQ(dst.size(), typed.size());
    cv::Mat got;
    dst.convertTo(got, CV_64F);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(got.at<double>(0, i), c.out[i]) << i;
  }
}

TEST(ConvertImage, EmptySourceAndReuse) {
  cv::Mat dst(2, 2, CV_32FC1, cv::Scalar(4));
  const float* before = dst.ptr<float>();
  // An empty source returns early: the destination keeps its buffer and content and is not
  // released.
  convertImage(cv::Mat(), dst, CV_32F, 1.0f, 0.0f);
  EXPECT_EQ(dst.ptr<float>(), before);
  EXPECT_EQ(dst.at<float>(1, 1), 4.0f);

  cv::Mat src(2, 2, CV_16UC1, cv::Scalar(7));
  convertImage(src, dst, CV_32F, 1.0f, 0.0f);
  EXPECT_EQ(dst.ptr<float>(), before);  // same size and type: reused
  EXPECT_EQ(dst.at<float>(1, 1), 7.0f);

  cv::Mat wide(3, 5, CV_16UC1, cv::Scalar(7));
  // The sizes differ now, so the destination has to be created again at 5 x 3.
  convertImage(wide, dst, CV_32F, 1.0f, 0.0f);
  EXPECT_EQ(dst.size(), wide.size());

  cv::Mat bytes;
  convertImage(cv::Mat(2, 2, CV_8UC1, cv::Scalar(1)), bytes, CV_32F, 1.0f, 0.0f);
  EXPECT_EQ(bytes.type(), CV_32F);  // created, but this pair is not converted
}

}  // namespace
}  // namespace tarnel
