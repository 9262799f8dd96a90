// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: the two device command channels and the HID channel set-up.
//
// Control channel: 64-byte control of UVC extension unit 4, selector = command id.
// HID report, 64 bytes both ways: 0xAA, command id, payload length n, 61 payload bytes.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/uvcvideo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "preview/UVCPreview.h"
#include "protocol/DeviceCommands.h"
#include "transport/SystemCalls.h"
#include "transport/UsbBackend.h"

namespace tarnel {

namespace {

constexpr int kBlockBytes = 64;
constexpr int kReportBytes = 64;
constexpr int kReportHeaderBytes = 3;  // marker, command id, payload length
constexpr int kReportPayload = kReportBytes - kReportHeaderBytes;
constexpr uint8_t kReportMarker = 0xAA;
// A HID SET over USB gives up after this long. The engine's own threads send
// SETs (the mapping stage's GMM gain, the weight-matrix threads) and
// stopPreview joins the one, the engine's destruction waits for the others:
// a camera that stops taking reports must not hold them forever. GETs, made
// only on application threads, still wait without limit.
constexpr unsigned int kHidSetTimeoutMs = 2000;
constexpr uint8_t kExtensionUnit = 4;
// wIndex of the control request: the unit in the high byte, interface 0 in the low byte.
constexpr uint16_t kExtensionUnitIndex = kExtensionUnit << 8;
constexpr int kDumpBytes = 256;  // ToHEX of at most 85 bytes

static_assert(sizeof(void*) != 8 || UVCIOC_CTRL_QUERY == 0xC0107521, "extension-unit query request");
static_assert(HIDIOCGRAWINFO == 0x80084803, "hidraw information request");

const char* dirName(int dir) { return dir == UVCPreview::kCmdSet ? "SET" : "GET"; }

// The gain command (5, payload 1, ...) and the weight matrix (21, payload 3,
// 1, ...) are sent per frame; their SETs are not dumped.
bool isPerFrameSet(int cmdid, const unsigned char* buf, int len) {
  using namespace protocol;
  return (cmdid == kCmdGmmGain && len >= 1 && buf[0] == kGmmGainItem) ||
         (cmdid == kCmdColourSensor && len >= 2 && buf[0] == kColourWeightMatrix[0] &&
          buf[1] == kColourWeightMatrix[1]);
}

}  // namespace

// Hex dump of the first min(len, 85) bytes: two upper-case digits each, then a
// line feed after every 32nd byte, a tab after every 4th, otherwise a space.
// `out` holds at least 256 bytes.
char* UVCPreview::ToHEX(char* data, int len, char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  const int count = data == nullptr ? 0 : std::min(std::max(len, 0), 85);
  char* p = out;
  for (int i = 0; i < count; ++i) {
    const auto b = static_cast<uint8_t>(data[i]);
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 0x0F];
    const int k = i + 1;
    *p++ = k % 32 == 0 ? '\n' : (k % 4 == 0 ? '\t' : ' ');
  }
  *p = '\0';
  return out;
}

// One exchange on the control channel; true on success. A GET copies back
// min(len, 64) bytes only on success. Any thread; no lock.
bool UVCPreview::SetCmd(uvc_stream_ctrl* ctrl, int cmdid, char* buf, int len, int dir) {
  uint8_t block[kBlockBytes] = {};
  const int n = buf == nullptr ? 0 : std::min(std::max(len, 0), kBlockBytes);
  if (dir == kCmdSet && n > 0) std::memcpy(block, buf, static_cast<size_t>(n));

  int r;
  if (videoFd != -1) {
    uvc_xu_control_query query{};
    query.unit = kExtensionUnit;
    query.selector = static_cast<uint8_t>(cmdid);
    query.query = static_cast<uint8_t>(dir);
    query.size = kBlockBytes;
    query.data = block;
    do {
      r = sys().ioctl(videoFd, UVCIOC_CTRL_QUERY, &query);
    } while (r == -1 && errno == EINTR);
    if (r == -1) {
      if (errno == EINVAL) {
        LOGE("Read size Error!\n");
      } else if (errno == EIO) {
        LOGE("IO Error!\n");
      } else {
        LOGE("2 Error:%d\n", errno);
      }
      return false;
    }
    r = 0;
  } else {
    r = uvc_usb_control(mDeviceHandle, ctrl, static_cast<uint8_t>(dir),
                        static_cast<uint16_t>((cmdid & 0xFF) << 8), kExtensionUnitIndex, block, kBlockBytes);
  }
  if (dir == kCmdGet && r == 0 && n > 0) std::memcpy(buf, block, static_cast<size_t>(n));

  char dump[kDumpBytes];
  LOGE("Fn:%s ret:%d cmdid:%d %s lenth:%d buf:%s\n", "SetCmd", r, cmdid, dirName(dir), len,
       ToHEX(buf, len, dump));
  return r == 0;
}

// One exchange on the HID channel; true on success. At most 61 payload bytes
// travel; the length byte carries the low 8 bits of `len`. A GET copies at
// most min(len, reply length, bytes of the reply report) payload bytes. Any
// thread; no lock; a hidraw read or a USB GET waits without limit, a USB SET
// at most kHidSetTimeoutMs.
bool UVCPreview::SetCmdHid(int cmdid, unsigned char* buf, int len, int dir) {
  uint8_t report[kReportBytes] = {};
  report[0] = kReportMarker;
  report[1] = static_cast<uint8_t>(cmdid);
  report[2] = static_cast<uint8_t>(len);
  const int n = buf == nullptr ? 0 : std::min(std::max(len, 0), kReportPayload);
  if (n > 0) std::memcpy(report + kReportHeaderBytes, buf, static_cast<size_t>(n));

  int result = 0;
  int actual = 0;
  // The reply's length byte may claim up to 255 bytes; a report carries 61.
  auto copyReply = [&](int replyBytes) {
    const int available = std::max(0, std::min(replyBytes, kReportBytes) - kReportHeaderBytes);
    const int take = std::min({std::max(len, 0), static_cast<int>(report[2]), available});
    if (buf != nullptr && take > 0) std::memcpy(buf, report + kReportHeaderBytes, static_cast<size_t>(take));
  };

  if (hid_fd != -1) {
    if (sys().write(hid_fd, report, kReportBytes) < 0) {
      LOGE("Unable to write Error: %d\n", errno);
      return false;
    }
    if (dir == kCmdGet) {
      std::memset(report, 0, sizeof report);
      const ssize_t got = sys().read(hid_fd, report, kReportBytes);
      if (got < 0) {
        LOGE("Unable to read Error: %d\n", errno);
        return false;
      }
      actual = report[2];
      copyReply(static_cast<int>(got));
    }
  } else {
    if (mDeviceHandle == nullptr || !uvc_has_usb_handle(mDeviceHandle)) {
      LOGE("mDeviceHandle or usb_devh is NULL");
      return false;
    }
    int transferred = 0;
    if (dir == kCmdSet) {
      result = usb_interrupt_transfer(mDeviceHandle, static_cast<unsigned char>(mHidEndpointOut), report,
                                      kReportBytes, &transferred, kHidSetTimeoutMs);
      actual = transferred;
      if (result < 0) LOGE("HidDebug: Fn:%s cmdid:%d SET failed:%d\n", "SetCmdHid", cmdid, result);
    } else {
      std::memset(report, 0, sizeof report);
      result = usb_interrupt_transfer(mDeviceHandle, static_cast<unsigned char>(mHidEndpointIn), report,
                                      kReportBytes, &transferred, 0);
      if (result >= 0) {
        if (report[0] != kReportMarker || report[1] != static_cast<uint8_t>(cmdid)) {
          LOGE("HidDebug: Fn:%s getting data error\n", "SetCmdHid");
          return false;
        }
        actual = report[2];
        copyReply(transferred);
      }
    }
  }

  if (dir == kCmdSet && buf != nullptr && isPerFrameSet(cmdid, buf, len)) return result >= 0;

  char dump[kDumpBytes];
  LOGE("Fn:%s ret:%d cmdid:%d %s length:%d actual_length:%d buf:%s\n", "SetCmdHid", result, cmdid,
       dirName(dir), len, actual, ToHEX(reinterpret_cast<char*>(buf), len, dump));
  return result >= 0;
}

// V4L2 mode: the first hidraw node with the camera's vendor id and product
// 0x0103 becomes hid_fd. Returns 0, or the errno of a node that cannot be opened.
int UVCPreview::setupHidChannelV4l2() {
  std::vector<std::string> names;
  if (!sys().listDirectory("/dev/", &names)) return 0;
  int result = 0;
  for (const std::string& name : names) {
    if (name.compare(0, 6, "hidraw") != 0) continue;
    LOGE("hid device name:%s\n", name.c_str());
    const std::string path = "/dev/" + name;
    hid_fd = sys().open(path.c_str(), O_RDWR);
    if (hid_fd < 0) {
      const int err = errno;
      LOGE("open error:%d %s\n", err, std::strerror(err));
      hid_fd = -1;
      result = err;
      break;
    }
    hidraw_devinfo info{};
    if (sys().ioctl(hid_fd, HIDIOCGRAWINFO, &info) == 0 &&
        static_cast<uint16_t>(info.vendor) == static_cast<uint16_t>(TARNEL_CAMERA_VENDOR_ID) &&
        static_cast<uint16_t>(info.product) == kCameraProductId)
      break;
    sys().close(hid_fd);
    hid_fd = -1;
  }
  if (result == 0) LOGE("hid_fd:%d", hid_fd);
  return result;
}

// UVC mode: claims every HID (class 3) interface setting of the active
// configuration and records the first interrupt IN and OUT endpoints.
void UVCPreview::setupHidChannelUsb() {
  if (mDeviceHandle == nullptr) return;
  UsbConfigInfo config;
  if (usb_get_active_config(mDeviceHandle, &config) < 0) return;
  for (const UsbInterfaceInfo& itf : config.interfaces) {
    for (const UsbAltSettingInfo& alt : itf.altsettings) {
      if (alt.bInterfaceClass != 3) continue;
      const int number = alt.bInterfaceNumber;
      mHidInterface = number;
      if (usb_kernel_driver_active(mDeviceHandle, number) == 1) {
        const int r = usb_detach_kernel_driver(mDeviceHandle, number);
        if (r < 0) {
          LOGE("HidDebug: Unable to detach Kernel Driver, %d: %d\n", number, r);
          continue;
        }
      }
      const int r = usb_claim_interface(mDeviceHandle, number);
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
}

}  // namespace tarnel
