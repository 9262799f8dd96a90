// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The stream preparation reads the camera's pulse-count table; its entry 0
// (not an entry of a depth range) becomes the recorded pulse count.
#include <gtest/gtest.h>

#include "ProtocolRig.h"

namespace tarnel::test {
namespace {

TEST(PulseTableEntryTest, EntryZeroBecomesThePulseCount) {
  for (Transport t : {Transport::V4l2, Transport::Uvc}) {
    ProtocolRig rig(t);
    ASSERT_TRUE(rig.connected);
    virt::PulseCountTable table{};
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint16_t>(310 + 7 * i);
    rig.model().setPulseCountTable(table);
    ASSERT_EQ(rig.prepare(), 0);
    EXPECT_EQ(rig.engine->getPulseCount(), 310);
  }
}

}  // namespace
}  // namespace tarnel::test
