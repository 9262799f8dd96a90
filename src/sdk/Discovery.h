// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Finding the camera's USB devices and their nodes through sysfs, and checking access to them.
#pragma once

#include <string>
#include <vector>

#include "tarnel/Device.hpp"

namespace tarnel::sdk {

// Where discovery looks: the sysfs root ("/sys") and the directory of the
// device nodes ("/dev"); tests point both into a tree of their own.
struct DiscoveryRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
};

// USB devices with the camera's ids under `roots.sys`/bus/usb/devices, each
// with its video and hidraw nodes (belonging to it by sysfs ancestry), its
// bus, address, USB serial string and the access this user has to each node.
// Ordered by bus and address. Runs on the caller's thread; opens nothing.
std::vector<DeviceInfo> discoverCameras(const DiscoveryRoots& roots = {});

// The built-in virtual cameras, "virtual" and "virtual-usb".
std::vector<DeviceInfo> virtualCameras();

// access(2) for reading and writing; `problem` names the node, the missing
// permission, its mode and owner, e.g.
// "/dev/video2: no write permission (crw-rw---- root:video)".
NodeAccess checkAccess(const std::string& path);

// Parses "/dev/bus/usb/BBB/DDD"; false for anything else.
bool parseUsbPath(const std::string& path, int* busnum, int* devaddr);

}  // namespace tarnel::sdk
