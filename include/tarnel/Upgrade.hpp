// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Firmware upgrade of the camera's processor: loader download, image write and reset.
#pragma once

#include "tarnel/Export.hpp"

#include <functional>
#include <string>

namespace tarnel {

/// Steps of an upgrade as the progress callback sees them.
enum class UpgradeStage {
  LoaderDownload = 0,  ///< The boot loader is being downloaded (percent 0 at its start, 100 at its end).
  ImageWrite = 1,      ///< The firmware image is being written (percent 0..100).
  Reset = 2,           ///< The camera was reset into the new firmware (percent 100).
};

/// Called on the upgrading thread; must not throw (an exception is caught and dropped).
using UpgradeProgress = std::function<void(UpgradeStage stage, int percent)>;

/// What to upgrade with what.
struct UpgradeOptions {
  /// The camera in its USB boot mode, "/dev/bus/usb/BBB/DDD", or "virtual"
  /// for the built-in virtual boot ROM (loader and image may then be empty:
  /// sample files are made).
  std::string device = "virtual";
  /// The device the loader serves once downloaded, when it re-enumerates at
  /// another address; empty: the same as `device`.
  std::string imageDevice;
  std::string loaderPath;    ///< Rockchip boot-loader file.
  std::string imagePath;     ///< Plain or Android-sparse firmware image; empty: loader only.
  std::string logDirectory;  ///< Where the upgrade log goes; empty: a temporary directory.
};

/// Downloads the loader, writes the image and resets the camera, on the
/// calling thread. Put the camera into boot mode first (a streaming camera:
/// resetToBootMode()). Error (NotFound, PermissionDenied) for the device,
/// (IoError) for unreadable files, (DeviceError) when a step fails (the
/// message says which, and where the upgrade log is). Only one upgrade runs
/// in a process at a time (Busy otherwise).
TARNEL_API void upgradeFirmware(const UpgradeOptions& options, const UpgradeProgress& progress = {});

}  // namespace tarnel
