// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Test rig of the upgrade: boot-ROM model behind the USB seam, temp files, status record.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bootrom/BootRomModel.h"
#include "bootrom/BootRomUsbBackend.h"
#include "bootrom/LoaderFileBuilder.h"
#include "upgrade/FirmwareUpgrade.h"
#include "upgrade/UpgradeOperations.h"
#include "upgrade/UpgradeStatus.h"

namespace tarnel::test {

using Status = std::pair<int, int>;  // (status, value)

class UpgradeRig {
 public:
  explicit UpgradeRig(const bootrom::BootRomConfig& config = bootrom::BootRomConfig())
      : model(config), backend(model) {
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array.
    char tmpl[] = "/tmp/tarnel-upgrade-XXXXXX";
    dir = mkdtemp(tmpl);
    // The trailing slash lets writeFile and logText append a bare file name.
    dir += "/";
    rk::setRKUsbBackend(&backend);
    upgrade.setLogDirectory(dir);
    upgrade::setUpgradeStatusListener([this](int s, int v) { statuses.emplace_back(s, v); });
    // Gives the steps a real open descriptor without any hardware behind it.
    appFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  ~UpgradeRig() {
    // Both hooks lead into this object, so they are removed before its members are destroyed.
    upgrade::setUpgradeStatusListener(nullptr);
    rk::setRKUsbBackend(nullptr);
    ::close(appFd);
    // With an error code, remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir + name;
    // The temporary stream ends with this statement, which flushes and closes the file before the
    // path is handed out.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string logText() const {
    std::ifstream in(dir + "log.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  uint16_t pid() const {
    rk::RKUsbDeviceDescriptor d;
    const_cast<bootrom::BootRomModel&>(model).getDeviceDescriptor(&d);
    return d.idProduct;
  }
  int connectLoader(const char* path, JNIEnv* env = nullptr) {
    return upgrade.connectLoader(env, rk::kRockchipVendorId, pid(), appFd, 1, 2, "/dev/bus/usb", path);
  }
  int connectWrite(const char* path, JNIEnv* env = nullptr) {
    return upgrade.connectWriteAndReset(env, rk::kRockchipVendorId, pid(), appFd, 1, 2, "/dev/bus/usb", path);
  }
  // Statuses with the progress reports (4) left out.
  std::vector<int> milestones() const {
    std::vector<int> out;
    for (const Status& s : statuses)
      if (s.first != upgrade::kStatusWriteProgress) out.push_back(s.first);
    return out;
  }
  std::vector<int> progress() const {
    std::vector<int> out;
    for (const Status& s : statuses)
      if (s.first == upgrade::kStatusWriteProgress) out.push_back(s.second);
    return out;
  }
  // Commands of one operation code, in order.
  std::vector<bootrom::BootRomModel::Command> commands(uint8_t opcode) const {
    std::vector<bootrom::BootRomModel::Command> out;
    for (const auto& c : model.commands())
      if (c.opcode == opcode) out.push_back(c);
    return out;
  }
  bool allReleased() const {
    return backend.liveDevices() == 0 && backend.liveContexts() == 0 && !model.claimed();
  }

  // Declared before the backend because members are built in this order and the backend is
  // constructed from the model.
  bootrom::BootRomModel model;
  bootrom::BootRomUsbBackend backend;
  upgrade::FirmwareUpgrade upgrade;
  std::vector<Status> statuses;
  std::string dir;
  int appFd = -1;
};

// A small valid loader: two 471 entries and one 472 entry.
inline bootrom::LoaderFileBuilder sampleLoader() {
  bootrom::LoaderFileBuilder b;
  b.add(1, "rv1108_ddr", bootrom::patternBytes(3000, 1))
      .add(1, "rv1108_ddr2", bootrom::patternBytes(4095, 2))
      .add(2, "rv1108_usbplug", bootrom::patternBytes(9000, 3))
      .add(4, "FlashData", bootrom::patternBytes(500, 4));
  return b;
}

}  // namespace tarnel::test
