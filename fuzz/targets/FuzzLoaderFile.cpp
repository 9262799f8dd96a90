// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Fuzz target: loader files through the loader download against the boot-ROM model.
#include <cstdint>

#include "UpgradeStepInput.h"

using namespace tarnel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::fuzzUpgradeStep(data, size, bootrom::BootRomModel::Mode::MaskRom,
                               &upgrade::FirmwareUpgrade::connectLoader);
}
