// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The USB carriers of the command channels: the class-specific control request and the HID interface.
#include "preview/UsbCommandChannel.h"

#include "platform/Log.h"
#include "protocol/DeviceCommands.h"
#include "transport/UsbBackend.h"

namespace tarnel {

namespace {

constexpr int kBlockBytes = protocol::kControlBlockBytes;
using protocol::kExtensionUnit;
// wIndex of the control request: the unit in the high byte, interface 0 in the low byte.
constexpr uint16_t kExtensionUnitIndex = kExtensionUnit << 8;
constexpr uint8_t kHidInterfaceClass = 3;

}  // namespace

bool UsbCommandChannel::exchangeControl(uvc_stream_ctrl* ctrl, int cmdid, int dir, uint8_t* block,
                                        int* result) {
  *result =
      uvc_usb_control(deviceHandle(), ctrl, static_cast<uint8_t>(dir),
                      static_cast<uint16_t>((cmdid & 0xFF) << 8), kExtensionUnitIndex, block, kBlockBytes);
  return true;
}

bool UsbCommandChannel::exchangeHid(int cmdid, int dir, uint8_t* report, int* result, int* actual,
                                    int* replyBytes) {
  return exchangeHidUsb(cmdid, dir, report, mHidEndpointIn, mHidEndpointOut, result, actual, replyBytes);
}

// A detach or claim failure skips the rest of that interface; a camera
// without a usable HID interface keeps the class-request channel.
int UsbCommandChannel::setUpHid() {
  uvc_device_handle* const devh = deviceHandle();
  if (devh == nullptr) return 0;
  UsbConfigInfo config;
  if (usb_get_active_config(devh, &config) < 0) return 0;
  for (const UsbInterfaceInfo& itf : config.interfaces) {
    for (const UsbAltSettingInfo& alt : itf.altsettings) {
      if (alt.bInterfaceClass != kHidInterfaceClass) continue;
      const int number = alt.bInterfaceNumber;
      mHidInterface = number;
      if (usb_kernel_driver_active(devh, number) == 1) {
        const int r = usb_detach_kernel_driver(devh, number);
        if (r < 0) {
          LOGE("HidDebug: Unable to detach Kernel Driver, %d: %d\n", number, r);
          continue;
        }
      }
      const int r = usb_claim_interface(devh, number);
      if (r < 0) {
        LOGE("HidDebug: can't claim interface %d: %d\n", number, r);
        continue;
      }
      for (const UsbEndpointInfo& ep : alt.endpoints) {
        if ((ep.bmAttributes & 0x03) != 0x03) continue;  // interrupt endpoints only
        if (ep.bEndpointAddress & 0x80) {
          if (mHidEndpointIn == 0) mHidEndpointIn = ep.bEndpointAddress;
        } else if (mHidEndpointOut == 0) {
          mHidEndpointOut = ep.bEndpointAddress;
        }
      }
    }
  }
  return 0;
}

// The device handle is the camera object's; only the interface is released.
void UsbCommandChannel::release() {
  if (deviceHandle() != nullptr && mHidInterface >= 0) {
    const int r = usb_release_interface(deviceHandle(), mHidInterface);
    if (r < 0) LOGE("HidDebug: can't release interface %d: %d\n", mHidInterface, r);
  }
}

}  // namespace tarnel
