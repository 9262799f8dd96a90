// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Boot code download of the device object.
#include "upgrade/rockchip/CRKDevice.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "upgrade/rockchip/CRKLog.h"
#include "upgrade/rockchip/RKProtocol.h"

namespace tarnel::rk {

CRKDevice::CRKDevice(const STRUCT_RKDEVICE_DESC& dev) : desc_(dev) {}

CRKDevice::~CRKDevice() = default;

bool CRKDevice::SetObject(CRKImage* image, CRKUsbComm* comm, CRKLog* log) {
  image_.reset(image);
  comm_.reset(comm);
  log_ = log;
  return image_ && comm_;
}

int CRKDevice::DownloadBoot() {
  CRKBoot* boot = image_ ? image_->GetBootObject() : nullptr;
  if (!boot || !comm_) return ERR_FAILED;
  const struct {
    ENUM_RKBOOTENTRY type;
    uint16_t request;
  } stages[] = {{ENTRY471, kDownloadIndex471}, {ENTRY472, kDownloadIndex472}};
  for (const auto& stage : stages) {
    for (const RKBootEntry* e : boot->Entries(stage.type)) {
      std::vector<uint8_t> code(boot->EntryData(*e), boot->EntryData(*e) + e->dataSize);
      transformBootCode(code.data(), code.size(), boot->Rc4Flag());
      const int r = comm_->RKU_DeviceRequest(stage.request, code.data(), static_cast<uint32_t>(code.size()));
      if (r != ERR_SUCCESS) {
        if (log_)
          log_->Record("Error: DownloadBoot of %s (0x%x) failed, err=%d", e->name.c_str(), stage.request, r);
        return r;
      }
      // A corrupt value must not stall the upgrade; the parser bounded the sum.
      const uint32_t delayMs = std::min<uint32_t>(e->delayMs, kLoaderMaxEntryDelayMs);
      if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
  }
  return ERR_SUCCESS;
}

}  // namespace tarnel::rk
