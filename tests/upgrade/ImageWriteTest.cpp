// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the image step: plain and sparse writes into the loader model's
// sector store, progress reports, reset, and malformed sparse images.
#include <gtest/gtest.h>

#include <functional>

#include "LogCapture.h"
#include "UpgradeRig.h"
#include "bootrom/SparseImageBuilder.h"

namespace tarnel::test {
namespace {

using bootrom::BootRomModel;
using bootrom::SparseImageBuilder;
using Bytes = std::vector<uint8_t>;

// Value that erased sectors read back in these tests, also used as filler for blocks an image
// skips. The model's initialByte is checked separately, on sectors that no erase or write may
// reach.
constexpr uint8_t kErased = 0xFF;

// The percentage of one report, written out plainly.
int referencePercent(bool first, uint64_t written, uint64_t total) {
  // A first report under 1 KiB counts in bytes, because whole KiB would give 0: 700 of 700 bytes
  // is 700 * 100 / 700 = 100.
  if (first && written < 1024) return total ? static_cast<int>(written * 100 / total) : 0;
  // Both sizes are cut to whole KiB before dividing: 65536 of 200000 bytes is 64 * 100 / 195 = 32.
  // The check on total / 1024 avoids a division by zero for totals under 1 KiB.
  return total / 1024 ? static_cast<int>((written / 1024) * 100 / (total / 1024)) : 0;
}

class ImageWriteTest : public ::testing::Test {
 protected:
  // The image step needs a device that already runs its loader, so the mode is set before
  // connectWrite. A test that builds a second rig has to repeat this call.
  void SetUp() override { rig.model.setMode(BootRomModel::Mode::Loader); }
  UpgradeRig rig;
};

// ---- plain images ---------------------------------------------------------

TEST_F(ImageWriteTest, PlainImageOf700BytesIsTwoSectorsZeroPadded) {
  LogCapture cap;
  const Bytes image = bootrom::patternBytes(700, 21);
  const std::string path = rig.writeFile("fw.img", image);
  EXPECT_EQ(rig.connectWrite(path.c_str()), 0);
  EXPECT_EQ(rig.statuses, (std::vector<Status>{{3, 0}, {4, 100}, {5, 0}, {6, 0}}));
  const auto writes = rig.commands(rk::WRITE_LBA);
  // 700 bytes fit in one 65536-byte piece, hence one command. Its length counts sectors: (700 +
  // 511) / 512 = 2.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].address, 0u);
  EXPECT_EQ(writes[0].length, 2);
  Bytes want = image;
  // The second sector is filled up with 1024 - 700 = 324 zero bytes.
  want.resize(1024, 0);
  EXPECT_EQ(rig.model.sectors(0, 2), want);
  EXPECT_TRUE(rig.commands(rk::ERASE_LBA).empty());
  EXPECT_EQ(rig.model.resetCount(), 1);
  EXPECT_TRUE(cap.contains("Write LBA from file (100%)"));
  EXPECT_TRUE(cap.contains("FwUpgrade: image path:" + path + "!"));
  EXPECT_TRUE(cap.contains("FwUpgrade: write_lba success"));
  EXPECT_TRUE(cap.contains("FwUpgrade: reset_device success"));
  EXPECT_TRUE(rig.allReleased());
}

class PlainSizeTest : public ImageWriteTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(PlainSizeTest, StoreHoldsTheImageAndProgressFollowsTheFormula) {
  const size_t size = GetParam();
  const Bytes image = bootrom::patternBytes(size, 22);
  const std::string path = rig.writeFile("fw.img", image);
  EXPECT_EQ(rig.connectWrite(path.c_str()), 0);
  EXPECT_EQ(rig.milestones(), (std::vector<int>{3, 5, 6}));
  // Rounding up gives 0 pieces for an empty image and 2 for 65537 bytes. With 0 pieces neither a
  // write nor a progress report is expected, yet the step still ends with status 6.
  const size_t pieces = (size + 65535) / 65536;
  const auto writes = rig.commands(rk::WRITE_LBA);
  ASSERT_EQ(writes.size(), pieces);
  std::vector<int> want;
  for (size_t k = 0; k < pieces; ++k) {
    // A piece of 65536 bytes is 128 sectors of 512, so piece k starts at sector k * 128.
    EXPECT_EQ(writes[k].address, k * 128);
    // The last piece may be short, so the bytes written are capped at the image size. For 200000
    // bytes the four reports are 32, 65, 98 and 100.
    want.push_back(referencePercent(k == 0, std::min<uint64_t>((k + 1) * 65536, size), size));
  }
  EXPECT_EQ(rig.progress(), want);
  Bytes padded = image;
  padded.resize((size + 511) / 512 * 512, 0);
  EXPECT_EQ(rig.model.sectors(0, static_cast<uint32_t>(padded.size() / 512)), padded);
  EXPECT_FALSE(rig.model.touchedOutside(0, static_cast<uint32_t>(padded.size() / 512)));
}

// The sizes sit around the limits: under 1 KiB, where the first report counts bytes, one exact
// sector, one exact piece and one byte more, and (1 << 20) + 3, whose 17th piece holds 3 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, PlainSizeTest,
                         ::testing::Values(0, 1, 512, 1023, 65536, 65537, 200000, (1 << 20) + 3));

TEST_F(ImageWriteTest, PlainWriteFailureSendsFailureAndResets) {
  LogCapture cap;
  // The second write fails, so one piece of 65536 bytes gets through and 32 percent is the sole
  // progress report.
  rig.model.failCommand(rk::WRITE_LBA, 2);
  const std::string path = rig.writeFile("fw.img", bootrom::patternBytes(200000, 23));
  EXPECT_EQ(rig.connectWrite(path.c_str()), 0);
  // Status 5 is sent after a failure too; the 7 in place of 6 carries the result. connectWrite
  // still returns 0, so its return value does not tell a caller that the write failed.
  EXPECT_EQ(rig.statuses, (std::vector<Status>{{3, 0}, {4, 32}, {5, 0}, {7, 0}}));
  EXPECT_EQ(rig.model.resetCount(), 1);
  EXPECT_TRUE(cap.contains("FwUpgrade: write_lba failed"));
  EXPECT_NE(rig.logText().find("Error: RKU_WriteLBA failed, err=-5"), std::string::npos);
}

TEST_F(ImageWriteTest, MissingImageFailsAndNullPathTakesTheDefault) {
  LogCapture cap;
  const std::string absent = rig.dir + "absent.img";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rig.connectWrite(absent.c_str()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Write LBA failed, err=2, can't open file: " + absent + "\r\nReset Device OK.\r");
  EXPECT_EQ(rig.milestones(), (std::vector<int>{3, 5, 7}));
  EXPECT_NE(rig.logText().find("is_sparse_image failed, err=2, can't open file"), std::string::npos);
  // The second run reuses the rig. Old statuses would mix into milestones(), and the model is
  // attached again in loader mode after the reset that ended the first run.
  rig.statuses.clear();
  rig.model.reattach(BootRomModel::Mode::Loader);
  EXPECT_EQ(rig.connectWrite(nullptr), 0);
  EXPECT_TRUE(cap.contains("FwUpgrade: image path:(null)!"));
  EXPECT_EQ(rig.milestones(), (std::vector<int>{3, 5, 7}));
  EXPECT_TRUE(rig.model.commands().size() == 2);  // the two resets, nothing written
}

TEST_F(ImageWriteTest, FailedResetAfterGoodWriteIsStillReported) {
  LogCapture cap;
  rig.model.failCommand(rk::DEVICE_RESET);
  const std::string path = rig.writeFile("fw.img", bootrom::patternBytes(1000, 24));
  EXPECT_EQ(rig.connectWrite(path.c_str()), 0);
  // The write is already complete when the reset is tried, so a failed reset appears in the logs
  // and leaves status 6 as it is.
  EXPECT_EQ(rig.milestones(), (std::vector<int>{3, 5, 6}));
  EXPECT_TRUE(cap.contains("FwUpgrade: reset_device failed"));
  EXPECT_NE(rig.logText().find("Error: RKU_ResetDevice failed"), std::string::npos);
}

// ---- sparse images --------------------------------------------------------

TEST_F(ImageWriteTest, OneMiBRawChunkErasesThenWritesSixteenPieces) {
  LogCapture cap;
  const Bytes data = bootrom::patternBytes(1 << 20, 31);
  const std::string path = rig.writeFile("fw.img", SparseImageBuilder(4096).raw(data).build());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rig.connectWrite(path.c_str()), 0);
  std::string cursorUps;
  // Later reports move the cursor up one line and clear it, so they replace the line before: 15
  // times for 16 reports.
  for (int k = 1; k < 16; ++k) cursorUps += "\x1b[1A\x1b[2K";  // before every report but the first
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), cursorUps + "Reset Device OK.\r");
  EXPECT_EQ(rig.milestones(), (std::vector<int>{3, 5, 6}));
  const auto erases = rig.commands(rk::ERASE_LBA);
  ASSERT_EQ(erases.size(), 1u);
  EXPECT_EQ(erases[0].address, 0u);
  // 1 MiB is 2048 sectors, less than the 32768 of one erase piece, so one command covers the whole
  // extent.
  EXPECT_EQ(erases[0].length, 2048);
  const auto writes = rig.commands(rk::WRITE_LBA);
  ASSERT_EQ(writes.size(), 16u);
  std::vector<int> want;
  for (int k = 1; k <= 16; ++k) {
    EXPECT_EQ(writes[k - 1].address, (k - 1) * 128u);
    EXPECT_EQ(writes[k - 1].length, 128);
    want.push_back(64 * k * 100 / 1024);
  }
  EXPECT_EQ(rig.progress(), want);
  // Fixed numbers pin the rounding of the formula: 6.25, 12.5 and 18.75 are cut down to whole
  // percents.
  EXPECT_EQ(std::vector<int>(want.begin(), want.begin() + 3), (std::vector<int>{6, 12, 18}));
  EXPECT_EQ(want.back(), 100);
  EXPECT_EQ(rig.model.sectors(0, 2048), data);
  EXPECT_TRUE(cap.contains("Write LBA from file (6%)"));
  EXPECT_TRUE(cap.contains("write_sparse_lba]:Write LBA from file (100%)"));
  EXPECT_EQ(rig.model.resetCount(), 1);
  EXPECT_TRUE(rig.allReleased());
}

TEST_F(ImageWriteTest, DontCareThenRawWritesOnlyTheRawSectors) {
  const Bytes block = bootrom::patternBytes(4096, 32);
  const std::string path = rig.writeFile("fw.img", SparseImageBuilder(4096).dontCare(255).raw(block).build());
  EXPECT_EQ(rig.connectWrite(path.c_str()), 0);
  EXPECT_EQ(rig.milestones(), (std::vector<int>{3, 5, 6}));
  const auto writes = rig.commands(rk::WRITE_LBA);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].address, 2040u);
  EXPECT_EQ(writes[0].length, 8);
  EXPECT_EQ(rig.model.sectors(2040, 8), block);
  EXPECT_EQ(rig.model.sectors(0, 2040), Bytes(2040 * 512, kErased));
  EXPECT_EQ(rig.progress(), (std::vector<int>{99, 100}));
}

// The name becomes part of the test name, so it must be unique and hold just letters, digits and
// underscores.
struct SparseCase {
  const char* name;
  std::function<SparseImageBuilder()> make;
};

const SparseCase kSparseCases[] = {
    {"fill_chunks",
     [] { return SparseImageBuilder(4096).fill(0xA1B2C3D4, 3).fill(0, 1).fill(0xFFFFFFFF, 20); }},
    {"raw_fill_dontcare_crc",
     [] {
       SparseImageBuilder b(4096);
       // The 100-block chunk is 400 KiB and so needs several write pieces. It starts after 5 + 2 +
       // 7 = 14 blocks, at sector 112.
       b.raw(bootrom::patternBytes(5 * 4096, 41)).fill(0x11223344, 2).dontCare(7);
       b.raw(bootrom::patternBytes(100 * 4096, 42)).crc32().dontCare(1);
       return b;
     }},
    {"small_blocks",
     [] {
       SparseImageBuilder b(512);
       // Here a block is one sector. The fill of 300 blocks is 153600 bytes: two pieces of 65536
       // and a rest of 22528.
       b.raw(bootrom::patternBytes(3 * 512, 43)).dontCare(2).fill(0x5A5A0101, 300);
       return b.raw(bootrom::patternBytes(512, 44));
     }},
    {"erase_then_skip_only", [] { return SparseImageBuilder(4096).dontCare(40); }},
};

class SparseContentTest : public ImageWriteTest, public ::testing::WithParamInterface<SparseCase> {};

TEST_P(SparseContentTest, StoreEqualsTheExpandedImageAfterEveryWrite) {
  const SparseImageBuilder b = GetParam().make();
  // Skipped blocks expand to the erased value, so the comparisons below also check the gaps
  // between written chunks.
  const Bytes expanded = b.expanded(kErased);
  const uint32_t sectors = static_cast<uint32_t>((expanded.size() + 511) / 512);
  const std::string path = rig.writeFile("fw.img", b.build());
  int mismatches = 0;
  uint64_t lastWritten = 0;
  // At each progress report the written prefix must already be in the store.
  // Progress gives percent, so track bytes from the write commands instead.
  upgrade::setUpgradeStatusListener([&](int s, int v) {
    // This listener has to record the statuses itself, because milestones() and progress() are
    // checked after the run.
    rig.statuses.emplace_back(s, v);
    if (s != upgrade::kStatusWriteProgress) return;
    uint64_t end = 0;
    for (const auto& c : rig.model.commands())
      if (c.opcode == rk::WRITE_LBA) end = std::max<uint64_t>(end, (uint64_t(c.address) + c.length) * 512);
    // The last write may end in sector padding, so the end is capped to keep std::equal inside
    // expanded.
    end = std::min<uint64_t>(end, expanded.size());
    // A report that follows skipped blocks brings no new bytes, so the prefix is compared just
    // when it has grown. For the image made of skipped blocks alone, end stays 0 and nothing is
    // compared here.
    if (end > lastWritten) {
      const Bytes got = rig.model.sectors(0, static_cast<uint32_t>((end + 511) / 512));
      if (!std::equal(expanded.begin(), expanded.begin() + end, got.begin())) ++mismatches;
      lastWritten = end;
    }
  });
  EXPECT_EQ(rig.connectWrite(path.c_str()), 0);
  EXPECT_EQ(rig.milestones(), (std::vector<int>{3, 5, 6}));
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(rig.model.sectors(0, sectors), expanded);
  EXPECT_FALSE(rig.model.touchedOutside(0, sectors));
  // The eight sectors right after the image still hold the initial byte, so neither the erase nor
  // a write ran past the extent.
  EXPECT_EQ(rig.model.sectors(sectors, 8), Bytes(8 * 512, rig.model.config().initialByte));
  ASSERT_FALSE(rig.progress().empty());
  EXPECT_EQ(rig.progress().back(), 100);
}

INSTANTIATE_TEST_SUITE_P(Images, SparseContentTest, ::testing::ValuesIn(kSparseCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ImageWriteTest, UnknownChunkIsSteppedOver) {
  // raw 1 block, an unknown chunk with 8 bytes of data, raw 1 block.
  SparseImageBuilder b(4096);
  const Bytes a = bootrom::patternBytes(4096, 51), c = bootrom::patternBytes(4096, 52);
  Bytes file = b.raw(a).raw(c).build();
  // The second chunk header lies after the 28-byte file header, a 12-byte chunk header and one
  // block: offset 4136.
  const size_t second = 28 + 12 + 4096;
  // Type 0xCAC5, low byte first, is one past the sparse format's chunk types 0xCAC1 to 0xCAC4. The
  // chunk claims 0 blocks and a total size of 20: 12 header bytes and 8 of data.
  const uint8_t unknown[20] = {0xC5, 0xCA, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  file.insert(file.begin() + second, unknown, unknown + 20);
  // The chunk count at byte 20 must go from 2 to 3, or the inserted chunk would use up the place
  // of the last raw chunk.
  rk::putLe32(&file[20], 3);
  const std::string path = rig.writeFile("fw.img", file);
  EXPECT_EQ(rig.connectWrite(path.c_str()), 0);
  EXPECT_EQ(rig.milestones(), (std::vector<int>{3, 5, 6}));
  EXPECT_EQ(rig.model.sectors(0, 8), a);
  // The unknown chunk covers 0 blocks, so the second raw block follows the first directly, at
  // sector 8.
  EXPECT_EQ(rig.model.sectors(8, 8), c);
}

TEST_F(ImageWriteTest, SparseEraseOrWriteFailureSendsFailure) {
  const std::string path =
      rig.writeFile("fw.img", SparseImageBuilder(4096).raw(bootrom::patternBytes(40 * 4096, 53)).build());
  rig.model.failCommand(rk::ERASE_LBA);
  EXPECT_EQ(rig.connectWrite(path.c_str()), 0);
  EXPECT_EQ(rig.milestones(), (std::vector<int>{3, 5, 7}));
  // The erase comes first, and its failure ends the step before any data is sent.
  EXPECT_TRUE(rig.commands(rk::WRITE_LBA).empty());
  EXPECT_NE(rig.logText().find("ERROR:erase_partition failed,err=-5"), std::string::npos);

  rig.statuses.clear();
  rig.model.reattach(BootRomModel::Mode::Loader);
  rig.model.failCommand(rk::WRITE_LBA, 2);
  EXPECT_EQ(rig.connectWrite(path.c_str()), 0);
  EXPECT_EQ(rig.milestones(), (std::vector<int>{3, 5, 7}));
  EXPECT_NE(rig.logText().find("ERROR:write_sparse_lba-->RKU_WriteLBA failed,Written(65536),RetCode(-5)"),
            std::string::npos);
  EXPECT_EQ(rig.model.resetCount(), 2);
}

TEST_F(ImageWriteTest, LargeImageErasesInPiecesOf32768Sectors) {
  // 20 MiB of don't care: extent 40,960 sectors, beyond one erase piece.
  bootrom::BootRomConfig cfg;
  // The 40960 sectors of the image must fit in the store, so this test builds its own rig with
  // 65536.
  cfg.sectorCount = 65536;
  UpgradeRig big(cfg);
  big.model.setMode(BootRomModel::Mode::Loader);
  const std::string path = big.writeFile("fw.img", SparseImageBuilder(4096).dontCare(5120).build());
  EXPECT_EQ(big.connectWrite(path.c_str()), 0);
  const auto erases = big.commands(rk::ERASE_LBA);
  ASSERT_EQ(erases.size(), 2u);
  EXPECT_EQ(erases[0].address, 0u);
  EXPECT_EQ(erases[0].length, 32768);
  EXPECT_EQ(erases[1].address, 32768u);
  EXPECT_EQ(erases[1].length, 40960 - 32768);
}

// ---- malformed sparse images ---------------------------------------------

// Base image: raw 4 blocks, fill 2, don't care 2, raw 2; block size 4096;
// chunk headers at 28, 28+12+16384, then +16, then +12.
constexpr size_t kChunk0 = 28;
// A raw chunk is its 12-byte header plus its data, so this header is at 28 + 12 + 16384 = 16424.
// The fill chunk there has a 4-byte value after its header, and the don't-care chunk has no data.
constexpr size_t kChunk1 = kChunk0 + 12 + 4 * 4096;
constexpr size_t kChunk2 = kChunk1 + 16;
constexpr size_t kChunk3 = kChunk2 + 12;

// The image expands to 10 blocks, which is 40960 bytes or 80 sectors.
Bytes baseSparse() {
  return SparseImageBuilder(4096)
      .raw(bootrom::patternBytes(4 * 4096, 61))
      .fill(0xDEADBEEF, 2)
      .dontCare(2)
      .raw(bootrom::patternBytes(2 * 4096, 62))
      .build();
}

struct SparseCorruption {
  const char* name;
  std::function<void(Bytes&)> corrupt;
};

const SparseCorruption kSparseCorruptions[] = {
    {"total_size_zero", [](Bytes& f) { rk::putLe32(&f[kChunk0 + 8], 0); }},
    {"total_size_below_header", [](Bytes& f) { rk::putLe32(&f[kChunk3 + 8], 11); }},
    {"raw_length_beyond_file", [](Bytes& f) { rk::putLe32(&f[kChunk3 + 8], 0xFFFFFFF0); }},
    {"file_truncated_in_raw_data", [](Bytes& f) { f.resize(f.size() - 100); }},
    {"file_truncated_in_chunk_header", [](Bytes& f) { f.resize(kChunk3 + 5); }},
    {"more_chunks_than_the_file", [](Bytes& f) { rk::putLe32(&f[20], 9); }},
    {"fill_length_overflows_32_bits", [](Bytes& f) { rk::putLe32(&f[kChunk1 + 4], 0x00100001); }},
    {"dont_care_past_extent", [](Bytes& f) { rk::putLe32(&f[kChunk2 + 4], 0xFFFFFFFF); }},
    {"raw_past_extent", [](Bytes& f) { rk::putLe32(&f[16], 9); }},
    {"raw_chunk_swallows_the_rest",
     [](Bytes& f) { rk::putLe32(&f[kChunk0 + 8], static_cast<uint32_t>(f.size() - kChunk0 - 1)); }},
    {"block_size_zero", [](Bytes& f) { rk::putLe32(&f[12], 0); }},
    {"extent_beyond_sector_range",
     [](Bytes& f) {
       rk::putLe32(&f[12], 0x80000000);
       rk::putLe32(&f[16], 0x00010000);
     }},
};

class SparseCorruptionTest : public ImageWriteTest, public ::testing::WithParamInterface<SparseCorruption> {};

TEST_P(SparseCorruptionTest, FailsWithoutTouchingSectorsBeyondTheExtent) {
  Bytes file = baseSparse();
  GetParam().corrupt(file);
  // The extent the (corrupted) header claims: the only sectors the write may touch.
  const uint64_t total = uint64_t(rk::le32(&file[12])) * rk::le32(&file[16]);
  // The cap keeps the 2^38 sectors of the largest case within uint32_t. A block size of zero gives
  // extent 0, and then no sector may be touched.
  const uint32_t extent = static_cast<uint32_t>(std::min<uint64_t>((total + 511) / 512, 1u << 31));
  const std::string path = rig.writeFile("fw.img", file);
  EXPECT_EQ(rig.connectWrite(path.c_str()), 0);
  EXPECT_EQ(rig.milestones(), (std::vector<int>{3, 5, 7}));
  EXPECT_FALSE(rig.model.touchedOutside(0, extent));
  // Reads the eight sectors after the claimed extent, or after the 80 real ones if the claim is
  // larger. With 9 claimed blocks these are sectors 72 to 79, where the tenth block would have
  // gone.
  EXPECT_EQ(rig.model.sectors(std::min(extent, 80u), 8), Bytes(8 * 512, rig.model.config().initialByte));
  EXPECT_EQ(rig.model.resetCount(), 1);
  EXPECT_TRUE(rig.model.protocolErrors().empty());
  const std::string log = rig.logText();
  EXPECT_TRUE(log.find("Error") != std::string::npos || log.find("ERROR") != std::string::npos)
      << "the failure is recorded";
  EXPECT_TRUE(rig.allReleased());
}

INSTANTIATE_TEST_SUITE_P(Table, SparseCorruptionTest, ::testing::ValuesIn(kSparseCorruptions),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ImageWriteTest, BaseOfTheCorruptionTableIsValid) {
  const std::string path = rig.writeFile("fw.img", baseSparse());
  EXPECT_EQ(rig.connectWrite(path.c_str()), 0);
  EXPECT_EQ(rig.milestones(), (std::vector<int>{3, 5, 6}));
  SparseImageBuilder b(4096);
  b.raw(bootrom::patternBytes(4 * 4096, 61))
      .fill(0xDEADBEEF, 2)
      .dontCare(2)
      .raw(bootrom::patternBytes(2 * 4096, 62));
  EXPECT_EQ(rig.model.sectors(0, 80), b.expanded(kErased));
}

}  // namespace
}  // namespace tarnel::test
