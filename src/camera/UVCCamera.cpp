// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The camera object: V4L2 node search, UVC open, release and forwarding to the engine.
#include "camera/UVCCamera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "preview/UVCPreview.h"
#include "transport/SystemCalls.h"
#include "transport/UsbBackend.h"
#include "upgrade/FirmwareUpgrade.h"

namespace tarnel {

namespace {

// Parses exactly four hexadecimal digits.
bool parseHex4(const std::string& s, size_t at, int* out) {
  // Without this length check the loop could index past the end. `*out` is written only after four
  // good digits, so a failed parse leaves the caller's value alone.
  if (s.size() < at + 4) return false;
  int v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // Each digit shifts the earlier ones up by four bits. For "010a", v goes 0, 1, 16, 266, which
    // is 0x010a; upper and lower case letters give the same result.
    v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
  }
  *out = v;
  return true;
}

// First whitespace-delimited word of a USB modalias ("usb:vVVVVpPPPP...") and its ids.
bool parseModalias(const std::string& content, int* vid, int* pid) {
  // Trimming both ends drops the newline that sysfs puts after the text, and the offsets below
  // then count from the first real character.
  size_t begin = 0;
  while (begin < content.size() && std::isspace(static_cast<unsigned char>(content[begin]))) ++begin;
  size_t end = begin;
  while (end < content.size() && !std::isspace(static_cast<unsigned char>(content[end]))) ++end;
  const std::string word = content.substr(begin, end - begin);
  // The offsets are fixed: "usb:v" fills 0 to 4, the vendor digits 5 to 8, 'p' is at 9 and the
  // product digits at 10 to 13, hence the minimum of 14. "usb:v1234p0103d0100" gives vid 0x1234
  // and pid 0x0103. The length test must come first because word[9] is read after it.
  if (word.size() < 14 || word.compare(0, 5, "usb:v") != 0 || word[9] != 'p') return false;
  return parseHex4(word, 5, vid) && parseHex4(word, 10, pid);
}

}  // namespace

// Defined here and not in the header, where FirmwareUpgrade is only forward-declared and
// make_unique could not build it.
UVCCamera::UVCCamera() : mUpgrade(std::make_unique<upgrade::FirmwareUpgrade>()) {}

UVCCamera::~UVCCamera() {
  // The device and its handle belong to the context, so they have to be gone before uvc_exit.
  release();
  if (mContext != nullptr) {
    uvc_exit(mContext);
    mContext = nullptr;
  }
  std::free(mUsbFs);
  mUsbFs = nullptr;
  LOGE("DravikCamera ~UVCCamera finish");
}

// Looks through "/dev/" for the camera's V4L2 node (modalias with the camera
// vendor id and product 0x0103, accepting VIDIOC_G_FMT) and creates the engine
// on it. False when no node qualifies; its failures only move to the next entry.
// A non-empty `onlyName` ("video2") considers that entry alone, and a reason
// it does not qualify is kept in mNodeFailure.
bool UVCCamera::searchV4l2Node(const std::string& onlyName) {
  std::vector<std::string> names;
  mNodeFailure.clear();
  if (!sys().listDirectory("/dev/", &names)) return false;
  if (!onlyName.empty()) mNodeFailure = "no such node";
  for (const std::string& name : names) {
    if (!onlyName.empty() && name != onlyName) continue;
    if (!onlyName.empty()) mNodeFailure = "not a video node of the camera";
    if (name.compare(0, 5, "video") != 0) continue;
    LOGE("device name:%s\n", name.c_str());
    const std::string path = "/dev/" + name;
    struct ::stat st {};
    if (sys().stat(path.c_str(), &st) == -1) {
      LOGE("Cannot identify '%s': %d, %s\n", path.c_str(), errno, std::strerror(errno));
      continue;
    }
    if (!S_ISCHR(st.st_mode)) {
      LOGE("%s is no device\n", path.c_str());
      continue;
    }
    if (name.size() <= 5 || !std::isdigit(static_cast<unsigned char>(name[5]))) continue;

    std::string modalias;
    int vid = 0;
    int pid = 0;
    const std::string aliasPath = "/sys/class/video4linux/" + name + "/device/modalias";
    if (!sys().readFile(aliasPath.c_str(), &modalias) || !parseModalias(modalias, &vid, &pid)) {
      LOGE("Fn:%s %s throw exception.\n", "connect", name.c_str());
      continue;
    }
    if (vid != static_cast<int>(TARNEL_CAMERA_VENDOR_ID) || pid != kCameraProductId) continue;

    errno = 0;
    videoFd = sys().open(path.c_str(), O_RDWR | O_NONBLOCK);
    const int openErr = errno;
    LOGE("open '%s': %d, %s videoFd:%d\n", path.c_str(), openErr, std::strerror(openErr), videoFd);
    if (videoFd == -1) {
      LOGE("Cannot open '%s': %d, %s\n", path.c_str(), openErr, std::strerror(openErr));
      mNodeFailure = std::string("cannot open it: ") + std::strerror(openErr);
      continue;
    }
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    int r;
    do {
      r = sys().ioctl(videoFd, VIDIOC_G_FMT, &fmt);
    } while (r == -1 && errno == EINTR);
    if (r == -1) {
      LOGE(" CAPTURE not support \n");
      mNodeFailure = "it does not capture video (VIDIOC_G_FMT refused)";
      sys().close(videoFd);
      videoFd = -1;
      continue;
    }
    mPreview =
        new UVCPreview(mDeviceHandle, static_cast<int>(TARNEL_CAMERA_VENDOR_ID), kCameraProductId, videoFd);
    mNodeFailure.clear();
    return true;
  }
  return false;
}

// 0 on success; -6 when already open (or nothing to open); otherwise the UVC
// library's error. Caller's thread.
int UVCCamera::connect(int vendorId, int productId, int fd, int busnum, int devaddr, const char* usbfs) {
  // A second connect while an engine exists would leak it: refused like a second UVC open.
  if (mPreview == nullptr && searchV4l2Node()) return 0;
  return connectUsb(vendorId, productId, fd, busnum, devaddr, usbfs);
}

// 0 when `path` ("/dev/videoN") is a video node of the camera and its engine
// was created; -6 when already connected; -19 (no such device) otherwise,
// with the reason in nodeFailure(). Caller's thread.
int UVCCamera::connectVideoNode(const std::string& path) {
  if (mPreview != nullptr || mDeviceHandle != nullptr) {
    LOGW("camera is already opened. you should release first");
    return -6;
  }
  if (path.compare(0, 5, "/dev/") != 0 || path.size() <= 5 || path.find('/', 5) != std::string::npos) {
    mNodeFailure = "not a node in /dev/";
    return -19;
  }
  return searchV4l2Node(path.substr(5)) ? 0 : -19;
}

// The UVC open of connect, without the V4L2 search. Results as connect.
int UVCCamera::connectUsb(int vendorId, int productId, int fd, int busnum, int devaddr, const char* usbfs) {
  if (fd == 0 || mDeviceHandle != nullptr || mPreview != nullptr) {
    LOGW("camera is already opened. you should release first");
    return -6;
  }
  std::free(mUsbFs);
  mUsbFs = usbfs != nullptr ? strdup(usbfs) : nullptr;

  if (mContext == nullptr) {
    const int r = uvc_init2(&mContext, nullptr);
    if (r < 0) {
      mContext = nullptr;
      return r;
    }
  }
  const int dupFd = ::dup(fd);
  if (dupFd < 0) {
    LOGE("could not find camera:err=%d", UVC_ERROR_INVALID_PARAM);
    return UVC_ERROR_INVALID_PARAM;
  }
  int r = uvc_get_device_with_fd(mContext, &mDevice, vendorId, productId, nullptr, dupFd, busnum, devaddr);
  if (r != 0) {
    LOGE("could not find camera:err=%d", r);
    mDevice = nullptr;
    ::close(dupFd);
    return r;
  }
  r = uvc_open(mDevice, &mDeviceHandle);
  if (r != 0) {
    LOGE("could not open camera:err=%d", r);
    uvc_unref_device(mDevice);
    mDevice = nullptr;
    mDeviceHandle = nullptr;
    ::close(dupFd);
    return r;
  }
  usbFd = dupFd;
  mPreview = new UVCPreview(mDeviceHandle, vendorId, productId, -1);
  return 0;
}

// Always 0. The engine goes before the device handle.
int UVCCamera::release() {
  if (videoFd != -1) {
    delete mPreview;  // closes the video and hidraw nodes
    mPreview = nullptr;
    videoFd = -1;
  }
  if (mDeviceHandle != nullptr) {
    delete mPreview;
    mPreview = nullptr;
    uvc_close(mDeviceHandle);
    mDeviceHandle = nullptr;
  }
  if (mDevice != nullptr) {
    uvc_unref_device(mDevice);
    mDevice = nullptr;
  }
  // The duplicate is ours whether or not a USB file-system path came with it.
  if (usbFd > 0) ::close(usbFd);
  usbFd = 0;
  std::free(mUsbFs);
  mUsbFs = nullptr;
  LOGE("DravikCamera UVCCamera release finish");
  return 0;
}

// The upgrade calls go to mUpgrade, which exists from construction, so they need neither connect()
// nor an engine.
int UVCCamera::connectLoader(JNIEnv* env, int vendorId, int productId, int fd, int busnum, int devaddr,
                             const char* usbfs, const char* loaderPath) {
  return mUpgrade->connectLoader(env, vendorId, productId, fd, busnum, devaddr, usbfs, loaderPath);
}

int UVCCamera::connectWriteAndReset(JNIEnv* env, int vendorId, int productId, int fd, int busnum, int devaddr,
                                    const char* usbfs, const char* imagePath) {
  return mUpgrade->connectWriteAndReset(env, vendorId, productId, fd, busnum, devaddr, usbfs, imagePath);
}

// Kept by the same object that runs both upgrade steps, so it can be set before either starts.
int UVCCamera::setUpdateStatusCallback(JNIEnv* env, jobject callback) {
  return mUpgrade->setUpdateStatusCallback(env, callback);
}

// The id is ignored and the call succeeds with or without an engine.
int UVCCamera::setCameraID(long id) {
  (void)id;
  return 0;
}

int UVCCamera::setPreviewSize(int width, int height, int minFps, int maxFps, int mode, float bandwidth) {
  return mPreview ? mPreview->setPreviewSize(width, height, minFps, maxFps, mode, bandwidth) : 1;
}
int UVCCamera::setFrameCallback(JNIEnv* env, jobject callback, int pixelFormat) {
  return mPreview ? mPreview->setFrameCallback(env, callback, pixelFormat) : 1;
}
int UVCCamera::setFrameListener(FrameListener* listener) {
  if (!mPreview) return 1;
  mPreview->setFrameListener(listener);
  return 0;
}
int UVCCamera::setCompositeFrameListener(CompositeFrameListener* listener) {
  if (!mPreview) return 1;
  mPreview->setCompositeFrameListener(listener);
  return 0;
}
int UVCCamera::startPreview() { return mPreview ? mPreview->startPreview() : 1; }
int UVCCamera::stopPreview() {
  if (mPreview) mPreview->stopPreview();
  return 0;
}
int UVCCamera::setDataType(int type) { return mPreview ? mPreview->setDataType(type) : 0; }
uint16_t UVCCamera::getCenterDepthValue() { return mPreview ? mPreview->getCenterDepthValue() : 0; }
int UVCCamera::setFilterEnabled(bool e) { return mPreview ? mPreview->setFilterEnabled(e) : 0; }
int UVCCamera::setDepthUndistortionEnabled(bool e) {
  if (mPreview) mPreview->setDepthUndistortionEnabled(e);
  return 0;
}
int UVCCamera::setIrUndistortionEnabled(bool e) {
  return mPreview ? mPreview->setIrUndistortionEnabled(e) : 0;
}
int UVCCamera::setRgbUndistortionEnabled(bool e) {
  return mPreview ? mPreview->setRgbUndistortionEnabled(e) : 0;
}
int UVCCamera::setRemoveEdgeEnabled(bool e) { return mPreview ? mPreview->setRemoveEdgeEnabled(e) : 0; }
int UVCCamera::setTimeFilterEnabled(bool e) { return mPreview ? mPreview->setTimeFilterEnabled(e) : 0; }
int UVCCamera::setRgbCorrectionEnabled(bool e) { return mPreview ? mPreview->setRgbCorrectionEnabled(e) : 0; }
int UVCCamera::setDepthFrameEnabled(bool e) { return mPreview ? mPreview->setDepthFrameEnabled(e) : 0; }
int UVCCamera::setIrFrameEnabled(bool e) { return mPreview ? mPreview->setIrFrameEnabled(e) : 0; }
int UVCCamera::setTofAecEnabled(bool e) { return mPreview ? mPreview->setTofAecEnabled(e) : 0; }
int UVCCamera::setImageMirror(int m) { return mPreview ? mPreview->setImageMirror(m) : 0; }
int UVCCamera::setImageRotation(int r) { return mPreview ? mPreview->setImageRotation(r) : 0; }
int UVCCamera::setMapperEnabledDepthToRGB(bool e) {
  return mPreview ? mPreview->setMapperEnabledDepthToRGB(e) : 0;
}
int UVCCamera::setMapperEnabledRGBToDepth(bool e) {
  return mPreview ? mPreview->setMapperEnabledRGBToDepth(e) : 0;
}
int UVCCamera::setMapperEnabledRGBToIR(bool e) { return mPreview ? mPreview->setMapperEnabledRGBToIR(e) : 0; }

int UVCCamera::getPulseCount() { return mPreview ? mPreview->settings().pulseCount() : 0; }
int UVCCamera::getBGThreshold() { return mPreview ? mPreview->settings().bgThreshold() : 0; }
int UVCCamera::getGmmGain() { return mPreview ? mPreview->settings().gmmGain() : 0; }
int UVCCamera::getDepthRange() { return mPreview ? mPreview->settings().depthRange() : 0; }

// Copies the kept text (at most 64 bytes, without its terminating zero) into
// `dst`, a zero-filled buffer of at least 64 bytes. Always 0.
int UVCCamera::copyInfo(const char* kept, char* dst) {
  if (kept == nullptr || dst == nullptr) return 0;
  std::memcpy(dst, kept, strnlen(kept, UVCPreview::kInfoBytes));
  return 0;
}
int UVCCamera::getPCBA(char* dst) { return mPreview ? copyInfo(mPreview->deviceInfo().pcba(), dst) : 0; }
int UVCCamera::getSn(char* dst) {
  return mPreview ? copyInfo(mPreview->deviceInfo().serialNumber(), dst) : 0;
}
int UVCCamera::getFWVer(char* dst) {
  return mPreview ? copyInfo(mPreview->deviceInfo().firmwareVersion(), dst) : 0;
}
int UVCCamera::getHWVer(char* dst) {
  return mPreview ? copyInfo(mPreview->deviceInfo().hardwareVersion(), dst) : 0;
}
int UVCCamera::getFlashType(char* dst) {
  return mPreview ? copyInfo(mPreview->deviceInfo().flashType(), dst) : 0;
}

}  // namespace tarnel
