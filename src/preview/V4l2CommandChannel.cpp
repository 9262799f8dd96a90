// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The V4L2 carriers of the command channels: the extension-unit query and the hidraw node.
#include "preview/V4l2CommandChannel.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/uvcvideo.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "protocol/DeviceCommands.h"
#include "transport/SystemCalls.h"
#include "wire/CameraIdentity.h"

namespace tarnel {

namespace {

constexpr int kBlockBytes = protocol::kControlBlockBytes;
constexpr int kReportBytes = protocol::kHidReportBytes;
using protocol::kExtensionUnit;

static_assert(sizeof(void*) != 8 || UVCIOC_CTRL_QUERY == 0xC0107521, "extension-unit query request");
static_assert(HIDIOCGRAWINFO == 0x80084803, "hidraw information request");

}  // namespace

// The query is repeated while it fails with EINTR; any other failure is
// logged by errno and not dumped.
bool V4l2CommandChannel::exchangeControl(uvc_stream_ctrl* ctrl, int cmdid, int dir, uint8_t* block,
                                         int* result) {
  (void)ctrl;
  uvc_xu_control_query query{};
  query.unit = kExtensionUnit;
  query.selector = static_cast<uint8_t>(cmdid);
  query.query = static_cast<uint8_t>(dir);
  query.size = kBlockBytes;
  query.data = block;
  int r;
  do {
    r = sys().ioctl(mVideoFd, UVCIOC_CTRL_QUERY, &query);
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
  *result = 0;
  return true;
}

// Through the hidraw node: write the report, and for a GET read the reply (a
// read waits without limit). Without a node, the USB path.
bool V4l2CommandChannel::exchangeHid(int cmdid, int dir, uint8_t* report, int* result, int* actual,
                                     int* replyBytes) {
  // No USB HID interface is claimed in V4L2 mode: endpoints 0.
  if (mHidFd == -1) return exchangeHidUsb(cmdid, dir, report, 0, 0, result, actual, replyBytes);
  if (sys().write(mHidFd, report, kReportBytes) < 0) {
    LOGE("Unable to write Error: %d\n", errno);
    return false;
  }
  *result = 0;
  if (dir == kCmdGet) {
    std::memset(report, 0, kReportBytes);
    const ssize_t got = sys().read(mHidFd, report, kReportBytes);
    if (got < 0) {
      LOGE("Unable to read Error: %d\n", errno);
      return false;
    }
    *actual = report[2];
    *replyBytes = static_cast<int>(got);
  }
  return true;
}

// The first hidraw node with the camera's vendor id and product 0x0103
// becomes the HID channel's node.
int V4l2CommandChannel::setUpHid() {
  std::vector<std::string> names;
  if (!sys().listDirectory("/dev/", &names)) return 0;
  int result = 0;
  for (const std::string& name : names) {
    if (name.compare(0, 6, "hidraw") != 0) continue;
    if (!hidrawNode().empty() && hidrawNode() != "/dev/" + name) continue;
    LOGE("hid device name:%s\n", name.c_str());
    const std::string path = "/dev/" + name;
    mHidFd = sys().open(path.c_str(), O_RDWR);
    if (mHidFd < 0) {
      const int err = errno;
      LOGE("open error:%d %s\n", err, std::strerror(err));
      mHidFd = -1;
      result = err;
      break;
    }
    hidraw_devinfo info{};
    if (sys().ioctl(mHidFd, HIDIOCGRAWINFO, &info) == 0 &&
        static_cast<uint16_t>(info.vendor) == static_cast<uint16_t>(TARNEL_CAMERA_VENDOR_ID) &&
        static_cast<uint16_t>(info.product) == kCameraProductId)
      break;
    sys().close(mHidFd);
    mHidFd = -1;
  }
  if (result == 0) LOGE("hid_fd:%d", mHidFd);
  return result;
}

void V4l2CommandChannel::release() {
  if (mHidFd != -1) {
    if (sys().close(mHidFd) < 0) LOGE("close hid device failed! error:%d \n", errno);
    mHidFd = -1;
  }
}

}  // namespace tarnel
