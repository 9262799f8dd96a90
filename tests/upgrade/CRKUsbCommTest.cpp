// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the communication object against the boot-ROM model: download framing
// and the loader's bulk-only commands.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "UpgradeRig.h"
#include "upgrade/rockchip/CRKUsbComm.h"

namespace tarnel::test {
namespace {

using bootrom::BootRomModel;

// A description with the rig's model device referenced, in the model's mode.
class CommTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rk::RKUsbContext* ctx = nullptr;
    ASSERT_EQ(rk::libusb_init2(&ctx, "/dev/bus/usb"), 0);
    // Ownership passes to the smart pointer at once, so the context is freed even if a later
    // assertion leaves SetUp early.
    ctx_.reset(ctx);
    rk::RKUsbDeviceDescriptor d;
    // The ids are read from the model, so the lookup matches whatever device the rig presents.
    rig_.model.getDeviceDescriptor(&d);
    dev_ = rk::libusb_get_device_with_fd(ctx, d.idVendor, d.idProduct, nullptr, rig_.appFd, 1, 2);
    ASSERT_NE(dev_, nullptr);
    desc_.pUsbHandle = dev_;
    desc_.emUsbType = rk::RKUSB_MASKROM;
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when dev_ may still be null. It runs before the
    // members are destroyed, so the device is released while its context exists.
    if (dev_) dev_->unref();
  }
  // The model's mode and the description's type have to change together. Call this before building
  // a CRKUsbComm, which is given the description in its constructor.
  void toLoader() {
    rig_.model.setMode(BootRomModel::Mode::Loader);
    desc_.emUsbType = rk::RKUSB_LOADER;
  }

  UpgradeRig rig_;
  // Destroyed before rig_, which is declared above it, so the model outlives the context.
  std::unique_ptr<rk::RKUsbContext> ctx_;
  rk::RKUsbDevice* dev_ = nullptr;
  rk::STRUCT_RKDEVICE_DESC desc_;
};

class DownloadSizeTest : public CommTest, public ::testing::WithParamInterface<size_t> {};

// Entry 0x471 alone leaves the model in mask ROM mode; completing 0x472 moves it to the loader.
// The second entry is 5 bytes longer and uses another pattern, so the two cannot be mistaken for
// each other.
TEST_P(DownloadSizeTest, EntryArrivesWithValidCrcAndFraming) {
  const size_t size = GetParam();
  const std::vector<uint8_t> code471 = bootrom::patternBytes(size, 11);
  const std::vector<uint8_t> code472 = bootrom::patternBytes(size + 5, 12);
  bool ok = false;
  rk::CRKUsbComm comm(desc_, nullptr, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(comm.RKU_DeviceRequest(0x471, code471.data(), static_cast<uint32_t>(size)), 0);
  EXPECT_EQ(rig_.model.mode(), BootRomModel::Mode::MaskRom);
  ASSERT_EQ(comm.RKU_DeviceRequest(0x472, code472.data(), static_cast<uint32_t>(size + 5)), 0);
  // The streamed part is evaluated only on failure, so element 0 is not touched while the list is
  // empty.
  EXPECT_TRUE(rig_.model.protocolErrors().empty()) << rig_.model.protocolErrors()[0];
  const auto downloads = rig_.model.downloads();
  ASSERT_EQ(downloads.size(), 2u);
  std::vector<uint8_t> want = code471;
  // 4095 data bytes and 2 CRC bytes make 4097, which would leave one CRC byte alone in the last
  // chunk. With the pad the stream is 4098 bytes and the CRC stays together; 8191 behaves the same
  // way.
  if (size % 4096 == 4095) want.push_back(0);  // the pad byte is part of what the ROM keeps
  EXPECT_EQ(downloads[0].index, 0x471);
  EXPECT_EQ(downloads[0].data, want);
  EXPECT_EQ(downloads[1].index, 0x472);
  EXPECT_EQ(rig_.model.mode(), BootRomModel::Mode::Loader);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DownloadSizeTest,
                         ::testing::Values(0, 1, 100, 4093, 4094, 4095, 4096, 4097, 8190, 8191, 12288,
                                           20000));

// The model itself must reject framing that a ROM would mis-read; otherwise
// the download tests above prove nothing.
TEST_F(CommTest, ModelRejectsBrokenFraming) {
  auto send = [&](uint16_t index, const std::vector<uint8_t>& stream) {
    int last = 0;
    for (size_t off = 0; off < stream.size(); off += 4096) {
      std::vector<uint8_t> piece(stream.begin() + off, stream.begin() + std::min(stream.size(), off + 4096));
      last = dev_->controlTransfer(0x40, 0x0C, 0, index, piece.data(), static_cast<uint16_t>(piece.size()),
                                   1000);
    }
    return last;
  };
  auto rawStream = [](const std::vector<uint8_t>& data) {
    std::vector<uint8_t> s = data;
    const uint16_t crc = rk::crc16Ccitt(data.data(), data.size());
    s.push_back(crc >> 8);
    s.push_back(crc & 0xFF);
    return s;
  };
  // CRC wrong.
  std::vector<uint8_t> s = rawStream(bootrom::patternBytes(100, 1));
  s.back() ^= 0xFF;
  EXPECT_LT(send(0x471, s), 0);
  // 4095 bytes without the pad byte: the stream ends in a one-byte chunk.
  std::vector<uint8_t> d4095 = bootrom::patternBytes(4095, 2);
  s = rawStream(d4095);
  if (s.back() == 0) s = rawStream(bootrom::patternBytes(4095, 3));
  EXPECT_LT(send(0x471, s), 0);
  const size_t before = rig_.model.downloads().size();
  // 4094 bytes without the terminator: the entry never ends.
  send(0x472, rawStream(bootrom::patternBytes(4094, 4)));
  EXPECT_EQ(rig_.model.downloads().size(), before);
  EXPECT_EQ(rig_.model.mode(), BootRomModel::Mode::MaskRom);
  // Wrong request type.
  uint8_t b = 0;
  EXPECT_LT(dev_->controlTransfer(0xC0, 0x0C, 0, 0x471, &b, 1, 1000), 0);
  EXPECT_GE(rig_.model.protocolErrors().size(), 3u);
}

TEST_F(CommTest, FailedDownloadTransferIsReported) {
  rig_.model.failDownload(0x472);
  bool ok = false;
  rk::CRKUsbComm comm(desc_, nullptr, ok);
  ASSERT_TRUE(ok);
  const std::vector<uint8_t> code = bootrom::patternBytes(5000, 5);
  EXPECT_EQ(comm.RKU_DeviceRequest(0x471, code.data(), 5000), 0);
  EXPECT_NE(comm.RKU_DeviceRequest(0x472, code.data(), 5000), 0);
  // The first entry went through, yet without a completed second one the loader does not start.
  EXPECT_EQ(rig_.model.mode(), BootRomModel::Mode::MaskRom);
}

TEST_F(CommTest, LoaderCommandsOverTheSectorStore) {
  toLoader();
  bool ok = false;
  rk::CRKUsbComm comm(desc_, nullptr, ok);
  ASSERT_TRUE(ok);
  // Building the communication object in loader mode is what claims the interface.
  EXPECT_TRUE(rig_.model.claimed());
  EXPECT_EQ(comm.RKU_TestDeviceReady(), 0);
  uint8_t id[5] = {};
  ASSERT_EQ(comm.RKU_ReadFlashID(id), 0);
  EXPECT_EQ(0, std::memcmp(id, rig_.model.config().flashId, 5));

  const std::vector<uint8_t> data = bootrom::patternBytes(3 * 512, 6);
  ASSERT_EQ(comm.RKU_WriteLBA(10, 3, data.data()), 0);
  std::vector<uint8_t> back(3 * 512);
  ASSERT_EQ(comm.RKU_ReadLBA(10, 3, back.data()), 0);
  EXPECT_EQ(back, data);
  // Reading the model's store directly catches an address error that a write and a read might
  // share.
  EXPECT_EQ(rig_.model.sectors(10, 3), data);

  ASSERT_EQ(comm.RKU_EraseLBA(11, 1), 0);
  // Erased sectors read as 0xFF. The neighbouring sector 10 must keep its data, which shows that
  // the erase covers one sector only.
  EXPECT_EQ(rig_.model.sectors(11, 1), std::vector<uint8_t>(512, 0xFF));
  EXPECT_EQ(rig_.model.sectors(10, 1), std::vector<uint8_t>(data.begin(), data.begin() + 512));

  // Out of the store's range, zero counts, and injected failures fail.
  EXPECT_NE(comm.RKU_WriteLBA(rig_.model.config().sectorCount, 1, data.data()), 0);
  EXPECT_NE(comm.RKU_EraseLBA(0, 0), 0);
  // The 2 lets one write pass and fails the second. The failure happens once, so the third write
  // succeeds.
  rig_.model.failCommand(rk::WRITE_LBA, 2);
  EXPECT_EQ(comm.RKU_WriteLBA(0, 1, data.data()), 0);
  EXPECT_EQ(comm.RKU_WriteLBA(1, 1, data.data()), rk::ERR_CSW_FAILED);
  EXPECT_EQ(comm.RKU_WriteLBA(1, 1, data.data()), 0);
  rig_.model.failCommand(rk::ERASE_LBA);
  EXPECT_EQ(comm.RKU_EraseLBA(0, 1), rk::ERR_CSW_FAILED);
  // The failed erase leaves sector 0 with the 512 bytes that the first of the three writes put
  // there.
  EXPECT_EQ(rig_.model.sectors(0, 1), std::vector<uint8_t>(data.begin(), data.begin() + 512));

  EXPECT_EQ(comm.RKU_ResetDevice(0), 0);
  EXPECT_EQ(rig_.model.resetCount(), 1);
  EXPECT_EQ(rig_.model.mode(), BootRomModel::Mode::Gone);
  EXPECT_TRUE(rig_.model.protocolErrors().empty()) << rig_.model.protocolErrors()[0];
}

TEST_F(CommTest, CommandWrappersCarryTheirFields) {
  toLoader();
  bool ok = false;
  rk::CRKUsbComm comm(desc_, nullptr, ok);
  ASSERT_TRUE(ok);
  // 128 sectors of 512 bytes need a 65536-byte buffer.
  const std::vector<uint8_t> data(128 * 512, 0x33);
  ASSERT_EQ(comm.RKU_WriteLBA(0x1234, 128, data.data()), 0);
  ASSERT_EQ(comm.RKU_EraseLBA(0x2000, 0x100), 0);
  const auto cmds = rig_.model.commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].opcode, rk::WRITE_LBA);
  // The two address bytes differ, so a swapped order would show up as 0x3412.
  EXPECT_EQ(cmds[0].address, 0x1234u);
  EXPECT_EQ(cmds[0].length, 128);
  EXPECT_EQ(cmds[1].opcode, rk::ERASE_LBA);
  EXPECT_EQ(cmds[1].address, 0x2000u);
  // 0x100 needs more than one byte, so a length cut to its low byte would arrive as 0.
  EXPECT_EQ(cmds[1].length, 0x100);
}

TEST_F(CommTest, CommObjectNeedsADeviceAndReleasesItsInterface) {
  // ok starts as true below, so the false afterwards must have come from the constructor.
  rk::STRUCT_RKDEVICE_DESC none;
  bool ok = true;
  { rk::CRKUsbComm comm(none, nullptr, ok); }
  EXPECT_FALSE(ok);
  toLoader();
  {
    rk::CRKUsbComm comm(desc_, nullptr, ok);
    EXPECT_TRUE(ok);
    bool second = true;
    rk::CRKUsbComm busy(desc_, nullptr, second);  // the interface is taken
    EXPECT_FALSE(second);
  }
  // Leaving the block destroyed both objects, and with them the claim on the interface.
  EXPECT_FALSE(rig_.model.claimed());
  // The boot ROM bulk pipe serves a reset only.
  rig_.model.setMode(BootRomModel::Mode::MaskRom);
  desc_.emUsbType = rk::RKUSB_MASKROM;
  rk::CRKUsbComm rom(desc_, nullptr, ok);
  ASSERT_TRUE(ok);
  const std::vector<uint8_t> data(512, 1);
  EXPECT_NE(rom.RKU_WriteLBA(0, 1, data.data()), 0);
  EXPECT_EQ(rom.RKU_ResetDevice(0), 0);
}

}  // namespace
}  // namespace tarnel::test
