// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Acceptance test of the exported filter interface as outside native code sees
// it: its own declaration of the slot list, linked against libTarnelCamera.so
// only, the object obtained from GetImageFilters().
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace outside {

// Declared here from the published slot list, not from the library's headers.
enum CameraMode { kNear0 = 0, kMid0 = 1, kFar0 = 2, kNear1 = 3, kMid1 = 4, kCustom = 9 };

// The test and the library each compile their own definition of this struct, so field order and
// widths set the offsets both sides use. On the usual ABIs the arrays start at offset 2, after a
// padding byte behind mode.
struct MeasuringRange_ {
  uint8_t mode;
  uint16_t depthMax[3];
  uint16_t rangeMax[3];
  uint16_t rangeMin[3];
};

// A virtual call picks its slot by position in the table, not by name, so moving, adding or
// dropping a declaration redirects the calls after it. The destructor counts in that order too.
class ImageFiltersApi {
 public:
  virtual ~ImageFiltersApi() {}
  virtual void ComputeRealDepth(cv::Mat& depth, float, float, float, float) = 0;
  virtual cv::Mat& ApplyColorMap(const cv::Mat& depth, double, double) = 0;
  virtual cv::Mat& ApplyNormalMap(cv::Mat&, const cv::Mat&) = 0;
  virtual int ComputePointCloud(cv::Mat&, const cv::Mat&, float, float, float, float, bool, int, double,
                                double) = 0;
  virtual int GetPos(int index, float*, float*, float*) = 0;
  virtual int GetColor(int index, float*, float*, float*) = 0;
  virtual void ApplyIRFilter(cv::Mat&, const cv::Mat&, int) = 0;
  virtual void setMaxDepth(unsigned int) = 0;
  virtual void SetMode(CameraMode) = 0;
  virtual void InitFilterData(double fx, double fy, double cx, double cy, cv::Mat, cv::Mat, cv::Mat) = 0;
  virtual void Compute3dCoord(int, int, unsigned short, cv::Point3d&) = 0;
  virtual void SetMeasuringRange(MeasuringRange_&) = 0;
  virtual void SetMeasuringRange(unsigned char, MeasuringRange_&) = 0;
  virtual void Run(cv::Mat& depth, bool, bool, bool, bool, bool) = 0;
  virtual void SetRangeValue(CameraMode, int, int) = 0;
  virtual MeasuringRange_ GetMeasuringRange(CameraMode) = 0;
};

}  // namespace outside

// With C linkage the symbol is the bare name and carries no return type, so the linker cannot
// notice when the two class declarations drift apart.
extern "C" outside::ImageFiltersApi* GetImageFilters();

namespace {

using Filters = std::unique_ptr<outside::ImageFiltersApi>;

// The caller owns the object. The unique_ptr deletes it through the virtual destructor, so each
// test exercises that slot as well.
Filters Make() {
  Filters f(GetImageFilters());
  EXPECT_NE(f, nullptr);
  return f;
}

TEST(ExportedFilters, MeasuringRangeSlots) {
  Filters f = Make();
  outside::MeasuringRange_ g0 = f->GetMeasuringRange(outside::kNear0);
  EXPECT_EQ(g0.depthMax[0], 1848);
  EXPECT_EQ(g0.rangeMax[1], 3000);
  EXPECT_EQ(g0.rangeMin[2], 1);

  outside::MeasuringRange_ r{1, {6000, 7000, 8000}, {5000, 6000, 7000}, {200, 300, 400}};
  f->SetMeasuringRange(static_cast<unsigned char>(1), r);
  outside::MeasuringRange_ back = f->GetMeasuringRange(outside::kMid1);
  EXPECT_EQ(back.depthMax[2], 8000);
  EXPECT_EQ(back.rangeMax[0], 5000);
  EXPECT_EQ(back.rangeMin[1], 0);  // the filter bounds a handed-in group from 0

  outside::MeasuringRange_ g0new{0, {1500, 2500, 3500}, {1400, 2400, 3400}, {5, 5, 5}};
  f->SetMeasuringRange(g0new);
  EXPECT_EQ(f->GetMeasuringRange(outside::kFar0).depthMax[2], 3500);

  // Changes one entry of group 1: 900 replaces 7000 in depthMax[1], and 100 replaces the 0 read
  // from rangeMin[1].
  f->SetRangeValue(outside::kMid1, 100, 900);
  back = f->GetMeasuringRange(outside::kMid1);
  EXPECT_EQ(back.depthMax[1], 900);
  EXPECT_EQ(back.rangeMin[1], 100);
}

TEST(ExportedFilters, ModeBoundsReachThePipelineAndUtilities) {
  Filters f = Make();
  f->SetMode(outside::kNear0);  // filter 1 .. 1848, utilities 1 .. 1450
  cv::Mat depth(480, 640, CV_16UC1, cv::Scalar(1000));
  depth.colRange(320, 640).setTo(cv::Scalar(2000));
  f->Run(depth, false, false, true, true, true);
  ASSERT_EQ(depth.size(), cv::Size(640, 480));
  EXPECT_EQ(depth.at<uint16_t>(240, 100), 1000);
  EXPECT_EQ(depth.at<uint16_t>(240, 500), 0);  // at or above 1848: invalid (0 after SetMode)

  cv::Mat d(3, 3, CV_16UC1, cv::Scalar(1450));
  d.at<uint16_t>(0, 0) = 1451;
  // The bound applies to the raw depth, not the result: at (0, 0) the root is sqrt(1.0002), and
  // 1451 divided by it truncates to 1450, which would have passed. Unlike the limit in Run, 1450
  // itself is kept.
  f->ComputeRealDepth(d, 100.0f, 100.0f, 1.0f, 1.0f);
  EXPECT_EQ(d.at<uint16_t>(1, 1), 1450);
  EXPECT_EQ(d.at<uint16_t>(0, 0), 0);

  f->setMaxDepth(5000);  // 4000
  cv::Mat e(1, 2, CV_16UC1);
  e.at<uint16_t>(0, 0) = 4000;
  e.at<uint16_t>(0, 1) = 4001;
  f->ComputeRealDepth(e, 0.0f, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(e.at<uint16_t>(0, 0), 4000);
  EXPECT_EQ(e.at<uint16_t>(0, 1), 0);
}

TEST(ExportedFilters, AssertionCrossesTheInterface) {
  Filters f = Make();
  f->SetMode(outside::kNear0);
  cv::Mat empty;
  try {
    f->Run(empty, false, false, true, false, false);
    ADD_FAILURE() << "no exception";
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, -215);
    // cv::Exception::err holds the source text of the failed condition, so even rewording that
    // check in the library breaks this comparison.
    EXPECT_EQ(e.err, "!depth.empty() && depth.type() == CV_16UC1");
  }
}

TEST(ExportedFilters, GeometryAndRenderings) {
  Filters f = Make();
  f->InitFilterData(500.0, 400.0, 320.0, 240.0, cv::Mat(), cv::Mat(), cv::Mat());
  cv::Point3d p;
  f->Compute3dCoord(100, 420, 1000, p);
  // The first argument is the row and the second the column: x = (420 - 320) * 1000 / 500 = 200,
  // and y = (240 - 100) * 1000 / 400 = 350, with y pointing up.
  EXPECT_DOUBLE_EQ(p.x, 200.0);
  EXPECT_DOUBLE_EQ(p.y, 350.0);
  EXPECT_DOUBLE_EQ(p.z, 1000.0);

  cv::Mat flat(4, 5, CV_16UC1, cv::Scalar(1000));
  cv::Mat mask = flat.clone();
  cv::Mat& normals = f->ApplyNormalMap(mask, flat);
  ASSERT_EQ(normals.type(), CV_8UC3);
  // Without a slope the shading factor is 1.5, so the channels are 57.75 * 1.5 + 80 = 166.6, 151.5
  // and 141.4, each truncated.
  EXPECT_EQ(normals.at<cv::Vec3b>(2, 2), cv::Vec3b(166, 151, 141));

  cv::Mat& colours = f->ApplyColorMap(flat, 500.0, 500.0);
  ASSERT_EQ(colours.type(), CV_8UC3);
  EXPECT_EQ(colours.size(), flat.size());

  cv::Mat ir(4, 5, CV_16UC1, cv::Scalar(0));
  // Strength 0 must switch the filter off, since an IR reading of 0 is the weakest possible.
  f->ApplyIRFilter(flat, ir, 0);
  EXPECT_EQ(cv::countNonZero(flat != 1000), 0);
}

TEST(ExportedFilters, PointCloudSlots) {
  Filters f = Make();
  cv::Mat depth(4, 6, CV_16UC1, cv::Scalar(1000));
  depth.at<uint16_t>(0, 0) = 9000;
  const int n = f->ComputePointCloud(depth, cv::Mat(), 2.0f, 2.0f, 3.0f, 2.0f, false, 2, 500.0, 2000.0);
  ASSERT_EQ(n, 5);  // rows 0, 2; columns 0, 2, 4; (0, 0) out of range
  float x = 0, y = 0, z = 0;
  ASSERT_EQ(f->GetPos(0, &x, &y, &z), 0);  // (row 0, column 2)
  // Point 0 is column 2 because (0, 0) was dropped: indices count kept points, not grid positions.
  // Here x = -500 and y = 1000.
  EXPECT_FLOAT_EQ(x, 0.5f * (2 - 3) * 1000);
  EXPECT_FLOAT_EQ(y, 0.5f * (2 - 0) * 1000);
  EXPECT_FLOAT_EQ(z, -1000.0f);
  float r = -1, g = -1, b = -1;
  ASSERT_EQ(f->GetColor(4, &r, &g, &b), 0);
  EXPECT_GE(r, 0.0f);
  EXPECT_LE(r, 1.0f);
  EXPECT_EQ(f->GetPos(-1, &x, &y, &z), -1);
  EXPECT_EQ(f->GetColor(n, &r, &g, &b), -1);
}

}  // namespace
