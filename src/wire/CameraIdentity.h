// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The camera's USB identity beside the vendor id of the build.
#pragma once

namespace tarnel {

// The camera's product id: selects the HID command channel and portrait output.
constexpr int kCameraProductId = 0x0103;

}  // namespace tarnel
