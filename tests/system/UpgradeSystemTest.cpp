// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// System test in a guest kernel: the firmware upgrade through usbfs against the USB/IP boot ROM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "UsbIpServerProcess.h"
#include "bootrom/LoaderFileBuilder.h"
#include "bootrom/SparseImageBuilder.h"
#include "camera/UVCCamera.h"
#include "upgrade/UpgradeStatus.h"

namespace tarnel {
namespace {

using systest::eventually;
using systest::UsbIpServerProcess;
using Status = std::pair<int, int>;

// Runs a firmware upgrade end to end against a USB/IP server process that plays a boot-ROM device.
// The tests write generated loader and image files into the server's directory, then hand an open
// usbfs descriptor to UVCCamera twice: first to load the loader, then to write the image and
// reset. Between the two steps the device comes back with an odd bcdUSB, and onDevice() waits for
// that. Status callbacks collect in the fixture's list, which is cleared between the steps. Both
// tests finish by waiting for the server process to end, and the first then compares its storage
// dump with the image.
constexpr uint16_t kRockchipVendor = 0x2207;
constexpr uint32_t kDumpSectors = 4096;  // 2 MiB: more than the image covers

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary, so it is flushed and closed before the function returns and the
  // file can then be opened by path.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing file gives an empty vector, which the size check in the test then reports.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first test expects the server to count 3 downloads for these four entries, so a change to
// the list may need a change there.
bootrom::LoaderFileBuilder loader() {
  bootrom::LoaderFileBuilder b;
  b.add(1, "rv1108_ddr", bootrom::patternBytes(3000, 1))
      .add(1, "rv1108_ddr2", bootrom::patternBytes(4094, 2))  // data + CRC end on a chunk boundary
      .add(2, "rv1108_usbplug", bootrom::patternBytes(9000, 3))
      .add(4, "FlashData", bootrom::patternBytes(500, 4));
  return b;
}

bootrom::SparseImageBuilder image() {
  bootrom::SparseImageBuilder b(4096);
  b.raw(bootrom::patternBytes(70 * 4096 + 100, 7))
      .dontCare(30)
      .fill(0x11223344, 5)
      .raw(bootrom::patternBytes(8192, 8));
  return b;
}

class UpgradeSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UsbIpServerProcess::available())
      GTEST_SKIP() << "no vhci_hcd here: run through tools/vm/tarnel-vm.py";
    upgrade::setUpgradeStatusListener([this](int s, int v) { statuses.emplace_back(s, v); });
    dump = server.dir() + "/store";
    ASSERT_TRUE(server.start(
        {"--device", "bootrom", "--store-dump", dump, "--dump-sectors", std::to_string(kDumpSectors)}))
        << server.error();
  }
  void TearDown() override { upgrade::setUpgradeStatusListener(nullptr); }

  // Opens the device as the app's USB manager would and runs one step on it.
  template <typename Step>
  int onDevice(int odd, Step step) {
    const std::string path = server.waitUsbDevice(kRockchipVendor, odd);
    EXPECT_FALSE(path.empty()) << "no boot-ROM device with bcdUSB low bit " << odd;
    if (path.empty()) return -1000;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return -1000;
    const int r = step(fd, path);
    ::close(fd);
    return r;
  }
  // The loader download on the boot ROM (bcdUSB low bit 0), and the image
  // write and reset on the loader it became (low bit 1).
  int loaderStep(UVCCamera& camera, const std::string& loaderPath) {
    return onDevice(0, [&](int fd, const std::string& path) {
      return camera.connectLoader(nullptr, kRockchipVendor, 0x110A, fd, server.usbBus(), server.usbAddress(),
                                  path.c_str(), loaderPath.c_str());
    });
  }
  int imageStep(UVCCamera& camera, const std::string& imagePath) {
    return onDevice(1, [&](int fd, const std::string& path) {
      return camera.connectWriteAndReset(nullptr, kRockchipVendor, 0x110A, fd, server.usbBus(),
                                         server.usbAddress(), path.c_str(), imagePath.c_str());
    });
  }
  bool sawStatus(int status) const {
    for (const auto& s : statuses)
      if (s.first == status) return true;
    return false;
  }

  UsbIpServerProcess server;
  std::string dump;
  std::vector<Status> statuses;
};

TEST_F(UpgradeSystemTest, LoaderThenSparseImageLandsInTheStorageAndTheDeviceResets) {
  const std::string loaderPath = server.dir() + "/loader.bin";
  const std::string imagePath = server.dir() + "/fw.img";
  writeFile(loaderPath, loader().build());
  const auto img = image();
  writeFile(imagePath, img.build());

  UVCCamera camera;
  EXPECT_EQ(loaderStep(camera, loaderPath), 0);
  EXPECT_EQ(statuses, (std::vector<Status>{{1, 0}, {2, 0}}));
  // The boot ROM left the bus and came back as its loader (odd bcdUSB).
  statuses.clear();
  EXPECT_EQ(imageStep(camera, imagePath), 0);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), Status(3, 0));
  EXPECT_TRUE(sawStatus(4));
  EXPECT_EQ(statuses.back(), Status(6, 0));
  EXPECT_FALSE(sawStatus(7));
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), Status(4, 100)), 1);

  // After the reset the device is gone and the server ends with the storage dumped.
  ASSERT_TRUE(eventually([&] { return !server.running(); }, std::chrono::seconds(30)));
  auto st = server.state();
  EXPECT_EQ(st["mode"], "gone");
  EXPECT_EQ(st["downloads"], "3");
  EXPECT_EQ(st["protocolErrors"], "0") << st["protocolError"];
  const std::vector<uint8_t> stored = readFile(dump);
  const std::vector<uint8_t> want = img.expanded(0xFF);
  ASSERT_EQ(stored.size(), size_t(kDumpSectors) * 512);
  ASSERT_LT(want.size(), stored.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), stored.begin()))
      << "storage differs from the expanded image";
}

TEST_F(UpgradeSystemTest, CorruptImageFailsWithStatus7AndResetsTheDevice) {
  const std::string loaderPath = server.dir() + "/loader.bin";
  const std::string imagePath = server.dir() + "/fw.img";
  writeFile(loaderPath, loader().build());
  std::vector<uint8_t> corrupt = image().build();
  corrupt.resize(corrupt.size() - 5000);  // the last raw chunk is cut short
  writeFile(imagePath, corrupt);

  UVCCamera camera;
  EXPECT_EQ(loaderStep(camera, loaderPath), 0);
  statuses.clear();
  EXPECT_EQ(imageStep(camera, imagePath), 0);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), Status(3, 0));
  EXPECT_TRUE(sawStatus(5));
  EXPECT_EQ(statuses.back(), Status(7, 0));
  EXPECT_FALSE(sawStatus(6));
  // The failed write is followed by a reset: the device leaves the bus.
  ASSERT_TRUE(eventually([&] { return !server.running(); }, std::chrono::seconds(30)));
  EXPECT_EQ(server.state()["mode"], "gone");
}

}  // namespace
}  // namespace tarnel
