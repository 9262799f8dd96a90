// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the depth decode tables and of DecodeADI / DecodeYUYVDepthAndIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "DepthTestFixture.h"
#include "LogCapture.h"
#include "TofReference.h"
#include "depth/TofPlaneDecode.h"

namespace tarnel::test {
namespace {

// ---- decode tables ----

struct TableCase {
  // Full-scale depth in mm, which is also the value that saturated codes decode to.
  uint16_t maxDepth;
  std::vector<std::pair<int, uint16_t>> codes;  // code -> decoded mm
  int firstSaturated;                           // every code from here decodes to maxDepth
};

class DecodeTableTest : public ::testing::TestWithParam<TableCase> {};

// With maximum 4400, code 2048 gives 2048 * 4400 / 4096 = 2200. Code 4080 gives 4382.8, rounded to
// 4383, and 4383 + 17 reaches 4400, so it saturates. Code 4079 rounds to 4382, stays one short of
// that and keeps its value.
TEST_P(DecodeTableTest, CodesAndSaturation) {
  const TableCase& tc = GetParam();
  std::vector<uint16_t> t(4096);
  DepthDecoder::BuildDepthDecodeTable(tc.maxDepth, t.data());
  for (auto [code, mm] : tc.codes) EXPECT_EQ(t[code], mm) << "code " << code;
  for (int i = tc.firstSaturated; i < 4096; ++i) EXPECT_EQ(t[i], tc.maxDepth) << "code " << i;
  // The entry just below the boundary must still be smaller, otherwise a table that saturates too
  // early would pass the loop above.
  EXPECT_LT(t[tc.firstSaturated - 1], tc.maxDepth);
}

// The saturation boundary pins c: 4379 + 17 < 4400 but 4383 + 17 = 4400, and
// 995 + 4 < 1000 but 996 + 4 = 1000.
INSTANTIATE_TEST_SUITE_P(
    MaxDepths, DecodeTableTest,
    ::testing::Values(TableCase{4400, {{0, 0}, {1, 1}, {2048, 2200}, {4079, 4382}, {4080, 4400}}, 4080},
                      TableCase{1000, {{0, 0}, {1, 0}, {2048, 500}, {4077, 995}, {4078, 1000}}, 4078}));

TEST(DecodeTable, MatchesStepByStepArithmeticForManyMaxima) {
  std::vector<uint16_t> t(4096);
  // The list holds both ends of the non-zero uint16_t range and the values next to 250, 1000 and
  // 4096, where rounding or an integer division could slip by one.
  for (unsigned m :
       {1u, 2u, 249u, 250u, 251u, 999u, 1001u, 3333u, 4095u, 4096u, 4229u, 7777u, 12345u, 40000u, 65535u}) {
    DepthDecoder::BuildDepthDecodeTable(static_cast<uint16_t>(m), t.data());
    EXPECT_EQ(t, ReferenceTable(static_cast<uint16_t>(m))) << "max depth " << m;
  }
}

// ---- GetMaxDepth / InitDepthDecodeTab / GetDepthDecodeTab ----

TEST(DepthDecoderTables, MaxDepthComesFromGroupAndEntry) {
  DecoderRig rig;
  // Ranges 0 to 8 are the valid ones. The tests further down change ranges 0, 1 and 2 through
  // entries 0, 1 and 2 of group 0.
  for (uint8_t r = 0; r < 9; ++r) EXPECT_EQ(rig.decoder->GetMaxDepth(r), kMaxDepths[r]) << int(r);
}

TEST(DepthDecoderTables, InvalidRangeRepeatsLastLookup) {
  DecoderRig rig;
  LogCapture cap;
  EXPECT_EQ(rig.decoder->GetMaxDepth(9), 0);  // nothing looked up yet
  // This lookup sets the value that the invalid ranges after it return. Both calls with 9 are
  // logged, which accounts for the count of two below.
  rig.decoder->GetMaxDepth(4);
  EXPECT_EQ(rig.decoder->GetMaxDepth(9), kMaxDepths[4]);
  EXPECT_EQ(rig.decoder->GetMaxDepth(200), kMaxDepths[4]);
  EXPECT_EQ(cap.count("Fn:GetMaxDepth depthRange:9 is invalid.\n"), 2);
  EXPECT_TRUE(cap.contains("Fn:GetMaxDepth depthRange:200 is invalid.\n"));
}

TEST(DepthDecoderTables, BuildsEveryRangeFromItsMaximum) {
  DecoderRig rig;
  rig.BuildAll();
  for (uint8_t r = 0; r < 9; ++r) {
    const uint16_t* t = rig.decoder->GetDepthDecodeTab(r);
    ASSERT_NE(t, nullptr);
    // The whole table of 4096 entries is compared, one for each 12-bit code.
    EXPECT_EQ(std::vector<uint16_t>(t, t + 4096), ReferenceTable(kMaxDepths[r])) << int(r);
  }
}

TEST(DepthDecoderTables, ZeroMaximumKeepsPreviousTable) {
  DecoderRig rig;
  rig.decoder->InitDepthDecodeTab(1);
  // The contents are copied out, because comparing pointers later would not show whether the
  // entries had been rewritten.
  const std::vector<uint16_t> before(rig.decoder->GetDepthDecodeTab(1),
                                     rig.decoder->GetDepthDecodeTab(1) + 4096);
  // The decoder reads the maxima from the rig's groups when it builds a table, so a change here
  // takes effect at the next InitDepthDecodeTab.
  rig.groups[0].depthMax[1] = 0;
  rig.groups[0].depthMax[2] = 0;
  LogCapture cap;
  rig.decoder->InitDepthDecodeTab(1);
  rig.decoder->InitDepthDecodeTab(2);
  EXPECT_EQ(cap.count("Fn:InitDepthDecodeTab depthMax:0 is invalid."), 2);
  ASSERT_NE(rig.decoder->GetDepthDecodeTab(1), nullptr);
  EXPECT_EQ(
      std::vector<uint16_t>(rig.decoder->GetDepthDecodeTab(1), rig.decoder->GetDepthDecodeTab(1) + 4096),
      before);
  // Range 2 had no table before the failed build, so there is none to keep and the lookup yields
  // null.
  EXPECT_EQ(rig.decoder->GetDepthDecodeTab(2), nullptr);
}

TEST(DepthDecoderTables, RebuildReplacesTable) {
  DecoderRig rig;
  rig.decoder->InitDepthDecodeTab(0);
  rig.groups[0].depthMax[0] = 4400;
  rig.decoder->InitDepthDecodeTab(0);
  // Half of the code scale gives half of the new maximum: 2048 * 4400 / 4096 = 2200.
  EXPECT_EQ(rig.decoder->GetDepthDecodeTab(0)[2048], 2200);
}

TEST(DepthDecoderTables, RangeAboveEightBuildsNothing) {
  DecoderRig rig;
  {
    LogCapture cap;  // no earlier lookup: the repeated maximum is 0
    // The repeated maximum of 0 ends the build at the maximum check, so the message about the
    // range is not reached.
    rig.decoder->InitDepthDecodeTab(9);
    EXPECT_TRUE(cap.contains("Fn:GetMaxDepth depthRange:9 is invalid.\n"));
    EXPECT_TRUE(cap.contains("Fn:InitDepthDecodeTab depthMax:0 is invalid."));
    EXPECT_FALSE(cap.contains("Fn:InitDepthDecodeTab range:9 is invalid."));
  }
  // A valid lookup leaves a non-zero maximum to be repeated. The same call with 9 now passes the
  // maximum check and is stopped by the range check instead.
  rig.decoder->GetMaxDepth(3);
  LogCapture cap;
  rig.decoder->InitDepthDecodeTab(9);
  EXPECT_TRUE(cap.contains("Fn:GetMaxDepth depthRange:9 is invalid.\n"));
  EXPECT_TRUE(cap.contains("Fn:InitDepthDecodeTab range:9 is invalid."));
  EXPECT_EQ(rig.decoder->GetDepthDecodeTab(9), nullptr);
  EXPECT_TRUE(cap.contains("Fn:GetDepthDecodeTab range:9 is invalid."));
}

// ---- DecodeADI ----

class DecodeAdiTest : public ::testing::Test {
 protected:
  // Builds the tables for all nine ranges, since DecodeADI only looks tables up. The zeroed sizes
  // let ExpectUntouched notice a decode that sets them.
  void SetUp() override {
    rig.BuildAll();
    depth.frame.data_bytes = 0;
    ir.frame.data_bytes = 0;
  }
  // Passes the payload's own size as the length, so a test changes the length by resizing the
  // vector.
  int Decode(std::vector<uint8_t>& payload) {
    return rig.decoder->DecodeADI('C', static_cast<unsigned>(payload.size()), payload.data(), &depth.frame,
                                  &ir.frame);
  }
  // The work frames still hold their fill pattern and the sizes set in SetUp.
  void ExpectUntouched() {
    EXPECT_EQ(depth.frame.data_bytes, 0u);
    EXPECT_EQ(ir.frame.data_bytes, 0u);
    EXPECT_EQ(depth.frame.width, 0u);
    EXPECT_EQ(ir.frame.width, 0u);
    // Covers the whole 4,147,200-byte work buffer and not just the 614,400 bytes of an image, so a
    // stray write further back shows too.
    const std::vector<uint8_t> fill(4147200, 0xA5);
    EXPECT_TRUE(depth.buffer == fill);
    EXPECT_TRUE(ir.buffer == fill);
  }
  DecoderRig rig;
  WorkFrame depth, ir;
};

TEST_F(DecodeAdiTest, ZeroPayloadDecodesToZeros) {
  std::vector<uint8_t> payload(kTofPayload, 0);
  // A successful decode returns 921605, five more than the 921,600 payload bytes.
  EXPECT_EQ(Decode(payload), 921605);
  for (WorkFrame* f : {&depth, &ir}) {
    // Each image holds 640 * 480 pixels of two bytes, which is 614,400 bytes.
    EXPECT_EQ(f->frame.data_bytes, 614400u);
    EXPECT_EQ(f->frame.actual_bytes, 614400u);
    EXPECT_EQ(f->frame.width, 640u);
    EXPECT_EQ(f->frame.height, 480u);
    for (int i = 0; i < kTofPixels; ++i) ASSERT_EQ(f->pixels()[i], 0) << i;
    EXPECT_EQ(f->buffer[614400], 0xA5);  // nothing written past the image
  }
}

TEST_F(DecodeAdiTest, IrVectorFromFirstTriples) {
  std::vector<uint8_t> payload(kTofPayload, 0);
  // IR plane: A starts in the IR half of chunk 0, B in the IR half of chunk 480.
  const uint8_t a[3] = {0x12, 0x34, 0x56}, b[3] = {0x78, 0x9A, 0xBC};
  // The payload consists of 960-byte chunks whose first 480 bytes are depth and whose last 480 are
  // IR. Triple A therefore lies at 480 and triple B at 480 * 960 + 480 = 461,280.
  std::memcpy(&payload[480], a, 3);
  std::memcpy(&payload[480 * 960 + 480], b, 3);
  ASSERT_EQ(Decode(payload), 921605);
  // Two triples give four 12-bit pixels. Pixel 0 is A's first byte with the low nibble of A's
  // second (0x12, 4), pixel 1 is B's first with the high nibble of A's second (0x78, 3). Pixel 2
  // is B's second with the low nibble of B's third (0x9A, C), and pixel 3 is A's third with the
  // high nibble of B's third (0x56, B).
  EXPECT_EQ(ir.pixels()[0], 0x124);
  EXPECT_EQ(ir.pixels()[1], 0x783);
  EXPECT_EQ(ir.pixels()[2], 0x9AC);
  EXPECT_EQ(ir.pixels()[3], 0x56B);
  EXPECT_EQ(ir.pixels()[4], 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(depth.pixels()[i], 0);  // depth plane untouched by IR bytes
}

TEST_F(DecodeAdiTest, DepthGoesThroughTableOfCurrentRange) {
  std::vector<uint8_t> payload(kTofPayload, 0);
  payload[0] = 0x80;  // depth pixel 0 = code 0x800 = 2048
  for (uint8_t r : {0, 2, 8}) {
    // The range is read at every decode, so the same payload goes through another table without
    // any rebuild.
    rig.depthRange = r;
    ASSERT_EQ(Decode(payload), 921605);
    EXPECT_EQ(depth.pixels()[0], rig.decoder->GetDepthDecodeTab(r)[2048]) << int(r);
    EXPECT_EQ(ir.pixels()[0], 0);
  }
  rig.depthRange = 2;
  Decode(payload);
  EXPECT_EQ(depth.pixels()[0], 2200);  // range 2: maximum 4400
}

TEST_F(DecodeAdiTest, WrongLengthsAreRejected) {
  // The length must match exactly: 921,599 and 921,601 are both refused, with a return of 0 and
  // the length in the message.
  for (size_t len : {kTofPayload - 1, kTofPayload + 1}) {
    std::vector<uint8_t> payload(len, 0);
    LogCapture cap;
    EXPECT_EQ(Decode(payload), 0);
    EXPECT_TRUE(cap.contains("Fn:DecodeADI typeId:0x43 dataLenth:" + std::to_string(len) + " is invalid.\n"));
    ExpectUntouched();
  }
}

TEST_F(DecodeAdiTest, DataTypeSixSkipsSilently) {
  rig.dataType = 6;
  // The 100-byte payload shows that type 6 returns before the length check, which would have
  // logged a message.
  for (size_t len : {kTofPayload, size_t{100}}) {
    std::vector<uint8_t> payload(len, 0);
    LogCapture cap;
    EXPECT_EQ(Decode(payload), 0);
    EXPECT_TRUE(cap.lines().empty());
    ExpectUntouched();
  }
}

TEST_F(DecodeAdiTest, InvalidRangeLogsBothAndLeavesFrames) {
  rig.depthRange = 9;
  std::vector<uint8_t> payload = RandomPayload(7);
  LogCapture cap;
  Decode(payload);
  // The table lookup reports the bad range first and returns null, which the plane decoder then
  // reports. Searching for the second message from the position of the first checks that order.
  const int range = cap.find("Fn:GetDepthDecodeTab range:9 is invalid.");
  ASSERT_GE(range, 0);
  EXPECT_GT(cap.find("Fn:DecodeYUYVDepthAndIR decodeDepthTab is null.", range), range);
  ExpectUntouched();
}

TEST_F(DecodeAdiTest, MissingTableLeavesFrames) {
  DecoderRig fresh;  // no table built
  std::vector<uint8_t> payload = RandomPayload(8);
  LogCapture cap;
  // The return value is 921605 as after a full decode, although no pixel is written, so it does
  // not tell a caller whether the frames were filled.
  EXPECT_EQ(fresh.decoder->DecodeADI('C', 921600, payload.data(), &depth.frame, &ir.frame), 921605);
  EXPECT_EQ(cap.count("Fn:DecodeYUYVDepthAndIR decodeDepthTab is null."), 1);
  // The range itself is valid here, so only the missing table may be reported.
  EXPECT_FALSE(cap.contains("range:"));
  ExpectUntouched();
}

TEST_F(DecodeAdiTest, OtherTypeIdIsRejected) {
  std::vector<uint8_t> payload(kTofPayload, 0);
  LogCapture cap;
  // The length is the right one, so the type id 0x24 alone causes the refusal.
  EXPECT_EQ(rig.decoder->DecodeADI('$', 921600, payload.data(), &depth.frame, &ir.frame), 0);
  EXPECT_TRUE(cap.contains("Fn:DecodeADI typeId:0x24 dataLenth:921600 is invalid.\n"));
  ExpectUntouched();
}

// ---- fast kernels against the reference ----

class FastDecodeTest : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter chooses the kernels: true forces the portable ones, false leaves the native
  // choice in place. Each test of this suite therefore runs once with each.
  void SetUp() override { tof::ForceScalarKernels(GetParam()); }
  // The setting outlives the fixture, so it is put back for the tests that run afterwards.
  void TearDown() override { tof::ForceScalarKernels(false); }
};

TEST_P(FastDecodeTest, DecodeIsBitIdenticalToReference) {
  DecoderRig rig;
  rig.BuildAll();
  WorkFrame depth, ir;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::vector<uint8_t> payload = RandomPayload(seed);
    // Seeds 1 to 4 select ranges 2, 4, 6 and 8, so each payload goes through a different table.
    const uint8_t range = static_cast<uint8_t>(seed * 2);
    rig.depthRange = range;
    ASSERT_EQ(rig.decoder->DecodeADI('C', 921600, payload.data(), &depth.frame, &ir.frame), 921605);
    std::vector<uint16_t> refDepth, refIr;
    ReferenceDecode(payload.data(), rig.decoder->GetDepthDecodeTab(range), refDepth, refIr);
    ASSERT_EQ(std::memcmp(depth.pixels(), refDepth.data(), 614400), 0) << "seed " << seed;
    ASSERT_EQ(std::memcmp(ir.pixels(), refIr.data(), 614400), 0) << "seed " << seed;
  }
}

TEST_P(FastDecodeTest, PortraitIrLayoutIsTurnedIr) {
  DecoderRig rig;
  rig.BuildAll();
  WorkFrame depth, ir;
  std::vector<uint8_t> payload = RandomPayload(9);
  // The layout argument turns only the IR image. The depth image keeps its 640-pixel rows.
  ASSERT_EQ(rig.decoder->DecodeADI('C', 921600, payload.data(), &depth.frame, &ir.frame,
                                   DepthDecoder::IrLayout::PortraitCcw90),
            921605);
  std::vector<uint16_t> refDepth, refIr;
  ReferenceDecode(payload.data(), rig.decoder->GetDepthDecodeTab(0), refDepth, refIr);
  EXPECT_EQ(std::memcmp(depth.pixels(), refDepth.data(), 614400), 0);
  EXPECT_EQ(depth.frame.width, 640u);
  // ReferenceRotateCcw takes the size before the turn. The result has 480 columns and 640 rows, as
  // the frame's width and height must say, with the byte count unchanged.
  const std::vector<uint16_t> turned = ReferenceRotateCcw(refIr, kTofW, kTofH);
  EXPECT_EQ(std::memcmp(ir.pixels(), turned.data(), 614400), 0);
  EXPECT_EQ(ir.frame.width, 480u);
  EXPECT_EQ(ir.frame.height, 640u);
  EXPECT_EQ(ir.frame.data_bytes, 614400u);
}

TEST_P(FastDecodeTest, FusedPortraitDecodeMatchesDecodeThenTurn) {
  const std::vector<uint16_t> table = ReferenceTable(4400);
  const tof::DepthMap map = tof::MakeDepthMap(table.data(), 4400);
  for (uint32_t seed = 11; seed <= 12; ++seed) {
    std::vector<uint8_t> payload = RandomPayload(seed);
    std::vector<uint16_t> refDepth, refIr;
    ReferenceDecode(payload.data(), table.data(), refDepth, refIr);
    std::vector<uint16_t> got(kTofPixels);
    tof::DecodeTofPlaneCcw90(payload.data(), tof::Plane::Depth, &map, got.data());
    EXPECT_EQ(got, ReferenceRotateCcw(refDepth, kTofW, kTofH));
    // IR codes are stored as they are, without a table, so the map is null for this plane.
    tof::DecodeTofPlaneCcw90(payload.data(), tof::Plane::Ir, nullptr, got.data());
    EXPECT_EQ(got, ReferenceRotateCcw(refIr, kTofW, kTofH));
  }
}

// The vector kernels compute table entries instead of looking them up only
// when that computation was checked to give the whole table.
TEST_P(FastDecodeTest, ArithmeticMappingOnlyWhenItReproducesTheTable) {
  std::vector<uint8_t> payload = RandomPayload(13);
  std::vector<uint16_t> refDepth, refIr, got(kTofPixels);
  for (uint16_t m : {uint16_t{1}, uint16_t{1000}, uint16_t{4229}, uint16_t{4400}, uint16_t{65535}}) {
    std::vector<uint16_t> table = ReferenceTable(m);
    tof::DepthMap map = tof::MakeDepthMap(table.data(), m);
#if defined(__SSE2__) || defined(__aarch64__)
    // Both vector kernels (x86 and arm64 NEON) map these maxima by arithmetic;
    // a silent fall-back to lookups there is a fault. armhf decodes by lookups.
    EXPECT_TRUE(map.arithmeticExact) << m;
#endif
    // Flipping one bit in a single entry is enough to show that MakeDepthMap compares the whole
    // table and not just a few samples. The map has to be made again, because that comparison
    // happens there.
    table[777] ^= 1;  // a table the arithmetic does not produce
    map = tof::MakeDepthMap(table.data(), m);
    EXPECT_FALSE(map.arithmeticExact) << m;
    ReferenceDecode(payload.data(), table.data(), refDepth, refIr);
    tof::DecodeTofPlane(payload.data(), tof::Plane::Depth, &map, got.data());
    // Whichever way the codes are mapped, the result must follow the table, including the altered
    // entry.
    EXPECT_EQ(got, refDepth) << m;
  }
}

// The integer form of the table arithmetic is used only where it gives every
// entry; 4273 is a maximum for which the float product rounds differently
// from code * M / 4096 rounded half up (the float arithmetic serves there).
TEST_P(FastDecodeTest, IntegerMappingOnlyWhenItReproducesTheTable) {
  std::vector<uint8_t> payload = RandomPayload(14);
  std::vector<uint16_t> refDepth, refIr, got(kTofPixels);
  struct Case {
    uint16_t maxDepth;
    bool integer;
  };
  for (const Case c : {Case{3600, true}, Case{4400, true}, Case{16656, true}, Case{4273, false}}) {
    std::vector<uint16_t> table = ReferenceTable(c.maxDepth);
    tof::DepthMap map = tof::MakeDepthMap(table.data(), c.maxDepth);
#if defined(__x86_64__)
    // The integer flag is checked only on x86-64 processors with AVX2. The decoded pixels are
    // compared on every platform.
    if (__builtin_cpu_supports("avx2")) {
      EXPECT_EQ(map.integerExact, c.integer) << c.maxDepth;
    }
#endif
    ReferenceDecode(payload.data(), table.data(), refDepth, refIr);
    tof::DecodeTofPlane(payload.data(), tof::Plane::Depth, &map, got.data());
    EXPECT_EQ(got, refDepth) << c.maxDepth;
    // The entry lies below the saturated codes, where the arithmetic itself has to produce the
    // value. After the change the integer form must be given up for all four maxima, even the
    // three that allowed it before.
    table[4000] ^= 1;  // no arithmetic produces this table: lookups
    map = tof::MakeDepthMap(table.data(), c.maxDepth);
    EXPECT_FALSE(map.integerExact) << c.maxDepth;
    ReferenceDecode(payload.data(), table.data(), refDepth, refIr);
    tof::DecodeTofPlane(payload.data(), tof::Plane::Depth, &map, got.data());
    EXPECT_EQ(got, refDepth) << c.maxDepth;
  }
}

TEST_P(FastDecodeTest, TurnMatchesReferenceForBlockAndOddSizes) {
  std::mt19937 rng(5);
  // The list mixes sizes divisible by 8 in both directions, sizes divisible in neither (13x7,
  // 1x5), and 24x17, where only the width is. Edge pixels left over by block-wise code are thus
  // covered.
  for (auto [w, h] : {std::pair{640, 480}, {16, 8}, {8, 24}, {13, 7}, {1, 5}, {24, 17}}) {
    std::vector<uint16_t> in(static_cast<size_t>(w) * h);
    for (auto& v : in) v = static_cast<uint16_t>(rng());
    std::vector<uint16_t> out(in.size(), 0);
    tof::RotateCcw90U16(in.data(), w, h, out.data());
    EXPECT_EQ(out, ReferenceRotateCcw(in, w, h)) << w << "x" << h;
  }
}

// Every way of mapping codes (integer forms below and above 32768, float
// arithmetic, lookups) against the reference table, across the range of maxima.
TEST_P(FastDecodeTest, DepthMappingMatchesTableForManyMaxima) {
  std::vector<uint8_t> payload = RandomPayload(15);
  std::vector<uint16_t> refDepth, refIr, got(kTofPixels);
  // The values next to 4096, 8192, 16384 and 32768 lie where intermediate results gain a bit, and
  // 1 and 65535 are the ends of the usable range.
  for (uint16_t m : {1, 2, 3, 100, 999, 4095, 4096, 4273, 5000, 8191, 8192, 16383, 16384, 30001, 32767, 32768,
                     40000, 65535}) {
    const std::vector<uint16_t> table = ReferenceTable(m);
    const tof::DepthMap map = tof::MakeDepthMap(table.data(), m);
    ReferenceDecode(payload.data(), table.data(), refDepth, refIr);
    tof::DecodeTofPlane(payload.data(), tof::Plane::Depth, &map, got.data());
    // The failure text names the exact forms the map allows, which points to the kernel path that
    // went wrong.
    ASSERT_EQ(got, refDepth) << "max " << m << (map.integerExact ? " integer" : "")
                             << (map.arithmeticExact ? " float" : "");
  }
}

// The turns cut their work where output lines start, so the result must not
// depend on where the output sits: every 16-byte phase of a 64-byte line, one
// 2-byte offset, and sizes with and without whole lines per output row.
TEST_P(FastDecodeTest, TurnIsTheSameAtEveryOutputAlignment) {
  constexpr uint16_t kGuard = 0xBEEF;
  std::mt19937 rng(6);
  // An output row holds h pixels of two bytes, and a 64-byte line holds 32 of them. Height 480
  // gives 15 whole lines per row, while 40 gives one line and 8 pixels over.
  for (auto [w, h] : {std::pair{640, 480}, {48, 64}, {8, 32}, {640, 32}, {16, 96}, {24, 40}}) {
    std::vector<uint16_t> in(static_cast<size_t>(w) * h);
    for (auto& v : in) v = static_cast<uint16_t>(rng());
    const std::vector<uint16_t> want = ReferenceRotateCcw(in, w, h);
    for (size_t offsetBytes : {0, 2, 16, 32, 48}) {
      // The image can start at most 31 + 24 = 55 elements into the buffer, so the 64 spare
      // elements leave at least 9 guards behind it.
      std::vector<uint16_t> buffer(in.size() + 64, kGuard);
      // Number of elements up to the next 64-byte boundary. A buffer 16 bytes past a boundary
      // gives (64 - 16) / 2 = 24. The outer remainder turns 64 into 0 when the buffer is already
      // aligned.
      const size_t lineStart = ((64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64) / 2;
      uint16_t* out = buffer.data() + lineStart + offsetBytes / 2;
      tof::RotateCcw90U16(in.data(), w, h, out);
      ASSERT_TRUE(std::equal(want.begin(), want.end(), out)) << w << "x" << h << " at +" << offsetBytes;
      // Guards in front of and behind the image must survive, so a kernel that stores whole
      // vectors may not spill over either end.
      for (uint16_t* g = buffer.data(); g < out; ++g) ASSERT_EQ(*g, kGuard);
      for (uint16_t* g = out + in.size(); g < buffer.data() + buffer.size(); ++g) ASSERT_EQ(*g, kGuard);
    }
  }
}

TEST_P(FastDecodeTest, PortraitDecodeIsTheSameAtEveryOutputAlignment) {
  constexpr uint16_t kGuard = 0xBEEF;
  const std::vector<uint16_t> table = ReferenceTable(3500);
  const tof::DepthMap map = tof::MakeDepthMap(table.data(), 3500);
  std::vector<uint8_t> payload = RandomPayload(16);
  std::vector<uint16_t> refDepth, refIr;
  ReferenceDecode(payload.data(), table.data(), refDepth, refIr);
  const std::vector<uint16_t> wantDepth = ReferenceRotateCcw(refDepth, kTofW, kTofH);
  const std::vector<uint16_t> wantIr = ReferenceRotateCcw(refIr, kTofW, kTofH);
  for (size_t offsetBytes : {0, 2, 16, 32, 48}) {
    std::vector<uint16_t> buffer(kTofPixels + 64, kGuard);
    const size_t lineStart = ((64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64) / 2;
    uint16_t* out = buffer.data() + lineStart + offsetBytes / 2;
    tof::DecodeTofPlaneCcw90(payload.data(), tof::Plane::Ir, nullptr, out);
    ASSERT_TRUE(std::equal(wantIr.begin(), wantIr.end(), out)) << "IR at +" << offsetBytes;
    // Depth is written over the IR image at the same address, so the guard checks below cover both
    // decodes.
    tof::DecodeTofPlaneCcw90(payload.data(), tof::Plane::Depth, &map, out);
    ASSERT_TRUE(std::equal(wantDepth.begin(), wantDepth.end(), out)) << "depth at +" << offsetBytes;
    for (uint16_t* g = buffer.data(); g < out; ++g) ASSERT_EQ(*g, kGuard);
    for (uint16_t* g = out + kTofPixels; g < buffer.data() + buffer.size(); ++g) ASSERT_EQ(*g, kGuard);
  }
}

// Both planes in one pass, IR landscape or turned, with the IR output at
// every 16-byte phase of a line and the depth image beside it.
TEST_P(FastDecodeTest, OnePassDecodeOfBothPlanesMatchesReference) {
  constexpr uint16_t kGuard = 0xBEEF;
  const std::vector<uint16_t> table = ReferenceTable(6000);
  const tof::DepthMap map = tof::MakeDepthMap(table.data(), 6000);
  std::vector<uint8_t> payload = RandomPayload(17);
  std::vector<uint16_t> refDepth, refIr;
  ReferenceDecode(payload.data(), table.data(), refDepth, refIr);
  const std::vector<uint16_t> turnedIr = ReferenceRotateCcw(refIr, kTofW, kTofH);
  for (bool turned : {false, true}) {
    const std::vector<uint16_t>& wantIr = turned ? turnedIr : refIr;
    for (size_t offsetBytes : {0, 2, 16, 32, 48}) {
      std::vector<uint16_t> buffer(2 * kTofPixels + 64, kGuard);
      const size_t lineStart = ((64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64) / 2;
      uint16_t* depth = buffer.data() + lineStart + offsetBytes / 2;
      // The IR image follows the depth image directly. One image is 614,400 bytes, or 9600 whole
      // lines of 64, so both outputs have the same phase within a line.
      uint16_t* ir = depth + kTofPixels;
      // The last argument turns only the IR image. Depth is compared with the unturned reference
      // in both rounds.
      tof::DecodeTofPayload(payload.data(), &map, depth, ir, turned);
      ASSERT_TRUE(std::equal(refDepth.begin(), refDepth.end(), depth)) << turned << " at +" << offsetBytes;
      ASSERT_TRUE(std::equal(wantIr.begin(), wantIr.end(), ir)) << turned << " at +" << offsetBytes;
      for (uint16_t* g = buffer.data(); g < depth; ++g) ASSERT_EQ(*g, kGuard);
      for (uint16_t* g = ir + kTofPixels; g < buffer.data() + buffer.size(); ++g) ASSERT_EQ(*g, kGuard);
    }
  }
}

// The vector kernels check themselves against the portable ones at first
// use and fall back to them on any difference; on a CPU that has them they
// must pass that check, or every other comparison here tests the fallback.
TEST(TofKernels, VectorKernelsPassTheirStartUpCheck) {
  // KernelName reports the kernels in use, so the portable ones must not be forced here.
  tof::ForceScalarKernels(false);
#if defined(__x86_64__)
  // The branches go from the widest instruction set to the narrowest, and the first that the
  // processor supports must be the one in use. AVX-512 counts only if all four extensions are
  // present, otherwise the AVX2 kernels are expected.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"))
    EXPECT_STREQ(tof::KernelName(), "avx512");
  else if (__builtin_cpu_supports("avx2"))
    EXPECT_STREQ(tof::KernelName(), "avx2");
  else if (__builtin_cpu_supports("ssse3"))
    EXPECT_STREQ(tof::KernelName(), "ssse3");
  else
    EXPECT_STREQ(tof::KernelName(), "sse2");
#elif defined(__aarch64__)
  EXPECT_STREQ(tof::KernelName(), "neon");
#else
  // On the remaining targets the portable kernels are the regular choice, so both runs of
  // FastDecodeTest use the same code there.
  EXPECT_STREQ(tof::KernelName(), "scalar");
#endif
}

INSTANTIATE_TEST_SUITE_P(Kernels, FastDecodeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           // Gives the two runs of each test readable names in place of an index.
                           return p.param ? "Portable" : "Native";
                         });

}  // namespace
}  // namespace tarnel::test
