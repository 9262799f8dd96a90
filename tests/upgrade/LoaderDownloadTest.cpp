// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the loader step: loader file parsing, the download into the boot-ROM
// model, and the reactions to bad loader files and a device in the wrong mode.
#include <gtest/gtest.h>

#include <functional>

#include "LogCapture.h"
#include "UpgradeRig.h"
#include "upgrade/rockchip/CRKImage.h"

namespace tarnel::test {
namespace {

using bootrom::BootRomModel;
using bootrom::LoaderFileBuilder;
using Bytes = std::vector<uint8_t>;

// Parses a loader file without a device. The constructor gives its result through ok, and
// image.error() has the reason when parsing fails.
TEST(LoaderFileTest, ParsesEntriesOfEachTableInOrder) {
  UpgradeRig rig;
  const std::string path = rig.writeFile("loader.bin", sampleLoader().chip(0x1108).build());
  bool ok = false;
  rk::CRKImage image(path.c_str(), ok);
  ASSERT_TRUE(ok) << image.error();
  rk::CRKBoot* boot = image.GetBootObject();
  EXPECT_EQ(boot->GetSupportDevice(), 0x1108u);
  const auto e471 = boot->Entries(rk::ENTRY471);
  const auto e472 = boot->Entries(rk::ENTRY472);
  // The sizes are asserted before the entries are indexed, so a short table ends the test instead
  // of reading past the vector.
  ASSERT_EQ(e471.size(), 2u);
  ASSERT_EQ(e472.size(), 1u);
  EXPECT_EQ(boot->Entries(rk::ENTRYLOADER).size(), 1u);
  EXPECT_EQ(e471[0]->name, "rv1108_ddr");
  EXPECT_EQ(e471[1]->name, "rv1108_ddr2");
  EXPECT_EQ(e472[0]->name, "rv1108_usbplug");
  const Bytes want = bootrom::patternBytes(9000, 3);
  // EntryData points at the stored bytes and dataSize is their plain length; padding and CRC are
  // added later, for the download.
  EXPECT_EQ(Bytes(boot->EntryData(*e472[0]), boot->EntryData(*e472[0]) + e472[0]->dataSize), want);
}

// Pauses after the downloaded (471, 472) entries: each counts up to 10 s,
// all together at most 30 s; the loader table's entries are not downloaded.
struct PauseCase {
  const char* name;
  std::vector<uint32_t> delays471, delays472, delaysLoader;
  bool accepted;
};

const PauseCase kPauseCases[] = {
    {"three_of_ten_seconds", {10000, 10000}, {10000}, {}, true},
    {"one_millisecond_more", {10000, 10000}, {10000, 1}, {}, false},
    {"five_of_ten_seconds", {10000, 10000, 10000, 10000}, {10000}, {}, false},
    {"each_counts_at_most_ten_seconds", {20000, 0xFFFFFFFF}, {15000}, {}, true},
    {"corrupt_pauses_add_up", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {1}, {}, false},
    {"loader_table_not_counted", {10000}, {10000}, {10000, 10000, 10000}, true},
};

class LoaderPauseTest : public ::testing::TestWithParam<PauseCase> {};

TEST_P(LoaderPauseTest, TotalPauseIsBounded) {
  const PauseCase& c = GetParam();
  LoaderFileBuilder b;
  uint32_t seed = 1;
  for (uint32_t d : c.delays471) b.add(1, "ddr", bootrom::patternBytes(100, seed++), d);
  for (uint32_t d : c.delays472) b.add(2, "usbplug", bootrom::patternBytes(100, seed++), d);
  for (uint32_t d : c.delaysLoader) b.add(4, "FlashData", bootrom::patternBytes(100, seed++), d);
  UpgradeRig rig;
  const std::string path = rig.writeFile("loader.bin", b.build());
  bool ok = false;
  rk::CRKImage image(path.c_str(), ok);
  EXPECT_EQ(ok, c.accepted) << image.error();
  if (!c.accepted) {
    EXPECT_NE(image.error().find("more than 30000 ms"), std::string::npos) << image.error();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LoaderPauseTest, ::testing::ValuesIn(kPauseCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(LoaderDownloadTest, DownloadsEveryEntryAndStartsTheLoader) {
  UpgradeRig rig;
  LogCapture cap;
  const std::string path = rig.writeFile("loader.bin", sampleLoader().chip(0x1108).build());
  rk::STRUCT_RKDEVICE_DESC seen;
  upgrade::setUpgradeStatusListener([&](int s, int v) {
    rig.statuses.emplace_back(s, v);
    // The description is copied while the step is still running, at the report that ends the
    // loader stage. By then the download has set the chip, which the check on emDeviceType needs.
    if (s == upgrade::kStatusLoaderEnd) seen = rig.upgrade.upgradeDescription();
  });
  EXPECT_EQ(rig.connectLoader(path.c_str()), 0);
  EXPECT_EQ(rig.statuses, (std::vector<Status>{{1, 0}, {2, 0}}));
  const auto d = rig.model.downloads();
  // Two 471 entries and one 472 entry are sent, in that order. The entry of the third table,
  // ENTRYLOADER, is parsed but not downloaded.
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].index, 0x471);
  EXPECT_EQ(d[0].data, bootrom::patternBytes(3000, 1));
  Bytes padded = bootrom::patternBytes(4095, 2);
  // 4095 data bytes plus a 2-byte CRC make 4097, which would leave one byte alone after a
  // 4096-byte chunk. A zero byte is added before the CRC, and the model receives it as part of the
  // data.
  padded.push_back(0);
  EXPECT_EQ(d[1].data, padded);
  EXPECT_EQ(d[2].index, 0x472);
  EXPECT_EQ(d[2].data, bootrom::patternBytes(9000, 3));
  EXPECT_EQ(rig.model.mode(), BootRomModel::Mode::Loader);
  EXPECT_TRUE(rig.model.protocolErrors().empty());
  // A successful download sends no reset, since that would throw away the loader that was just
  // started.
  EXPECT_EQ(rig.model.resetCount(), 0);

  // The description filled at opening: ids, bcdUSB, location, mask-ROM type,
  // then the loader's chip set by the download.
  EXPECT_EQ(seen.usVid, 0x2207);
  EXPECT_EQ(seen.usPid, 0x110A);
  EXPECT_EQ(seen.usbcdUsb, 0x0200);
  // The location is the first number times 256 plus the second: 1 * 256 + 3 = 259.
  EXPECT_EQ(seen.uiLocationID, 1u * 256 + 3);
  EXPECT_EQ(seen.emUsbType, rk::RKUSB_MASKROM);
  EXPECT_EQ(seen.emDeviceType, 0x1108u);

  EXPECT_TRUE(cap.contains("FwUpgrade: loader path: " + path + "!"));
  EXPECT_TRUE(cap.contains("FwUpgrade:libusb_get_device_with_fd success"));
  EXPECT_TRUE(cap.contains("FwUpgrade: download_boot success"));
  EXPECT_FALSE(cap.contains("download_boot failed"));
  EXPECT_EQ(rig.backend.lastUsbfs(), "/dev/bus/usb");
  // Our own duplicate of the descriptor, closed again; everything released.
  EXPECT_NE(rig.backend.lastFd(), rig.appFd);
  // F_GETFD returns -1 for a closed descriptor, so the duplicate was closed by the step and not
  // left to the application.
  EXPECT_EQ(fcntl(rig.backend.lastFd(), F_GETFD), -1);
  EXPECT_TRUE(rig.allReleased());
  EXPECT_EQ(upgrade::g_pLogObject, nullptr);
}

TEST(LoaderDownloadTest, LoaderModeDeviceIsRefusedAndReset) {
  UpgradeRig rig;
  ::testing::internal::CaptureStdout();
  // A rig starts in mask-ROM mode, so the loader mode has to be set before connecting.
  rig.model.setMode(BootRomModel::Mode::Loader);
  const std::string path = rig.writeFile("loader.bin", sampleLoader().build());
  rk::STRUCT_RKDEVICE_DESC seen;
  upgrade::setUpgradeStatusListener([&](int s, int v) {
    rig.statuses.emplace_back(s, v);
    // The opening fills the type before status 1 is sent, so it can be copied this early even
    // though no download follows.
    if (s == 1) seen = rig.upgrade.upgradeDescription();
  });
  EXPECT_EQ(rig.connectLoader(path.c_str()), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "\x1b[30;41mThe device does not support this operation!\x1b[0m\r\n"
            "Reset Device OK.\r");
  EXPECT_EQ(seen.emUsbType, rk::RKUSB_LOADER);  // odd bcdUSB
  // Status 2 is sent for a refused device as well; the 7 after it marks the failure.
  EXPECT_EQ(rig.milestones(), (std::vector<int>{1, 2, 7}));
  EXPECT_TRUE(rig.model.downloads().empty());
  EXPECT_EQ(rig.model.resetCount(), 1);
  EXPECT_TRUE(rig.allReleased());
}

TEST(LoaderDownloadTest, FailedTransferSendsFailureAndResets) {
  UpgradeRig rig;
  LogCapture cap;
  rig.model.failDownload(0x472);
  const std::string path = rig.writeFile("loader.bin", sampleLoader().build());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rig.connectLoader(path.c_str()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Downloading bootloader...\rDownloading bootloader failed!\rReset Device OK.\r");
  EXPECT_EQ(rig.milestones(), (std::vector<int>{1, 2, 7}));
  EXPECT_EQ(rig.model.resetCount(), 1);
  EXPECT_TRUE(cap.contains("FwUpgrade: download_boot failed"));
  EXPECT_NE(rig.logText().find("Error: DownloadBoot of rv1108_usbplug (0x472) failed"), std::string::npos);
}

// A small file whose five entries each ask for 10 s would hold the calling
// thread for 50 s: it is refused before anything is sent, and says why.
TEST(LoaderDownloadTest, LoaderWithTooLongPausesIsRefusedBeforeTheDownload) {
  UpgradeRig rig;
  LogCapture cap;
  LoaderFileBuilder b;
  for (uint32_t i = 0; i < 4; ++i) b.add(1, "ddr", bootrom::patternBytes(300, i + 1), 10000);
  b.add(2, "usbplug", bootrom::patternBytes(300, 9), 10000);
  const std::string path = rig.writeFile("loader.bin", b.build());
  EXPECT_EQ(rig.connectLoader(path.c_str()), 0);
  EXPECT_TRUE(rig.model.downloads().empty());
  EXPECT_EQ(rig.milestones(), (std::vector<int>{1, 2, 7}));
  EXPECT_EQ(rig.model.resetCount(), 1);
  const std::string why = "Opening loader failed: entry pauses add up to 50000 ms, more than 30000 ms";
  EXPECT_EQ(rig.upgrade.failure(), why);
  EXPECT_NE(rig.logText().find(why), std::string::npos) << rig.logText();
  EXPECT_TRUE(cap.contains("FwUpgrade: download_boot failed: " + why));
}

TEST(LoaderDownloadTest, NullLoaderPathTakesTheDefault) {
  UpgradeRig rig;
  LogCapture cap;
  EXPECT_EQ(rig.connectLoader(nullptr), 0);
  EXPECT_TRUE(cap.contains("FwUpgrade: loader path: (null)!"));
  // The default file is not on this machine: the download fails cleanly.
  EXPECT_EQ(rig.milestones(), (std::vector<int>{1, 2, 7}));
  EXPECT_EQ(rig.model.resetCount(), 1);
  EXPECT_NE(rig.logText().find("Opening loader failed: open: No such file or directory, file=" +
                               std::string(upgrade::kDefaultLoaderPath)),
            std::string::npos);
}

struct LoaderCorruption {
  const char* name;
  std::function<void(Bytes&)> corrupt;
  const char* reason;  // why the parser refuses the file
};

// Writes four bytes from offset at without a range check, so at + 4 must not exceed the file size.
void putLe32At(Bytes& f, size_t at, uint32_t v) { rk::putLe32(&f[at], v); }

// Entry 0 is the first 471 entry, entry 2 the 472 entry of sampleLoader().
const LoaderCorruption kLoaderCorruptions[] = {
    {"empty file", [](Bytes& f) { f.clear(); }, "file shorter than the loader header"},
    {"shorter than the header", [](Bytes& f) { f.resize(60); }, "file shorter than the loader header"},
    {"tag", [](Bytes& f) { f[0] = 'X'; }, "no BOOT/LDR tag"},
    {"471 table offset past the end",
     [](Bytes& f) { putLe32At(f, LoaderFileBuilder::kTableField(0) + 1, 0xFFFFFFF0); },
     "entry table outside the file"},
    {"472 table ends past the end",
     [](Bytes& f) {
       putLe32At(f, LoaderFileBuilder::kTableField(1) + 1, static_cast<uint32_t>(f.size() - 30));
     },
     "entry table outside the file"},
    {"entry size below 57", [](Bytes& f) { f[LoaderFileBuilder::kTableField(0) + 5] = 20; },
     "entry size below 57 bytes"},
    {"entry data offset past the end",
     [](Bytes& f) {
       putLe32At(f, LoaderFileBuilder::entryOffset(0) + LoaderFileBuilder::kEntryDataOffsetField,
                 static_cast<uint32_t>(f.size()));
     },
     "entry data outside the file"},
    {"entry data size past the end",
     [](Bytes& f) {
       putLe32At(f, LoaderFileBuilder::entryOffset(2) + LoaderFileBuilder::kEntryDataSizeField, 0xFFFFFFFF);
     },
     "entry data outside the file"},
    {"entry offset plus size wraps 32 bits",
     [](Bytes& f) {
       putLe32At(f, LoaderFileBuilder::entryOffset(1) + LoaderFileBuilder::kEntryDataOffsetField, 0xFFFFFF00);
       putLe32At(f, LoaderFileBuilder::entryOffset(1) + LoaderFileBuilder::kEntryDataSizeField, 0x200);
     },
     "entry data outside the file"},
    {"no USB loader entry", [](Bytes& f) { f[LoaderFileBuilder::kTableField(1)] = 0; },
     "no USB loader (472) entry"},
    {"truncated inside the entry data", [](Bytes& f) { f.resize(f.size() - 3000); },
     "entry data outside the file"},
};

// Has no shared rig; the test body builds its own, in the default mask-ROM mode.
class LoaderCorruptionTest : public ::testing::TestWithParam<LoaderCorruption> {};

TEST_P(LoaderCorruptionTest, UnparsableLoaderFailsAndResets) {
  UpgradeRig rig;
  LogCapture cap;
  Bytes file = sampleLoader().build();
  GetParam().corrupt(file);
  const std::string path = rig.writeFile("loader.bin", file);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rig.connectLoader(path.c_str()), 0);
  const std::string reason = GetParam().reason;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Opening loader failed, exiting download boot! " + path + ": " + reason + "Reset Device OK.\r");
  EXPECT_EQ(rig.statuses, (std::vector<Status>{{1, 0}, {2, 0}, {7, 0}}));
  EXPECT_TRUE(rig.model.downloads().empty());
  EXPECT_EQ(rig.model.resetCount(), 1);
  // The reason reaches the upgrade log, the Android log and the caller.
  EXPECT_NE(rig.logText().find("Opening loader failed: " + reason + ", file=" + path), std::string::npos)
      << rig.logText();
  EXPECT_TRUE(cap.contains("FwUpgrade: download_boot failed: Opening loader failed: " + reason));
  EXPECT_EQ(rig.upgrade.failure(), "Opening loader failed: " + reason);
  EXPECT_TRUE(rig.allReleased());
}

INSTANTIATE_TEST_SUITE_P(Table, LoaderCorruptionTest, ::testing::ValuesIn(kLoaderCorruptions),
                         [](const auto& p) {
                           std::string n = p.param.name;
                           // Test names may hold only letters, digits and underscores, while the
                           // table uses spaces: "entry size below 57" becomes
                           // "entry_size_below_57". The cast is needed because isalnum is
                           // undefined for negative char values.
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(LoaderDownloadTest, DirectoryInsteadOfFileIsRefused) {
  UpgradeRig rig;
  EXPECT_EQ(rig.connectLoader(rig.dir.c_str()), 0);
  EXPECT_EQ(rig.milestones(), (std::vector<int>{1, 2, 7}));
  EXPECT_NE(rig.logText().find("Opening loader failed: not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace tarnel::test
