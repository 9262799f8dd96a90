// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The command channels' framing, dumps and routing, common to both carriers.
//
// Control channel: 64-byte control of UVC extension unit 4, selector = command id.
// HID report, 64 bytes both ways: 0xAA, command id, payload length n, 61 payload bytes.
#include "preview/CommandChannel.h"

#include <algorithm>
#include <cstring>

#include "platform/Log.h"
#include "preview/UsbCommandChannel.h"
#include "preview/V4l2CommandChannel.h"
#include "protocol/DeviceCommands.h"
#include "transport/UsbBackend.h"

namespace tarnel {

namespace {

constexpr int kBlockBytes = protocol::kControlBlockBytes;
constexpr int kReportBytes = protocol::kHidReportBytes;
constexpr int kReportHeaderBytes = 3;  // marker, command id, payload length
constexpr int kReportPayload = kReportBytes - kReportHeaderBytes;
constexpr uint8_t kReportMarker = 0xAA;
// A HID SET over USB gives up after this long. The engine's own threads send
// SETs (the mapping stage's GMM gain, the weight-matrix threads) and
// stopPreview joins the one, the engine's destruction waits for the others:
// a camera that stops taking reports must not hold them forever. GETs, made
// only on application threads, still wait without limit.
constexpr unsigned int kHidSetTimeoutMs = 2000;
constexpr int kDumpBytes = 256;  // ToHEX of at most 85 bytes

const char* dirName(int dir) { return dir == DeviceChannel::kCmdSet ? "SET" : "GET"; }

// The gain command (5, payload 1, ...) and the weight matrix (21, payload 3,
// 1, ...) are sent per frame; their SETs are not dumped.
bool isPerFrameSet(int cmdid, const unsigned char* buf, int len) {
  using namespace protocol;
  return (cmdid == kCmdGmmGain && len >= 1 && buf[0] == kGmmGainItem) ||
         (cmdid == kCmdColourSensor && len >= 2 && buf[0] == kColourWeightMatrix[0] &&
          buf[1] == kColourWeightMatrix[1]);
}

}  // namespace

std::unique_ptr<CommandChannel> CommandChannel::create(uvc_device_handle* devh, int videoFd) {
  if (videoFd != -1) return std::make_unique<V4l2CommandChannel>(devh, videoFd);
  return std::make_unique<UsbCommandChannel>(devh);
}

// Two upper-case digits per byte, then a line feed after every 32nd byte, a
// tab after every 4th, otherwise a space.
char* CommandChannel::ToHEX(char* data, int len, char* out) {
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

// A SET sends min(len, 64) bytes of `buf` in a zeroed block; a failure of the
// carrier before a result is not dumped.
bool CommandChannel::SetCmd(uvc_stream_ctrl* ctrl, int cmdid, char* buf, int len, int dir) {
  uint8_t block[kBlockBytes] = {};
  const int n = buf == nullptr ? 0 : std::min(std::max(len, 0), kBlockBytes);
  if (dir == kCmdSet && n > 0) std::memcpy(block, buf, static_cast<size_t>(n));

  int r = 0;
  if (!exchangeControl(ctrl, cmdid, dir, block, &r)) return false;
  if (dir == kCmdGet && r == 0 && n > 0) std::memcpy(buf, block, static_cast<size_t>(n));

  char dump[kDumpBytes];
  LOGE("Fn:%s ret:%d cmdid:%d %s lenth:%d buf:%s\n", "SetCmd", r, cmdid, dirName(dir), len,
       ToHEX(buf, len, dump));
  return r == 0;
}

// At most 61 payload bytes travel; the length byte carries the low 8 bits of
// `len`. A GET copies at most min(len, reply length, bytes of the reply
// report) payload bytes.
bool CommandChannel::SetCmdHid(int cmdid, unsigned char* buf, int len, int dir) {
  uint8_t report[kReportBytes] = {};
  report[0] = kReportMarker;
  report[1] = static_cast<uint8_t>(cmdid);
  report[2] = static_cast<uint8_t>(len);
  const int n = buf == nullptr ? 0 : std::min(std::max(len, 0), kReportPayload);
  if (n > 0) std::memcpy(report + kReportHeaderBytes, buf, static_cast<size_t>(n));

  int result = 0;
  int actual = 0;
  int replyBytes = 0;
  if (!exchangeHid(cmdid, dir, report, &result, &actual, &replyBytes)) return false;
  if (dir == kCmdGet && result >= 0) {
    // The reply's length byte may claim up to 255 bytes; a report carries 61.
    const int available = std::max(0, std::min(replyBytes, kReportBytes) - kReportHeaderBytes);
    const int take = std::min({std::max(len, 0), static_cast<int>(report[2]), available});
    if (buf != nullptr && take > 0) std::memcpy(buf, report + kReportHeaderBytes, static_cast<size_t>(take));
  }

  if (dir == kCmdSet && buf != nullptr && isPerFrameSet(cmdid, buf, len)) return result >= 0;

  char dump[kDumpBytes];
  LOGE("Fn:%s ret:%d cmdid:%d %s length:%d actual_length:%d buf:%s\n", "SetCmdHid", result, cmdid,
       dirName(dir), len, actual, ToHEX(reinterpret_cast<char*>(buf), len, dump));
  return result >= 0;
}

// A SET over USB waits at most kHidSetTimeoutMs, a GET without limit (a GET
// sends no request report first).
bool CommandChannel::exchangeHidUsb(int cmdid, int dir, uint8_t* report, int endpointIn, int endpointOut,
                                    int* result, int* actual, int* replyBytes) {
  if (mDeviceHandle == nullptr || !uvc_has_usb_handle(mDeviceHandle)) {
    LOGE("mDeviceHandle or usb_devh is NULL");
    return false;
  }
  int transferred = 0;
  if (dir == kCmdSet) {
    *result = usb_interrupt_transfer(mDeviceHandle, static_cast<unsigned char>(endpointOut), report,
                                     kReportBytes, &transferred, kHidSetTimeoutMs);
    *actual = transferred;
    if (*result < 0) LOGE("HidDebug: Fn:%s cmdid:%d SET failed:%d\n", "SetCmdHid", cmdid, *result);
    return true;
  }
  std::memset(report, 0, kReportBytes);
  *result = usb_interrupt_transfer(mDeviceHandle, static_cast<unsigned char>(endpointIn), report,
                                   kReportBytes, &transferred, 0);
  if (*result >= 0) {
    if (report[0] != kReportMarker || report[1] != static_cast<uint8_t>(cmdid)) {
      LOGE("HidDebug: Fn:%s getting data error\n", "SetCmdHid");
      return false;
    }
    *actual = report[2];
    *replyBytes = transferred;
  }
  return true;
}

// Commands the table lists on the HID channel go as HID reports while the
// channel carries device commands (flag 1, set for product 0x0103), otherwise
// as class requests on the control channel with the same payload.
bool CommandChannel::SendDeviceCommand(uvc_stream_ctrl* ctrl, int cmdid, unsigned char* payload, int len) {
  if (mHidCommandChannel == 1) return SetCmdHid(cmdid, payload, len, kCmdSet);
  return SetCmd(ctrl, cmdid, reinterpret_cast<char*>(payload), len, kCmdSet);
}

}  // namespace tarnel
