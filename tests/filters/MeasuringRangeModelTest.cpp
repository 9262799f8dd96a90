// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Mode selection and measuring-range model of ImageFilters and Filter0301.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "filters/Filter0301.h"
#include "filters/ImageFilters.h"

namespace tarnel {
namespace {

// The mode field is left out of the comparison, so two sets that differ in nothing but mode count
// as equal. Tests that care about mode must check it themselves.
bool SameRange(const MeasuringRange_& a, const MeasuringRange_& b) {
  for (int i = 0; i < 3; ++i) {
    if (a.depthMax[i] != b.depthMax[i] || a.rangeMax[i] != b.rangeMax[i] || a.rangeMin[i] != b.rangeMin[i]) {
      return false;
    }
  }
  return true;
}

// Taking a reference to an array of exactly three makes a change in the number of groups a compile
// error here. The checks are EXPECTs, so one differing group does not hide the others.
void ExpectDefaultGroups(const MeasuringRange_ (&ranges)[3]) {
  for (unsigned g = 0; g < 3; ++g) {
    EXPECT_TRUE(SameRange(ranges[g], DefaultMeasuringRange(g))) << "group " << g;
  }
}

// With base 3000 this gives depthMax 3900, 4900, 5900, rangeMax 3800, 4800, 5800 and rangeMin 200,
// 300, 400. The lower bounds are nonzero on purpose of the tests below: a copy that zeroes them
// can be told from one that keeps them. A base above 62635 would wrap in the 16-bit casts.
MeasuringRange_ MakeRange(uint16_t base) {
  MeasuringRange_ r{};
  r.mode = 1;
  for (int i = 0; i < 3; ++i) {
    r.depthMax[i] = static_cast<uint16_t>(base + 1000 * i + 900);
    r.rangeMax[i] = static_cast<uint16_t>(base + 1000 * i + 800);
    r.rangeMin[i] = static_cast<uint16_t>(200 + 100 * i);
  }
  return r;
}

// Three arrays of three 16-bit values take 6 bytes each, so they start at 2, 8 and 14 and end at
// 20 with no padding. Reordering or widening a field breaks this.
TEST(MeasuringRangeModel, LayoutIsNaturallyAligned) {
  EXPECT_EQ(sizeof(MeasuringRange_), 20u);
  EXPECT_EQ(offsetof(MeasuringRange_, depthMax), 2u);
  EXPECT_EQ(offsetof(MeasuringRange_, rangeMax), 8u);
  EXPECT_EQ(offsetof(MeasuringRange_, rangeMin), 14u);
}

// Other tests compare against DefaultMeasuringRange itself, so they would follow a wrong table
// entry. These literals pin a sample of the entries independently.
TEST(MeasuringRangeModel, BuiltInGroups) {
  const MeasuringRange_ g0 = DefaultMeasuringRange(0);
  const MeasuringRange_ g2 = DefaultMeasuringRange(2);
  EXPECT_EQ(g0.depthMax[0], 1848);
  EXPECT_EQ(g0.rangeMax[2], 4400);
  EXPECT_EQ(g2.depthMax[2], 16656);
  EXPECT_EQ(g2.rangeMax[1], 11200);
  EXPECT_EQ(DefaultMeasuringRange(1).depthMax[1], 6662);
  EXPECT_EQ(DefaultMeasuringRange(1).rangeMin[2], 1);
}

// A new filter reports mode 10, which SetMode does not accept as a mode, and its invalid value
// equals its maximum depth, 6000. The first accepted SetMode turns the invalid value to 0.
TEST(Filter0301Mode, FreshStateThenMode0) {
  Filter0301 f;
  EXPECT_EQ(f.mMode, 10);
  EXPECT_EQ(f.mMinDepth, 0);
  EXPECT_EQ(f.mMaxDepth, 6000);
  EXPECT_EQ(f.mInvalidValue, 6000);
  EXPECT_TRUE(f.mRemoveEdge);
  EXPECT_EQ(f.mBoxThreshold, 30);
  EXPECT_EQ(f.mMinNeighbours, 6);
  EXPECT_TRUE(f.mHistory.empty());
  ExpectDefaultGroups(f.mRanges);

  f.SetMode(CAMERA_MODE_0_NEAR);
  EXPECT_EQ(f.mMinDepth, 1);
  EXPECT_EQ(f.mMaxDepth, 1848);
  EXPECT_EQ(f.mInvalidValue, 0);
  EXPECT_EQ(f.mMode, 0);
}

// Holds just the parameters that vary with the mode; those shared by modes 0 to 8 are checked as
// constants in the loop.
struct ModeRow {
  int mode;
  float timeThreshold;
  int boxThreshold;
};

TEST(Filter0301Mode, EveryModeSetsBoundsAndParameters) {
  const ModeRow rows[] = {{0, 20.0f, 30}, {1, 40.0f, 40}, {2, 60.0f, 60}, {3, 60.0f, 60}, {4, 60.0f, 60},
                          {5, 60.0f, 60}, {6, 60.0f, 60}, {7, 60.0f, 60}, {8, 60.0f, 60}};
  for (const ModeRow& row : rows) {
    SCOPED_TRACE(row.mode);
    Filter0301 f;
    f.SetMode(static_cast<CameraMode>(row.mode));
    // The mode splits into a group and an entry within it: mode 5 gives group 5 / 3 = 1 and entry
    // 5 % 3 = 2.
    const MeasuringRange_ def = DefaultMeasuringRange(row.mode / 3);
    EXPECT_EQ(f.mMaxDepth, def.depthMax[row.mode % 3]);
    EXPECT_EQ(f.mMinDepth, def.rangeMin[row.mode % 3]);
    EXPECT_EQ(f.mTimeFilterThreshold, row.timeThreshold);
    EXPECT_EQ(f.mBoxThreshold, row.boxThreshold);
    EXPECT_EQ(f.mScale, 2);
    EXPECT_EQ(f.mTimeFilterWeight, 0.4f);
    EXPECT_EQ(f.mMinNeighbours, 6);
    EXPECT_EQ(f.mInvalidValue, 0);
    EXPECT_EQ(f.mMode, row.mode);
  }
}

// Mode 9 would map to group 3, which does not exist, so the bounds of the previous mode stay in
// force while the thresholds and the invalid value are still set.
TEST(Filter0301Mode, Mode9KeepsBoundsButResetsParameters) {
  Filter0301 f;
  f.SetMode(CAMERA_MODE_0_NEAR);  // 1..1848, row 20/30
  f.SetMode(CAMERA_MODE_CUSTOM);
  EXPECT_EQ(f.mMinDepth, 1);
  EXPECT_EQ(f.mMaxDepth, 1848);
  EXPECT_EQ(f.mTimeFilterThreshold, 60.0f);
  EXPECT_EQ(f.mBoxThreshold, 60);
  EXPECT_EQ(f.mInvalidValue, 0);
  EXPECT_EQ(f.mMode, 9);

  Filter0301 fresh;
  fresh.SetMode(CAMERA_MODE_CUSTOM);
  EXPECT_EQ(fresh.mMinDepth, 0);
  EXPECT_EQ(fresh.mMaxDepth, 6000);
  EXPECT_EQ(fresh.mInvalidValue, 0);
}

TEST(Filter0301Mode, OutOfRangeModesChangeNothing) {
  // Both ends matter for indexing: 10 / 3 is 3, one past the last group, and -1 % 3 is -1 in C++,
  // one before the first entry.
  for (int m : {10, 11, -1, 1 << 30}) {
    SCOPED_TRACE(m);
    Filter0301 f;
    f.SetMode(static_cast<CameraMode>(m));
    f.SetRangeValue(static_cast<CameraMode>(m), 100, 900);
    EXPECT_EQ(f.mMode, 10);
    EXPECT_EQ(f.mMaxDepth, 6000);
    EXPECT_EQ(f.mMinDepth, 0);
    EXPECT_EQ(f.mInvalidValue, 6000);
    EXPECT_EQ(f.mBoxThreshold, 30);
    ExpectDefaultGroups(f.mRanges);
  }
}

TEST(ImageFiltersMode, FreshState) {
  ImageFilters f;
  EXPECT_EQ(f.mMaxDepth, 2100u);
  EXPECT_EQ(f.mMinDepth, 0u);
  ExpectDefaultGroups(f.mRanges);
  EXPECT_EQ(f.mFilter.mMode, 10);
}

// The two objects take different upper limits from the same entry: ImageFilters uses rangeMax and
// its inner filter depthMax, so in mode 0 they end at 1450 and 1848.
TEST(ImageFiltersMode, UsableRangeHereFullScaleInFilter) {
  for (int m = 0; m < 9; ++m) {
    SCOPED_TRACE(m);
    ImageFilters f;
    f.SetMode(static_cast<CameraMode>(m));
    const MeasuringRange_ def = DefaultMeasuringRange(m / 3);
    EXPECT_EQ(f.mMaxDepth, def.rangeMax[m % 3]);
    EXPECT_EQ(f.mMinDepth, def.rangeMin[m % 3]);
    EXPECT_EQ(f.mFilter.mMaxDepth, def.depthMax[m % 3]);
    EXPECT_EQ(f.mFilter.mMode, m);
  }
  ImageFilters f;
  f.SetMode(CAMERA_MODE_0_NEAR);
  EXPECT_EQ(f.mMinDepth, 1u);
  EXPECT_EQ(f.mMaxDepth, 1450u);
  EXPECT_EQ(f.mFilter.mMinDepth, 1);
  EXPECT_EQ(f.mFilter.mMaxDepth, 1848);
}

// Mode 9 stops at ImageFilters, unlike a direct Filter0301::SetMode(9), which would set the box
// threshold to 60 and the invalid value to 0.
TEST(ImageFiltersMode, Mode9AndAboveForwardNothing) {
  for (int m : {9, 10, -1}) {
    SCOPED_TRACE(m);
    ImageFilters f;
    f.SetMode(static_cast<CameraMode>(m));
    EXPECT_EQ(f.mMaxDepth, 2100u);
    EXPECT_EQ(f.mMinDepth, 0u);
    EXPECT_EQ(f.mFilter.mMode, 10);
    EXPECT_EQ(f.mFilter.mInvalidValue, 6000);
    EXPECT_EQ(f.mFilter.mMaxDepth, 6000);
    EXPECT_EQ(f.mFilter.mBoxThreshold, 30);
  }
}

// Unlike SetMode, SetRangeValue does reach the inner filter in mode 9. It changes the bounds and
// the mode there but skips the parameter reset.
TEST(RangeValue, CustomModeSetsFilterBoundsOnly) {
  ImageFilters f;
  f.SetRangeValue(CAMERA_MODE_CUSTOM, 100, 900);
  EXPECT_EQ(f.mFilter.mMinDepth, 100);
  EXPECT_EQ(f.mFilter.mMaxDepth, 900);
  EXPECT_EQ(f.mFilter.mMode, 9);
  EXPECT_EQ(f.mFilter.mInvalidValue, 6000);  // untouched
  EXPECT_EQ(f.mFilter.mBoxThreshold, 30);    // untouched
  ExpectDefaultGroups(f.mFilter.mRanges);
  EXPECT_EQ(f.mMaxDepth, 2100u);
}

// Mode 4 is group 1, entry 1. The new bounds are also stored there as depthMax and rangeMin, while
// rangeMax keeps its default 5600.
TEST(RangeValue, Mode4AlsoWritesGroup1Mid) {
  ImageFilters f;
  f.SetRangeValue(CAMERA_MODE_1_MID, 100, 900);
  EXPECT_EQ(f.mFilter.mMinDepth, 100);
  EXPECT_EQ(f.mFilter.mMaxDepth, 900);
  EXPECT_EQ(f.mFilter.mMode, 4);
  const MeasuringRange_& g1 = f.mFilter.mRanges[1];
  EXPECT_EQ(g1.depthMax[1], 900);
  EXPECT_EQ(g1.rangeMin[1], 100);
  EXPECT_EQ(g1.depthMax[0], 5754);
  EXPECT_EQ(g1.rangeMax[1], 5600);
  EXPECT_TRUE(SameRange(f.mFilter.mRanges[0], DefaultMeasuringRange(0)));
  // ImageFilters' own groups are not touched.
  ExpectDefaultGroups(f.mRanges);
  // Another mode of the same group returns the whole group. The 900 shows that the read comes from
  // the inner filter's groups, since ImageFilters' own still hold the default.
  const MeasuringRange_ read = f.GetMeasuringRange(CAMERA_MODE_1_FAR);
  EXPECT_EQ(read.depthMax[1], 900);
}

TEST(RangeValue, BoundsAreTruncatedToSixteenBits) {
  Filter0301 f;
  f.SetRangeValue(CAMERA_MODE_CUSTOM, 70000, -1);
  // 70000 - 65536 leaves 4464, and -1 becomes 65535.
  EXPECT_EQ(f.mMinDepth, static_cast<uint16_t>(70000));
  EXPECT_EQ(f.mMaxDepth, 65535);
}

TEST(MeasuringRangeHandIn, Group3IsIgnoredByBoth) {
  ImageFilters f;
  MeasuringRange_ r = MakeRange(3000);
  f.SetMeasuringRange(3, r);
  f.SetMeasuringRange(255, r);
  ExpectDefaultGroups(f.mRanges);
  ExpectDefaultGroups(f.mFilter.mRanges);
}

TEST(MeasuringRangeHandIn, Group1LowerBoundsDiffer) {
  ImageFilters f;
  f.SetMode(CAMERA_MODE_0_MID);
  MeasuringRange_ r = MakeRange(3000);  // rangeMin 200, 300, 400
  f.SetMeasuringRange(1, r);
  // Current bounds untouched until the next SetMode.
  EXPECT_EQ(f.mMaxDepth, 3000u);
  EXPECT_EQ(f.mFilter.mMaxDepth, 3175);
  EXPECT_TRUE(SameRange(f.mRanges[1], r));
  // ImageFilters stores the set as given, but the inner filter's copy gets its lower bounds
  // zeroed.
  EXPECT_EQ(f.mFilter.mRanges[1].rangeMin[0], 0);
  EXPECT_EQ(f.mFilter.mRanges[1].depthMax[2], r.depthMax[2]);

  f.SetMode(CAMERA_MODE_1_MID);
  EXPECT_EQ(f.mMinDepth, 300u);
  EXPECT_EQ(f.mMaxDepth, r.rangeMax[1]);
  EXPECT_EQ(f.mFilter.mMinDepth, 0);
  EXPECT_EQ(f.mFilter.mMaxDepth, r.depthMax[1]);

  // Read-back returns the inner filter's copy, so the lower bounds handed in as 200, 300 and 400
  // come back as 0.
  const MeasuringRange_ read = f.GetMeasuringRange(CAMERA_MODE_1_NEAR);
  EXPECT_EQ(read.depthMax[0], r.depthMax[0]);
  EXPECT_EQ(read.rangeMax[2], r.rangeMax[2]);
  for (uint16_t v : read.rangeMin) EXPECT_EQ(v, 0);
  // Other groups keep their defaults.
  EXPECT_TRUE(SameRange(f.GetMeasuringRange(CAMERA_MODE_2_FAR), DefaultMeasuringRange(2)));
}

// The set's own mode field is 1 here, yet group 0 is replaced: that field does not choose the
// group.
TEST(MeasuringRangeHandIn, OneArgumentFormReplacesGroup0) {
  ImageFilters f;
  MeasuringRange_ r = MakeRange(500);
  f.SetMeasuringRange(r);
  EXPECT_TRUE(SameRange(f.mRanges[0], r));
  EXPECT_EQ(f.mFilter.mRanges[0].depthMax[1], r.depthMax[1]);
  EXPECT_EQ(f.mFilter.mRanges[0].rangeMin[1], 0);
  EXPECT_TRUE(SameRange(f.mFilter.mRanges[1], DefaultMeasuringRange(1)));
  f.SetMode(CAMERA_MODE_0_FAR);
  EXPECT_EQ(f.mMinDepth, 400u);
  EXPECT_EQ(f.mFilter.mMinDepth, 0);
}

TEST(MeasuringRangeHandIn, ReadBackBeyondMode8IsEmpty) {
  ImageFilters f;
  for (int m : {9, 10, -3}) {
    const MeasuringRange_ r = f.GetMeasuringRange(static_cast<CameraMode>(m));
    EXPECT_TRUE(SameRange(r, MeasuringRange_{})) << m;
  }
}

TEST(SetMaxDepth, EightyPercentTruncated) {
  // 2101 * 0.8 is 1680.8, cut to 1680. The largest 32-bit input gives exactly 3435973836, which a
  // 32-bit multiplication by 4 before the division, or single-precision arithmetic, would miss.
  const struct {
    unsigned in, out;
  } cases[] = {{0, 0}, {5000, 4000}, {2101, 1680}, {1, 0}, {4294967295u, 3435973836u}};
  for (const auto& c : cases) {
    ImageFilters f;
    f.setMaxDepth(c.in);
    EXPECT_EQ(f.mMaxDepth, c.out) << c.in;
    EXPECT_EQ(f.mFilter.mMaxDepth, 6000);
  }
}

TEST(Factory, CreatesImageFiltersOwnedByCaller) {
  // The caller must delete the returned object; impl below is a borrowed view of it and must not
  // outlive api.
  std::unique_ptr<ImageFiltersApi> api(GetImageFilters());
  ASSERT_NE(api, nullptr);
  auto* impl = dynamic_cast<ImageFilters*>(api.get());
  ASSERT_NE(impl, nullptr);
  api->SetMode(CAMERA_MODE_2_NEAR);
  EXPECT_EQ(impl->mMaxDepth, 9600u);
  EXPECT_EQ(impl->mFilter.mMaxDepth, 11508);
}

}  // namespace
}  // namespace tarnel
