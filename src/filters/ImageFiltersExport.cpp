// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The exported filter factory GetImageFilters.
//
// libTarnelCamera.so links the core archive with --exclude-libs,ALL, which
// keeps every archived symbol local whatever its visibility (a definition in
// the archive, even a weak one, would hide this one too). So this file is
// compiled into the shared library itself, and separately into the small
// archive tarnel_filters_factory that serves programs linked against the core
// archive alone (the linker takes it only where nothing else defines the name).
#include "filters/ImageFilters.h"

extern "C" __attribute__((visibility("default"))) tarnel::ImageFiltersApi* GetImageFilters() {
  return new tarnel::ImageFilters();
}
