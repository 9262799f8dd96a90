// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The exported filter factory GetImageFilters, one of the few symbols that
// leave libTarnelCamera.so (everything else is built hidden).
#include "filters/ImageFilters.h"

extern "C" __attribute__((visibility("default"))) tarnel::ImageFiltersApi* GetImageFilters() {
  return new tarnel::ImageFilters();
}
