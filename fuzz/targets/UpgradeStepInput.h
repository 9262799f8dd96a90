// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// One upgrade step on a fuzzed file, shared by the loader-file and image targets.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "bootrom/BootRomModel.h"
#include "bootrom/BootRomUsbBackend.h"
#include "upgrade/FirmwareUpgrade.h"
#include "upgrade/UpgradeStatus.h"

namespace tarnel::fuzz {

using UpgradeStep = int (upgrade::FirmwareUpgrade::*)(JNIEnv*, int, int, int, int, int, const char*,
                                                      const char*);

// The input is the file `step` is given. A fresh device per input, in
// `mode`, so that one input always does the same; the application's
// descriptor is /dev/null.
inline int fuzzUpgradeStep(const uint8_t* data, size_t size, bootrom::BootRomModel::Mode mode,
                           UpgradeStep step) {
  const std::string path = scratchDirectory() + "input.bin";
  writeFile(path, data, size);
  bootrom::BootRomConfig config;
  config.sectorCount = 8192;  // 4 MiB: room for every seed, a bound for what an input can claim
  bootrom::BootRomModel model(config);
  bootrom::BootRomUsbBackend backend(model);
  rk::setRKUsbBackend(&backend);
  upgrade::FirmwareUpgrade upgrade;
  upgrade.setLogDirectory(scratchDirectory());
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  model.setMode(mode);
  rk::RKUsbDeviceDescriptor d;
  model.getDeviceDescriptor(&d);
  (upgrade.*step)(nullptr, rk::kRockchipVendorId, d.idProduct, fd, 1, 2, "/dev/bus/usb", path.c_str());
  ::close(fd);
  rk::setRKUsbBackend(nullptr);
  // Everything the step opened is released before it returns.
  if (backend.liveDevices() != 0 || backend.liveContexts() != 0) __builtin_trap();
  return 0;
}

}  // namespace tarnel::fuzz
