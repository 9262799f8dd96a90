// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The two firmware upgrade steps of a camera: loader download, image write and reset.
#pragma once

#include <jni.h>

#include <string>

#include "upgrade/rockchip/CRKLog.h"
#include "upgrade/rockchip/RKDeviceDesc.h"
#include "upgrade/rockchip/RKUsbDevice.h"

namespace tarnel::upgrade {

// Built-in paths used when the application passes none.
constexpr const char* kDefaultLoaderPath = "/sdcard/RV1108_usb_boot_nand_only_x4.bin";
constexpr const char* kDefaultImagePath = "/sdcard/Firmware_20190322_nand_flash_without_erase_userdata.img";
constexpr const char* kDefaultLogDirectory = "/sdcard/";

// The upgrade members of one camera. Each step opens the boot-mode device the
// application opened and handed over, works on it and releases everything
// before it returns. Both steps run synchronously on the calling thread and
// report status through it (UpgradeStatus.h); one step at a time runs in the
// process, a step started while another runs returns -1 at once.
class FirmwareUpgrade {
 public:
  FirmwareUpgrade() = default;
  ~FirmwareUpgrade();
  FirmwareUpgrade(const FirmwareUpgrade&) = delete;
  FirmwareUpgrade& operator=(const FirmwareUpgrade&) = delete;

  // Downloads the loader file (`loaderPath`, null: the default) into the
  // device in boot-ROM mode. Status 1, 2 and, on failure, 7 followed by a
  // reset. Returns 0 once the device was opened; -1 for fd 0 or no device,
  // or the USB library's error when the opening failed.
  int connectLoader(JNIEnv* env, int vendorId, int productId, int fd, int busnum, int devaddr,
                    const char* usbfs, const char* loaderPath);
  // Writes the plain or sparse image (`imagePath`, null: the default) from
  // sector 0 to the device served by the loader and resets it. Status 3,
  // 4 (progress), 5, then 6 after a good write or 7 and a reset after a
  // failed one. Results as connectLoader.
  int connectWriteAndReset(JNIEnv* env, int vendorId, int productId, int fd, int busnum, int devaddr,
                           const char* usbfs, const char* imagePath);
  // Registers the process-wide status callback (takes over the global reference).
  int setUpdateStatusCallback(JNIEnv* env, jobject obj);

  // Directory of the upgrade log ("/sdcard/" unless changed; ends with '/').
  void setLogDirectory(const std::string& dir) { logDirectory_ = dir; }
  // The device description of the running step (empty between steps).
  const rk::STRUCT_RKDEVICE_DESC& upgradeDescription() const { return mUpgradeDesc; }
  // Why the last step failed when it knows more than status 7 tells (a
  // refused loader file: "Opening loader failed: <reason>"), else empty.
  // Read it after the step returned.
  const std::string& failure() const { return mFailure; }

 private:
  // Opening steps 2 to 6; 0 or the result to return. On failure nothing is held.
  int open(int vendorId, int productId, int fd, int busnum, int devaddr, const char* usbfs);
  void release();

  std::string logDirectory_ = kDefaultLogDirectory;
  // Held for one step only.
  char* mUsbFs = nullptr;  // copy of the USB file-system path
  rk::RKUsbContext* mUpgradeContext = nullptr;
  rk::RKUsbDevice* mUpgradeDevice = nullptr;
  int mUpgradeFd = -1;  // our duplicate of the application's descriptor
  rk::STRUCT_RKDEVICE_DESC mUpgradeDesc;
  rk::CRKLog* mLog = nullptr;  // this step's upgrade log, also g_pLogObject
  std::string mFailure;        // see failure()
};

}  // namespace tarnel::upgrade
