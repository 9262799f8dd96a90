// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A command status wrapper is taken only with its "USBS" signature: a reply
// of the right size with any other first four bytes is no status.
#include <gtest/gtest.h>

#include <cstdint>

#include "upgrade/rockchip/RKProtocol.h"

namespace tarnel::rk {
namespace {

TEST(CswSignatureTest, OnlyTheUsbsSignatureIsAStatus) {
  RKCsw sent{};
  sent.tag = 0x01020304;
  sent.status = 0;
  uint8_t wire[kCswSize];
  packCsw(sent, wire);
  RKCsw got{};
  ASSERT_TRUE(unpackCsw(wire, kCswSize, &got));
  EXPECT_EQ(got.tag, sent.tag);
  for (int at = 0; at < 4; ++at) {
    SCOPED_TRACE(at);
    uint8_t bad[kCswSize];
    packCsw(sent, bad);
    bad[at] ^= 0x20;  // "USBS" -> "uSBS", "UsBS", ...
    EXPECT_FALSE(unpackCsw(bad, kCswSize, &got));
  }
}

}  // namespace
}  // namespace tarnel::rk
