// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Firmware upgrade through the SDK: both upgrade steps with progress, on a real or the virtual boot ROM.
#include "tarnel/Upgrade.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bootrom/BootRomModel.h"
#include "bootrom/BootRomUsbBackend.h"
#include "bootrom/LoaderFileBuilder.h"
#include "bootrom/SparseImageBuilder.h"
#include "sdk/Diagnostics.h"
#include "sdk/Discovery.h"
#include "tarnel/Error.hpp"
#include "upgrade/FirmwareUpgrade.h"
#include "upgrade/UpgradeStatus.h"
#include "upgrade/rockchip/RKProtocol.h"

namespace tarnel {

namespace {

std::mutex gUpgradeMutex;  // one upgrade of the process at a time

[[noreturn]] void fail(ErrorCode code, const std::string& message) { throw Error(code, message); }

void requireReadable(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    fail(ErrorCode::IoError,
         std::string("cannot read the ") + what + " " + path + ": " + std::strerror(errno));
}

// Everything one upgrade holds, released in reverse on every path.
struct UpgradeRun {
  std::unique_ptr<bootrom::BootRomModel> model;
  std::unique_ptr<bootrom::BootRomUsbBackend> backend;
  std::string tempDir;
  ~UpgradeRun() {
    upgrade::setUpgradeStatusListener(nullptr);
    if (backend) rk::setRKUsbBackend(nullptr);
    if (!tempDir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(tempDir, ec);
    }
  }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = tempDir + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  int productId() const {
    if (!model) return 0;
    rk::RKUsbDeviceDescriptor d;
    model->getDeviceDescriptor(&d);
    return d.idProduct;
  }
};

// The virtual camera's boot ROM in place of the USB library, and a loader
// and a sparse image made for it where the options name none.
void prepareVirtualRun(UpgradeRun& run, std::string& loader, std::string& image) {
  run.model = std::make_unique<bootrom::BootRomModel>();
  run.backend = std::make_unique<bootrom::BootRomUsbBackend>(*run.model);
  rk::setRKUsbBackend(run.backend.get());
  if (loader.empty()) loader = run.write("loader.bin", bootrom::sampleLoaderFile());
  if (image.empty()) image = run.write("firmware.img", bootrom::sampleSparseImage());
}

// Calls `progress`, when there is one, dropping what it throws.
std::function<void(UpgradeStage, int)> stageTeller(const UpgradeProgress& progress) {
  return [&progress](UpgradeStage stage, int percent) {
    if (!progress) return;
    try {
      progress(stage, percent);
    } catch (...) {
    }
  };
}

// Turns the upgrade's status reports into stages for `tell` and sets
// `failed` on a failure report; both outlive the upgrade run.
void listenForStages(const std::function<void(UpgradeStage, int)>& tell, bool& failed) {
  upgrade::setUpgradeStatusListener([&tell, &failed](int status, int value) {
    switch (status) {
      case upgrade::kStatusLoaderStart:
        tell(UpgradeStage::LoaderDownload, 0);
        break;
      case upgrade::kStatusLoaderEnd:
        break;
      case upgrade::kStatusWriteStart:
        tell(UpgradeStage::ImageWrite, 0);
        break;
      case upgrade::kStatusWriteProgress:
        tell(UpgradeStage::ImageWrite, value);
        break;
      case upgrade::kStatusResetDone:
        tell(UpgradeStage::Reset, 100);
        break;
      case upgrade::kStatusFailed:
        failed = true;
        break;
      default:
        break;
    }
  });
}

}  // namespace

void upgradeFirmware(const UpgradeOptions& options, const UpgradeProgress& progress) {
  sdk::applyDiagnosticsDefault();
  std::unique_lock<std::mutex> one(gUpgradeMutex, std::try_to_lock);
  if (!one.owns_lock()) fail(ErrorCode::Busy, "another firmware upgrade runs in this process");

  const bool isVirtual = options.device == "virtual";
  const std::string imageDevice = options.imageDevice.empty() ? options.device : options.imageDevice;
  int bus = 1, addr = 2, imageBus = 1, imageAddr = 2;
  if (!isVirtual) {
    if (!sdk::parseUsbPath(options.device, &bus, &addr) ||
        !sdk::parseUsbPath(imageDevice, &imageBus, &imageAddr)) {
      fail(ErrorCode::InvalidArgument,
           "an upgrade device is /dev/bus/usb/BBB/DDD or virtual, not '" + options.device + "'");
    }
    if (options.loaderPath.empty()) fail(ErrorCode::InvalidArgument, "a real camera needs a loader file");
  }

  UpgradeRun run;
  std::string loader = options.loaderPath;
  std::string image = options.imagePath;
  char tmpl[] = "/tmp/tarnel-upgrade-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr)
    fail(ErrorCode::IoError, std::string("no temporary directory: ") + std::strerror(errno));
  run.tempDir = tmpl;
  if (isVirtual) prepareVirtualRun(run, loader, image);
  requireReadable(loader, "loader file");
  if (!image.empty()) requireReadable(image, "firmware image");
  std::string logDir = options.logDirectory.empty() ? run.tempDir : options.logDirectory;
  if (logDir.back() != '/') logDir += '/';

  bool failed = false;
  const auto tell = stageTeller(progress);
  listenForStages(tell, failed);

  upgrade::FirmwareUpgrade up;
  up.setLogDirectory(logDir);
  auto step = [&](const std::string& device, int b, int a, bool write) {
    if (!isVirtual) {
      const NodeAccess acc = sdk::checkAccess(device);
      if (!acc.problem.empty()) {
        fail(acc.readable || acc.writable ? ErrorCode::PermissionDenied : ErrorCode::NotFound, acc.problem);
      }
    }
    const int fd = ::open(isVirtual ? "/dev/null" : device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
      fail(errno == EACCES ? ErrorCode::PermissionDenied : ErrorCode::NotFound,
           device + ": " + std::strerror(errno));
    failed = false;
    const int r = write ? up.connectWriteAndReset(nullptr, rk::kRockchipVendorId, run.productId(), fd, b, a,
                                                  device.c_str(), image.c_str())
                        : up.connectLoader(nullptr, rk::kRockchipVendorId, run.productId(), fd, b, a,
                                           device.c_str(), loader.c_str());
    ::close(fd);
    if (r != 0 || failed) {
      std::string why = up.failure().empty() ? std::string() : ": " + up.failure();
      fail(r != 0 ? ErrorCode::NotFound : ErrorCode::DeviceError,
           std::string(write ? "writing the firmware image" : "downloading the loader") + " failed (" +
               std::to_string(r) + ")" + why +
               (options.logDirectory.empty() ? "" : "; see " + logDir + "log.txt"));
    }
    if (!write) tell(UpgradeStage::LoaderDownload, 100);
  };
  step(options.device, bus, addr, false);
  if (!image.empty()) step(imageDevice, imageBus, imageAddr, true);
}

}  // namespace tarnel
