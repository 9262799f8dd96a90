// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// `tarnel list`: the cameras present and the virtual ones, how each is reached and whether this user may open
// it.
#pragma once

#include <string>
#include <vector>

#include "ToolCommandLine.h"
#include "tarnel/Device.hpp"

namespace tarnel::tools {

// What the camera said about itself when it was opened for the list.
struct ListedIdentity {
  bool read = false;
  std::string serialNumber, firmwareVersion;
  std::string why;  // when not read
};

// The lines `tarnel list` prints for one camera (number `index`, from 1).
std::vector<std::string> describeCamera(int index, const DeviceInfo& camera, const ListedIdentity& identity);

// Registers `list` (runs on the tool's main thread).
void addListCommand(ToolCommandLine& tool);

}  // namespace tarnel::tools
