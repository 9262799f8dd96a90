// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A measuring-range answer with a zero maximum depth in any one of its three
// ranges comes from a camera that predates range reporting: the kept record
// stays whole, not merged entry by entry.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ProtocolRig.h"

namespace tarnel::test {
namespace {

TEST(RangeOldVersionTest, OneZeroDepthMaxKeepsTheWholeRecord) {
  for (int zeroAt = 0; zeroAt < 3; ++zeroAt) {
    SCOPED_TRACE(zeroAt);
    ProtocolRig rig(Transport::Uvc);
    UVCPreview& e = *rig.engine;
    ASSERT_EQ(rig.prepare(), 0);  // streamCtrl negotiated
    virt::MeasuringRangeRecord answer = virt::MeasuringRangeRecord::Default(1);
    answer.depthMax[zeroAt] = 0;
    rig.model().setMeasuringRange(1, answer);
    {
      MeasuringRange r = e.calibrationReader().measuringRange(1);
      r.depthMax[0] = 1111;
      r.depthMax[1] = 2222;
      r.depthMax[2] = 3333;
      r.rangeMin[1] = 44;
      r.rangeMax[2] = 5555;
      e.calibrationReader().setMeasuringRange(1, r);
    }
    LogCapture cap;
    e.calibrationReader().updateMeasuringRange(e.streamCtrl(), 1);
    EXPECT_EQ(cap.count("Fn:UpdateMeasuringRange GetMeasuringRange old version depthMa=0.\n"), 1);
    EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(1).depthMax[0]), 1111);
    EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(1).depthMax[1]), 2222);
    EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(1).depthMax[2]), 3333);
    EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(1).rangeMin[1]), 44);
    EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(1).rangeMax[2]), 5555);
  }
}

}  // namespace
}  // namespace tarnel::test
