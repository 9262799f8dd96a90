// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Round trip through the device model's ToF encoder and the decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "DepthTestFixture.h"
#include "TofReference.h"
#include "tof/TofEncoder.h"

namespace tarnel::test {
namespace {

// Checks that depth and IR codes survive being packed into a payload and decoded again. The first
// test encodes random 12-bit codes, decodes the payload under three depth ranges, expects the IR
// codes back unchanged and each depth code replaced by the decoder's own table entry, then reads
// the same bytes with the reference decoder. The second test goes from millimetres to a code and
// compares DepthCodeFor with an exhaustive search of the reference table.
TEST(TofRoundTrip, EncodedCodesDecodeToCodesAndTableValues) {
  std::mt19937 rng(31);
  std::vector<uint16_t> depthCodes(kTofPixels), irCodes(kTofPixels);
  for (auto& c : depthCodes) c = static_cast<uint16_t>(rng() & 0xFFF);
  for (auto& c : irCodes) c = static_cast<uint16_t>(rng() & 0xFFF);
  // Pins both ends of the 12-bit range, so they are tested whatever the generator draws.
  depthCodes[0] = 0;
  depthCodes[1] = 4095;
  irCodes[kTofPixels - 1] = 4095;
  std::vector<uint8_t> payload = virt::EncodeTofPayload(depthCodes.data(), irCodes.data());
  ASSERT_EQ(payload.size(), virt::kTofPayloadBytes);

  DecoderRig rig;
  rig.BuildAll();
  WorkFrame depth, ir;
  for (uint8_t r : {0, 5, 8}) {
    rig.depthRange = r;
    ASSERT_EQ(rig.decoder->DecodeADI('C', 921600, payload.data(), &depth.frame, &ir.frame), 921605);
    const uint16_t* table = rig.decoder->GetDepthDecodeTab(r);
    for (int i = 0; i < kTofPixels; ++i) {
      ASSERT_EQ(ir.pixels()[i], irCodes[i]) << "pixel " << i;
      ASSERT_EQ(depth.pixels()[i], table[depthCodes[i]]) << "pixel " << i;
    }
  }
  // The reference decoder reads the same payload the same way.
  std::vector<uint16_t> refDepth, refIr;
  ReferenceDecode(payload.data(), nullptr, refDepth, refIr);
  EXPECT_EQ(refDepth, depthCodes);
  EXPECT_EQ(refIr, irCodes);
}

TEST(TofRoundTrip, DepthCodeForPicksClosestLowestCode) {
  for (uint16_t maxDepth : {uint16_t{4400}, uint16_t{1000}, uint16_t{6000}}) {
    const std::vector<uint16_t> table = ReferenceTable(maxDepth);
    // Steps by 1 mm near both ends and by 7 mm between, and runs 50 mm past the maximum to cover
    // out-of-range requests.
    for (int mm = 0; mm <= maxDepth + 50; mm += (mm < 200 || mm > maxDepth - 200) ? 1 : 7) {
      // The strict comparison keeps the lowest index when several codes are equally close.
      int best = 0;
      for (int i = 1; i < 4096; ++i)
        if (std::abs(table[i] - mm) < std::abs(table[best] - mm)) best = i;
      ASSERT_EQ(virt::DepthCodeFor(static_cast<uint16_t>(mm), maxDepth), best)
          << "mm " << mm << " max " << maxDepth;
    }
  }
  EXPECT_EQ(virt::DepthCodeFor(500, 0), 0);
  EXPECT_EQ(ReferenceTable(4400)[virt::DepthCodeFor(2200, 4400)], 2200);
  EXPECT_EQ(virt::DepthCodeFor(4400, 4400), 4080);  // first saturated code
}

}  // namespace
}  // namespace tarnel::test
