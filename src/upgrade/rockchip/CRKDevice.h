// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The device object: downloads a loader file's boot code into the boot ROM.
#pragma once

#include <memory>

#include "upgrade/rockchip/CRKImage.h"
#include "upgrade/rockchip/CRKUsbComm.h"
#include "upgrade/rockchip/RKDeviceDesc.h"

namespace tarnel::rk {

class CRKLog;

class CRKDevice {
 public:
  explicit CRKDevice(const STRUCT_RKDEVICE_DESC& dev);
  ~CRKDevice();
  CRKDevice(const CRKDevice&) = delete;
  CRKDevice& operator=(const CRKDevice&) = delete;

  // Hands the loader image and the communication object to the device, which
  // owns (and deletes) both from then on; `log` stays the caller's.
  bool SetObject(CRKImage* image, CRKUsbComm* comm, CRKLog* log);
  // Sends every 471 entry, then every 472 entry, waiting each entry's delay
  // (at most kLoaderMaxEntryDelayMs) after it. ERR_SUCCESS or a negative RKResult.
  int DownloadBoot();

  const STRUCT_RKDEVICE_DESC& desc() const { return desc_; }

 private:
  STRUCT_RKDEVICE_DESC desc_;
  std::unique_ptr<CRKImage> image_;
  std::unique_ptr<CRKUsbComm> comm_;
  CRKLog* log_ = nullptr;
};

}  // namespace tarnel::rk
