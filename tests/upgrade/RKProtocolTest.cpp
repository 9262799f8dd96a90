// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the protocol helpers: CRCs, download stream framing, wrapper layout.
#include <gtest/gtest.h>

#include <cstring>

#include "upgrade/rockchip/RKProtocol.h"

namespace tarnel::rk {
namespace {

TEST(RKProtocolTest, CrcsMatchTheirCatalogueCheckValues) {
  const char* check = "123456789";
  const auto* p = reinterpret_cast<const uint8_t*>(check);
  EXPECT_EQ(crc16Ccitt(p, 9), 0x29B1);  // CRC-16/CCITT-FALSE
  EXPECT_EQ(crc32Ieee(p, 9), 0xCBF43926u);
  // Incremental use gives the same result.
  EXPECT_EQ(crc16Ccitt(p + 4, 5, crc16Ccitt(p, 4)), 0x29B1);
  // The third argument takes the result of the part before, so data can be fed in pieces: 4 bytes,
  // then the remaining 5.
  EXPECT_EQ(crc32Ieee(p + 4, 5, crc32Ieee(p, 4)), 0xCBF43926u);
}

// The expected stream size is written out for each case and not computed, so the test does not
// repeat the rule it checks.
struct StreamCase {
  size_t dataSize;
  size_t streamSize;  // data + pad + CRC
  bool terminator;
};

class DownloadStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DownloadStreamTest, PadAndTerminatorFollowTheChunkRules) {
  const StreamCase c = GetParam();
  std::vector<uint8_t> data(c.dataSize);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::vector<uint8_t> s = downloadStream(data.data(), data.size());
  ASSERT_EQ(s.size(), c.streamSize);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), s.begin()));
  // Two extra bytes are the CRC alone; three mean that a pad byte stands between data and CRC.
  if (c.streamSize == c.dataSize + 3) {
    EXPECT_EQ(s[c.dataSize], 0);  // the pad byte
  }
  // The CRC covers the data and the pad byte, and is stored high byte first.
  const uint16_t crc = crc16Ccitt(s.data(), s.size() - 2);
  EXPECT_EQ(s[s.size() - 2], crc >> 8);
  EXPECT_EQ(s[s.size() - 1], crc & 0xFF);
  // A terminator is needed when data and CRC fill the last chunk exactly: 4094 + 2 = 4096.
  EXPECT_EQ(needsZeroTerminator(c.dataSize), c.terminator);
  // The device sees the end of the entry: a short last chunk, or the terminator.
  EXPECT_TRUE(s.size() % kDownloadChunk != 0 || c.terminator);
  // A last chunk of one byte must not occur: 4095 + 2 = 4097 would leave one, so a pad byte makes
  // it 4098.
  EXPECT_NE(s.size() % kDownloadChunk, 1u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DownloadStreamTest,
                         ::testing::Values(StreamCase{0, 2, false}, StreamCase{1, 3, false},
                                           StreamCase{4093, 4095, false}, StreamCase{4094, 4096, true},
                                           StreamCase{4095, 4098, false}, StreamCase{4096, 4098, false},
                                           StreamCase{8190, 8192, true}, StreamCase{8191, 8194, false}));

TEST(RKProtocolTest, CommandWrapperWireLayout) {
  RKCbw cbw;
  cbw.tag = 0x11223344;
  cbw.dataLength = 128 * 512;
  cbw.flags = kCbwDataOut;
  cbw.cbLength = 10;
  cbw.opcode = WRITE_LBA;
  cbw.subcode = 0;
  cbw.address = 0x01020304;
  cbw.length = 0x0080;
  uint8_t w[kCbwSize];
  packCbw(cbw, w);
  const uint8_t expect[kCbwSize] = {0x55, 0x53, 0x42, 0x43, 0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x01,
                                    0x00, 0x00, 0x00, 0x0A, 0x15, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00,
                                    0x00, 0x80, 0,    0,    0,    0,    0,    0,    0};
  EXPECT_EQ(0, std::memcmp(w, expect, kCbwSize));
  RKCbw back;
  ASSERT_TRUE(unpackCbw(w, kCbwSize, &back));
  EXPECT_EQ(back.address, cbw.address);
  EXPECT_EQ(back.length, cbw.length);
  EXPECT_EQ(back.dataLength, cbw.dataLength);
  EXPECT_FALSE(unpackCbw(w, kCbwSize - 1, &back));
  w[0] ^= 1;
  EXPECT_FALSE(unpackCbw(w, kCbwSize, &back));
}

TEST(RKProtocolTest, StatusWrapperRoundTrip) {
  RKCsw csw;
  csw.tag = 7;
  csw.residue = 3;
  csw.status = 1;
  uint8_t w[kCswSize];
  packCsw(csw, w);
  // The first four bytes are the status signature of USB mass storage, which differs from the
  // command signature in its last byte.
  EXPECT_EQ(le32(w), 0x53425355u);
  RKCsw back;
  ASSERT_TRUE(unpackCsw(w, kCswSize, &back));
  EXPECT_EQ(back.tag, 7u);
  EXPECT_EQ(back.residue, 3u);
  EXPECT_EQ(back.status, 1);
  EXPECT_FALSE(unpackCsw(w, 12, &back));
}

TEST(RKProtocolTest, Rc4IsItsOwnInverseAndOffByDefault) {
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> copy = data;
  rc4(copy.data(), copy.size());
  EXPECT_NE(copy, data);
  // RC4 XORs the data with a key stream. The stream starts afresh in each call, so a second pass
  // restores the data.
  rc4(copy.data(), copy.size());
  EXPECT_EQ(copy, data);
  // The buffer equals data again at this point, so the check below shows the effect of this call
  // alone, even with true as the last argument.
  transformBootCode(copy.data(), copy.size(), true);
  EXPECT_EQ(copy, data) << "boot code is sent as stored while the RC4 step is switched off";
}

}  // namespace
}  // namespace tarnel::rk
