// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the engine's calls into the preprocessing library on the depth path and at its end.
#include <gtest/gtest.h>

#include "ProtocolRig.h"

namespace tarnel::test {
namespace {

// No decoded depth reaches this value: the largest maximum depth is far below it.
constexpr uint16_t kPreprocessed = 65000;

// Every decoded depth image goes to the library as the camera's 640x480
// landscape image, and what the library leaves in it is what the stage
// turns to portrait and queues.
TEST(PreprocessingCallsTest, DecodedDepthIsPreprocessedInPlaceBeforeTheTurn) {
  resetPreprocCalls();
  setPreprocDepthFill(kPreprocessed);
  ProtocolRig rig(Transport::V4l2);
  ASSERT_TRUE(rig.connected);
  ASSERT_EQ(rig.start(), 0);
  EXPECT_TRUE(rig.statusShows([&] { return rig.engine->getCenterDepthValue() == kPreprocessed; }));
  EXPECT_EQ(rig.camera.stopPreview(), 0);
  const PreprocCalls c = preprocSnapshot();
  EXPECT_GE(c.depth, 1);
  EXPECT_EQ(c.depthKind, 3);  // 16-bit depth
  EXPECT_EQ(c.depthWidth, 640);
  EXPECT_EQ(c.depthHeight, 480);
  EXPECT_TRUE(c.depthExtraNull);
  EXPECT_EQ(rig.engine->stream().depthOutWidth.load(), 480);  // while the stage's output is portrait
  resetPreprocCalls();
}

// The library is shut down with every engine, also one that never initialised it.
TEST(PreprocessingCallsTest, ShutDownWhenTheEngineGoes) {
  resetPreprocCalls();
  { UVCPreview engine(nullptr, 0, kCameraProductId, -1); }
  EXPECT_EQ(preprocSnapshot().init, 0);
  EXPECT_EQ(preprocSnapshot().shutDown, 1);
  {
    ProtocolRig rig(Transport::Uvc);
    ASSERT_EQ(rig.prepare(), 0);
    EXPECT_EQ(preprocSnapshot().init, 1);
    EXPECT_EQ(preprocSnapshot().shutDown, 1);
  }
  EXPECT_EQ(preprocSnapshot().shutDown, 2);
}

}  // namespace
}  // namespace tarnel::test
