// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Fuzz target: loader files through the loader download against the boot-ROM model.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "FuzzSupport.h"
#include "bootrom/BootRomModel.h"
#include "bootrom/BootRomUsbBackend.h"
#include "upgrade/FirmwareUpgrade.h"
#include "upgrade/UpgradeStatus.h"

using namespace tarnel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

// The input is the file. A fresh device per input, so that one input always
// does the same; the application's descriptor is /dev/null.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::scratchDirectory() + "input.bin";
  fuzz::writeFile(path, data, size);
  bootrom::BootRomConfig config;
  config.sectorCount = 8192;  // 4 MiB: room for every seed, a bound for what an input can claim
  bootrom::BootRomModel model(config);
  bootrom::BootRomUsbBackend backend(model);
  rk::setRKUsbBackend(&backend);
  upgrade::FirmwareUpgrade upgrade;
  upgrade.setLogDirectory(fuzz::scratchDirectory());
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  rk::RKUsbDeviceDescriptor d;
  model.getDeviceDescriptor(&d);
  upgrade.connectLoader(nullptr, rk::kRockchipVendorId, d.idProduct, fd, 1, 2, "/dev/bus/usb", path.c_str());
  ::close(fd);
  rk::setRKUsbBackend(nullptr);
  // Everything the step opened is released before it returns.
  if (backend.liveDevices() != 0 || backend.liveContexts() != 0) __builtin_trap();
  return 0;
}
