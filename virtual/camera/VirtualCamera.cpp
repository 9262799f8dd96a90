// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// In-process virtual camera: fake "/dev/", V4L2 streaming, hidraw and the UVC/USB calls over the device
// model.
#include "camera/VirtualCamera.h"

#include <linux/hidraw.h>
#include <linux/input.h>
#include <linux/usb/ch9.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace tarnel::virt {

namespace {

// Answers file, V4L2, hidraw and USB calls out of an in-process device model. install() puts the
// camera on top of a stack and points both the system-call seam and the USB seam at it. A caller
// then either opens a fake node and pulls frames by ioctl and mmap, or opens a USB handle and gets
// frames pushed from a thread; HID reports travel by read and write or by interrupt transfers.
// Files, buffers and injected faults are shared under mutex_, while the run flag and the frame
// counter are atomic. The node list is filled in the constructor and only read afterwards, so
// look-ups take no lock.
constexpr uint16_t kVendor = static_cast<uint16_t>(TARNEL_CAMERA_VENDOR_ID);
constexpr uint16_t kProduct = 0x0103;

// libusb error codes the real transport returns.
constexpr int kUsbErrorIo = -1;
constexpr int kUsbErrorInvalidParam = -2;
constexpr int kUsbErrorNoDevice = -4;
constexpr int kUsbErrorNotFound = -5;
constexpr int kUsbErrorTimeout = -7;
constexpr int kUsbErrorPipe = -9;

int usbErrorFromErrno(int negErrno) {
  switch (-negErrno) {
    case EPIPE:
      return kUsbErrorPipe;
    case EINVAL:
      return kUsbErrorInvalidParam;
    case ETIMEDOUT:
      return kUsbErrorTimeout;
    default:
      return kUsbErrorIo;
  }
}

std::string usbModalias(uint16_t vid, uint16_t pid) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "usb:v%04Xp%04Xd0100dcEFdsc02dp01ic0Eisc01ip00in00\n", vid, pid);
  return buf;
}

// The three derived types add only inherited constructors. Objects made here are deleted through a
// cast back to the same derived type, so creation and release must stay paired.
struct VContext : uvc_context {
  using uvc_context::uvc_context;
};
struct VDevice : uvc_device {
  using uvc_device::uvc_device;
};
struct VHandle : uvc_device_handle {
  using uvc_device_handle::uvc_device_handle;
};

}  // namespace

VirtualCamera::VirtualCamera(DeviceModel& model, VirtualCameraOptions options)
    : model_(model), options_(options) {
  // Order matters: the engine takes the first qualifying entry.
  if (options_.nodeWithoutDigit)
    nodes_.push_back({"video-meta", NodeKind::Video, usbModalias(kVendor, kProduct)});
  if (options_.pciNode)
    nodes_.push_back({"video5", NodeKind::Video, "pci:v00008086d00001234sv00000000sd00000000bc04sc80i00\n"});
  if (options_.nodeRefusingGFmt) {
    Node n{"video3", NodeKind::Video, usbModalias(kVendor, kProduct)};
    n.refusesGFmt = true;
    nodes_.push_back(n);
  }
  if (options_.videoNode) nodes_.push_back({"video0", NodeKind::Video, usbModalias(kVendor, kProduct)});
  if (options_.foreignHidrawNode) {
    Node n{"hidraw1", NodeKind::Hidraw, ""};
    n.vendor = 0x046D;
    n.product = 0xC31C;
    nodes_.push_back(n);
  }
  if (options_.hidrawNode) {
    Node n{"hidraw0", NodeKind::Hidraw, ""};
    n.vendor = kVendor;
    n.product = kProduct;
    nodes_.push_back(n);
  }
}

// The stream thread uses members of this object, so it has to end before they go. Leaving the
// stack afterwards keeps both seams from pointing at a dead camera.
VirtualCamera::~VirtualCamera() {
  streamRun_ = false;
  if (streamThread_.joinable()) streamThread_.join();
  uninstall();
}

namespace {
// Guards gTopCamera and the below_ links of all installed cameras; mutex_ covers only the state of
// one camera.
std::mutex gInstallMutex;
VirtualCamera* gTopCamera = nullptr;  // the camera the calls go to; null: the real system
}  // namespace

// Takes this camera out of the stack of installed cameras (gInstallMutex held);
// the calls go to the camera below it when it was on top.
void VirtualCamera::unlink() {
  // With C over B over A, removing C makes B the target of both seams. Removing B only links C to
  // A and leaves the seams alone.
  if (gTopCamera == this) {
    gTopCamera = below_;
    setSystemCalls(below_);
    setUsbBackend(below_);
  } else {
    for (VirtualCamera* c = gTopCamera; c != nullptr; c = c->below_) {
      if (c->below_ == this) {
        c->below_ = below_;
        break;
      }
    }
  }
  below_ = nullptr;
  installed_ = false;
}

void VirtualCamera::install() {
  std::lock_guard<std::mutex> lock(gInstallMutex);
  // Installing again puts the camera back on top, over whatever seam was set
  // meanwhile (a test's recorder, say).
  if (installed_) unlink();
  // The camera is out of the chain by now, so below_ cannot become the camera itself, which could
  // make the search in unlink() run for ever.
  below_ = gTopCamera;
  gTopCamera = this;
  setSystemCalls(this);
  setUsbBackend(this);
  installed_ = true;
}

// Does nothing when the camera is not installed, so the destructor can call it after an explicit
// uninstall.
void VirtualCamera::uninstall() {
  std::lock_guard<std::mutex> lock(gInstallMutex);
  if (installed_) unlink();
}

void VirtualCamera::failIoctl(unsigned long request, int err) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (err == 0)
    ioctlFaults_.erase(request);
  else
    ioctlFaults_[request] = err;
}
void VirtualCamera::unplugAfter(uint64_t frames) { unplugAfter_ = frames; }
bool VirtualCamera::unplugged() const {
  return unplugged_.load() || framesServed_.load() >= unplugAfter_.load();
}
void VirtualCamera::interruptIoctl(unsigned long request, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (times <= 0)
    ioctlInterrupts_.erase(request);
  else
    ioctlInterrupts_[request] = times;
}
void VirtualCamera::setNoHidrawMatch(bool on) {
  std::lock_guard<std::mutex> l(mutex_);
  noHidrawMatch_ = on;
}
void VirtualCamera::failHidrawOpen(int err) {
  std::lock_guard<std::mutex> l(mutex_);
  hidrawOpenFault_ = err;
}
void VirtualCamera::failNegotiation(int err) {
  std::lock_guard<std::mutex> l(mutex_);
  negotiationFault_ = err;
}
void VirtualCamera::failGetDevice(int err) {
  std::lock_guard<std::mutex> l(mutex_);
  getDeviceFault_ = err;
}
void VirtualCamera::failOpen(int err) {
  std::lock_guard<std::mutex> l(mutex_);
  openFault_ = err;
}
void VirtualCamera::failClaim(int err) {
  std::lock_guard<std::mutex> l(mutex_);
  claimFault_ = err;
}
void VirtualCamera::failDetach(int err) {
  std::lock_guard<std::mutex> l(mutex_);
  detachFault_ = err;
}
void VirtualCamera::setNoUsbHandle(bool on) {
  std::lock_guard<std::mutex> l(mutex_);
  noUsbHandle_ = on;
}
void VirtualCamera::unplug() {
  unplugged_ = true;
  // The USB stream's thread ends by itself (streamLoop); joined by stopStreaming.
  streamRun_ = false;
}

int VirtualCamera::openFdCount() const {
  std::lock_guard<std::mutex> l(mutex_);
  return static_cast<int>(files_.size());
}
bool VirtualCamera::videoStreaming() const {
  std::lock_guard<std::mutex> l(mutex_);
  return streaming_;
}
int VirtualCamera::negotiations() const {
  std::lock_guard<std::mutex> l(mutex_);
  return negotiations_;
}
int VirtualCamera::lastNegotiatedFormat() const {
  std::lock_guard<std::mutex> l(mutex_);
  return lastFormat_;
}
bool VirtualCamera::usbStreaming() const { return streamRun_.load(); }
uint64_t VirtualCamera::framesServed() const { return framesServed_.load(); }
std::set<int> VirtualCamera::claimedInterfaces() const {
  std::lock_guard<std::mutex> l(mutex_);
  return claimed_;
}
bool VirtualCamera::kernelDriverDetached() const {
  std::lock_guard<std::mutex> l(mutex_);
  return detached_;
}
std::vector<std::string> VirtualCamera::openedPaths() const {
  std::lock_guard<std::mutex> l(mutex_);
  return openedPaths_;
}

// ---------------------------------------------------------------- system calls

const VirtualCamera::Node* VirtualCamera::findNode(const std::string& path) const {
  if (unplugged() || path.compare(0, 5, "/dev/") != 0) return nullptr;
  const std::string name = path.substr(5);
  for (const Node& n : nodes_)
    if (n.name == name) return &n;
  return nullptr;
}

int VirtualCamera::open(const char* path, int flags) {
  (void)flags;
  const Node* node = path != nullptr ? findNode(path) : nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the outcome is known, so openedPaths() lists failed attempts too.
  if (path != nullptr) openedPaths_.emplace_back(path);
  if (node == nullptr) {
    errno = ENOENT;
    return -1;
  }
  if (node->kind == NodeKind::Hidraw && hidrawOpenFault_ != 0) {
    errno = hidrawOpenFault_;
    return -1;
  }
  // Numbers are not reused, so a descriptor kept after close() gets EBADF instead of reaching a
  // newer file.
  const int fd = nextFd_++;
  files_[fd] = OpenFile{node};
  return fd;
}

int VirtualCamera::close(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fd);
  if (it == files_.end()) {
    errno = EBADF;
    return -1;
  }
  if (fd == bufferOwner_) {
    // Closing the streaming node ends its stream and frees its buffers once unmapped.
    streaming_ = false;
    bufferOwner_ = -1;
    // While a mapping is counted the buffers must stay, because mmap() handed out pointers into
    // them.
    if (mapped_ == 0) buffers_.clear();
  }
  files_.erase(it);
  return 0;
}

int VirtualCamera::ioctl(int fd, unsigned long request, void* arg) {
  const Node* node = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(fd);
    if (it == files_.end()) {
      errno = EBADF;
      return -1;
    }
    node = it->second.node;
    if (unplugged()) {
      errno = ENODEV;
      return -1;
    }
    auto interrupt = ioctlInterrupts_.find(request);
    if (node->kind == NodeKind::Video && interrupt != ioctlInterrupts_.end()) {
      if (--interrupt->second == 0) ioctlInterrupts_.erase(interrupt);
      errno = EINTR;
      return -1;
    }
    auto fault = ioctlFaults_.find(request);
    if (node->kind == NodeKind::Video && fault != ioctlFaults_.end()) {
      errno = fault->second;
      return -1;
    }
  }
  if (node->kind == NodeKind::Hidraw) {
    if (request != HIDIOCGRAWINFO) {
      errno = EINVAL;
      return -1;
    }
    auto* info = static_cast<hidraw_devinfo*>(arg);
    std::lock_guard<std::mutex> lock(mutex_);
    info->bustype = BUS_USB;
    info->vendor = static_cast<int16_t>(noHidrawMatch_ ? 0x1234 : node->vendor);
    info->product = static_cast<int16_t>(node->product);
    return 0;
  }
  return videoIoctl(fd, request, arg, *node);
}

int VirtualCamera::videoIoctl(int fd, unsigned long request, void* arg, const Node& node) {
  if (request == UVCIOC_CTRL_QUERY) {
    auto* q = static_cast<uvc_xu_control_query*>(arg);
    if (q->unit != 4) {
      errno = ENOENT;
      return -1;
    }
    const int r = model_.controlQuery(q->selector, q->query, q->data, q->size);
    if (r < 0) {
      errno = -r;
      return -1;
    }
    return 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(arg);
      std::memset(cap, 0, sizeof *cap);
      std::snprintf(reinterpret_cast<char*>(cap->driver), sizeof cap->driver, "uvcvideo");
      std::snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "virtual ToF camera");
      cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
      cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
      return 0;
    }
    case VIDIOC_G_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (node.refusesGFmt || f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
        errno = EINVAL;
        return -1;
      }
      f->fmt.pix.width = pixWidth_;
      f->fmt.pix.height = pixHeight_;
      f->fmt.pix.pixelformat = pixFormat_ != 0 ? pixFormat_ : V4L2_PIX_FMT_MJPEG;
      f->fmt.pix.bytesperline = bytesPerLine_;
      f->fmt.pix.sizeimage = sizeImage_;
      return 0;
    }
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      pixWidth_ = f->fmt.pix.width;
      pixHeight_ = f->fmt.pix.height;
      pixFormat_ = f->fmt.pix.pixelformat;
      bytesPerLine_ = f->fmt.pix.bytesperline;
      sizeImage_ = std::max<uint32_t>(f->fmt.pix.sizeimage, kV4l2BufferBytes);
      f->fmt.pix.sizeimage = sizeImage_;
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* req = static_cast<v4l2_requestbuffers*>(arg);
      if (req->memory != V4L2_MEMORY_MMAP || streaming_ || mapped_ > 0) {
        errno = req->memory != V4L2_MEMORY_MMAP ? EINVAL : EBUSY;
        return -1;
      }
      req->count = std::min(req->count, options_.grantedBuffers);
      bufferOwner_ = fd;
      buffers_.assign(req->count, Buffer{});
      for (Buffer& b : buffers_) b.bytes.assign(kV4l2BufferBytes, 0);
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= buffers_.size()) {
        errno = EINVAL;
        return -1;
      }
      b->length = static_cast<uint32_t>(buffers_[b->index].bytes.size());
      b->m.offset = b->index * 0x1000000u;
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= buffers_.size()) {
        errno = EINVAL;
        return -1;
      }
      buffers_[b->index].queued = true;
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (!streaming_) {
        errno = EINVAL;
        return -1;
      }
      if (unplugged()) {
        errno = ENODEV;
        return -1;
      }
      const auto now = std::chrono::steady_clock::now();
      auto it = std::find_if(buffers_.begin(), buffers_.end(), [](const Buffer& x) { return x.queued; });
      if (now < nextFrame_ || it == buffers_.end()) {
        errno = EAGAIN;
        return -1;
      }
      nextFrame_ = now + options_.framePeriod;
      // The model renders outside our lock would be nicer, but the buffer must
      // not change hands meanwhile; frames are small enough to render here.
      std::vector<uint8_t> frame;
      if (!options_.frameSource) {
        frame = model_.nextCompositeFrame();
      } else if (!options_.frameSource(&frame)) {
        errno = EAGAIN;
        return -1;
      }
      const size_t n = std::min(frame.size(), it->bytes.size());
      std::memcpy(it->bytes.data(), frame.data(), n);
      it->queued = false;
      it->bytesused = static_cast<uint32_t>(n);
      std::memset(b, 0, sizeof *b);
      b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b->memory = V4L2_MEMORY_MMAP;
      b->index = static_cast<uint32_t>(it - buffers_.begin());
      b->bytesused = it->bytesused;
      b->length = static_cast<uint32_t>(it->bytes.size());
      b->sequence = v4l2Sequence_++;
      ++framesServed_;
      return 0;
    }
    case VIDIOC_STREAMON:
      if (buffers_.empty()) {
        errno = EINVAL;
        return -1;
      }
      streaming_ = true;
      nextFrame_ = std::chrono::steady_clock::now();
      return 0;
    case VIDIOC_STREAMOFF:
      streaming_ = false;
      for (Buffer& b : buffers_) b.queued = false;
      return 0;
    default:
      errno = ENOTTY;
      return -1;
  }
}

void* VirtualCamera::mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  (void)addr;
  (void)prot;
  (void)flags;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fd);
  const size_t index = static_cast<size_t>(offset) / 0x1000000u;
  if (it == files_.end() || it->second.node->kind != NodeKind::Video || index >= buffers_.size() ||
      length > buffers_[index].bytes.size()) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  ++mapped_;
  return buffers_[index].bytes.data();
}

int VirtualCamera::munmap(void* addr, size_t length) {
  (void)length;
  std::lock_guard<std::mutex> lock(mutex_);
  // Found by start address alone, so the pointer must be exactly the one mmap() returned.
  for (Buffer& b : buffers_) {
    if (b.bytes.data() == addr) {
      if (mapped_ > 0) --mapped_;
      return 0;
    }
  }
  errno = EINVAL;
  return -1;
}

bool VirtualCamera::frameDueLocked(std::chrono::steady_clock::time_point now) const {
  return now >= nextFrame_ &&
         std::any_of(buffers_.begin(), buffers_.end(), [](const Buffer& b) { return b.queued; });
}

int VirtualCamera::waitReadable(int fd, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::chrono::steady_clock::time_point wakeAt;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (files_.find(fd) == files_.end()) {
        errno = EBADF;
        return -1;
      }
      // A node that does not stream reports an error condition at once, as the
      // driver does; so does the node of a camera that left the bus.
      if (!streaming_ || unplugged()) return 1;
      const auto now = std::chrono::steady_clock::now();
      if (frameDueLocked(now)) return 1;
      if (now >= deadline) return 0;
      wakeAt = std::min(deadline, std::max(nextFrame_, now + std::chrono::microseconds(200)));
    }
    std::this_thread::sleep_until(wakeAt);
  }
}

// Polls the model until it gives a report or an error, and returns 0 once hidReadWait has passed.
// The model is asked at least once, even with a wait of zero. Callers must not hold mutex_, or the
// whole camera would stall for the wait.
int VirtualCamera::waitHidReport(uint8_t* report, size_t size) {
  const auto deadline = std::chrono::steady_clock::now() + options_.hidReadWait;
  for (;;) {
    const int r = model_.hidRead(report, size);
    if (r != 0) return r;
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

int VirtualCamera::hidrawError(int fd) const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(fd);
    if (it == files_.end() || it->second.node->kind != NodeKind::Hidraw) return EBADF;
  }
  return unplugged() ? ENODEV : 0;
}

ssize_t VirtualCamera::read(int fd, void* buf, size_t count) {
  if (const int error = hidrawError(fd)) {
    errno = error;
    return -1;
  }
  const int r = waitHidReport(static_cast<uint8_t*>(buf), count);
  if (r < 0) {
    errno = -r;
    return -1;
  }
  if (r == 0) {
    errno = EAGAIN;  // bounded stand-in for a read that would block for ever
    return -1;
  }
  return r;
}

ssize_t VirtualCamera::write(int fd, const void* buf, size_t count) {
  if (const int error = hidrawError(fd)) {
    errno = error;
    return -1;
  }
  const int r = model_.hidWrite(static_cast<const uint8_t*>(buf), count);
  if (r < 0) {
    errno = -r;
    return -1;
  }
  return r;
}

bool VirtualCamera::listDirectory(const char* path, std::vector<std::string>* names) {
  if (path == nullptr || (std::strcmp(path, "/dev/") != 0 && std::strcmp(path, "/dev") != 0)) {
    errno = ENOENT;
    return false;
  }
  names->clear();
  names->emplace_back("null");
  if (unplugged()) return true;
  for (const Node& n : nodes_) names->push_back(n.name);
  return true;
}

int VirtualCamera::stat(const char* path, struct ::stat* st) {
  const Node* node = path != nullptr ? findNode(path) : nullptr;
  if (node == nullptr) {
    errno = ENOENT;
    return -1;
  }
  std::memset(st, 0, sizeof *st);
  // Presents the node as a character device; the other fields stay zero.
  st->st_mode = S_IFCHR | 0660;
  return 0;
}

bool VirtualCamera::readFile(const char* path, std::string* content) {
  static const std::string prefix = "/sys/class/video4linux/";
  static const std::string suffix = "/device/modalias";
  const std::string p = path != nullptr ? path : "";
  if (!unplugged() && p.compare(0, prefix.size(), prefix) == 0 && p.size() > prefix.size() + suffix.size() &&
      p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) {
    const std::string name = p.substr(prefix.size(), p.size() - prefix.size() - suffix.size());
    for (const Node& n : nodes_) {
      if (n.name == name && n.kind == NodeKind::Video) {
        *content = n.modalias;
        return true;
      }
    }
  }
  errno = ENOENT;
  return false;
}

// ---------------------------------------------------------------- USB backend

int VirtualCamera::init(uvc_context** ctx) {
  *ctx = new VContext(this);
  return 0;
}

void VirtualCamera::exit(uvc_context* ctx) { delete static_cast<VContext*>(ctx); }

int VirtualCamera::getDeviceWithFd(uvc_context* ctx, uvc_device** dev, int vid, int pid, const char* serial,
                                   int fd, int busnum, int devaddr) {
  (void)ctx;
  (void)vid;
  (void)pid;
  (void)serial;
  (void)busnum;
  (void)devaddr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (unplugged()) return UVC_ERROR_NO_DEVICE;
  if (getDeviceFault_ != 0) return getDeviceFault_;
  if (fd < 0) return UVC_ERROR_INVALID_PARAM;
  *dev = new VDevice(this);
  return 0;
}

int VirtualCamera::open(uvc_device* dev, uvc_device_handle** devh) {
  (void)dev;
  std::lock_guard<std::mutex> lock(mutex_);
  if (openFault_ != 0) return openFault_;
  *devh = new VHandle(this);
  return 0;
}

void VirtualCamera::close(uvc_device_handle* devh) {
  // The stream ends before the handle goes. mutex_ is not held during the join, so a callback that
  // needs it can still finish. A kernel driver detached earlier stays detached.
  stopStreaming(devh);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    claimed_.clear();
  }
  delete static_cast<VHandle*>(devh);
}

void VirtualCamera::unrefDevice(uvc_device* dev) { delete static_cast<VDevice*>(dev); }

int VirtualCamera::getStreamCtrlFormatSizeFps(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, int format,
                                              int width, int height, int minFps, int maxFps) {
  (void)devh;
  std::lock_guard<std::mutex> lock(mutex_);
  ++negotiations_;
  lastFormat_ = format;
  if (unplugged()) return UVC_ERROR_NO_DEVICE;
  if (negotiationFault_ != 0) return negotiationFault_;
  if ((format != UVC_FORMAT_MJPEG && format != UVC_FORMAT_H264) || width != 1920 || height != 1080 ||
      minFps > 30 || maxFps < 1)
    return UVC_ERROR_INVALID_MODE;
  std::memset(ctrl, 0, sizeof *ctrl);
  ctrl->bmHint = 1;
  ctrl->bFormatIndex = format == UVC_FORMAT_MJPEG ? 1 : 2;
  ctrl->bFrameIndex = 1;
  ctrl->dwFrameInterval = 333333;  // 30 fps in 100 ns units
  ctrl->dwMaxVideoFrameSize = static_cast<uint32_t>(kV4l2BufferBytes);
  ctrl->dwMaxPayloadTransferSize = 3072;
  ctrl->dwClockFrequency = 48000000;
  ctrl->bInterfaceNumber = 1;
  return 0;
}

void VirtualCamera::streamLoop(uvc_device_handle* devh) {
  (void)devh;
  while (streamRun_.load() && !unplugged()) {
    std::vector<uint8_t> bytes;
    if (unplugged()) {
      // Gone: no transfer completes any more.
    } else if (!options_.frameSource) {
      bytes = model_.nextCompositeFrame();
    } else if (!options_.frameSource(&bytes)) {
      bytes.clear();
    }
    if (!bytes.empty()) {
      uvc_frame f{};
      f.data = bytes.data();
      f.data_bytes = bytes.size();
      f.actual_bytes = bytes.size();
      f.width = 1920;
      f.height = 1080;
      f.frame_format = UVC_FORMAT_MJPEG;
      f.sequence = static_cast<uint32_t>(framesServed_.load());
      ++framesServed_;
      streamCb_(&f, streamUser_);
    }
    std::this_thread::sleep_for(options_.framePeriod);
  }
}

int VirtualCamera::startStreaming(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, uvc_frame_callback_t cb,
                                  void* user, float bandwidth, uint8_t flags) {
  (void)ctrl;
  (void)bandwidth;
  (void)flags;
  if (unplugged()) return UVC_ERROR_NO_DEVICE;
  if (streamRun_.load()) return UVC_ERROR_BUSY;
  if (streamThread_.joinable()) streamThread_.join();
  streamCb_ = cb;
  streamUser_ = user;
  streamRun_ = true;
  streamThread_ = std::thread(&VirtualCamera::streamLoop, this, devh);
  return 0;
}

void VirtualCamera::stopStreaming(uvc_device_handle* devh) {
  (void)devh;
  streamRun_ = false;
  // A thread cannot join itself, so a stop from inside the callback only clears the flag; the next
  // start, or the destructor, does the join.
  if (streamThread_.joinable() && streamThread_.get_id() != std::this_thread::get_id()) streamThread_.join();
}

bool VirtualCamera::hasUsbHandle(uvc_device_handle* devh) {
  std::lock_guard<std::mutex> lock(mutex_);
  return devh != nullptr && !noUsbHandle_;
}

int VirtualCamera::controlTransfer(uvc_device_handle* devh, uint8_t bmRequestType, uint8_t bRequest,
                                   uint16_t wValue, uint16_t wIndex, unsigned char* data, uint16_t wLength,
                                   unsigned int timeoutMs) {
  (void)devh;
  (void)timeoutMs;
  if (unplugged()) return kUsbErrorNoDevice;
  // The request as the USB device takes it: a class request to extension
  // unit 4 on video-control interface 0 (wIndex 0x0400), anything else stalls.
  const int r = model_.usbControlTransfer(bmRequestType, bRequest, wValue, wIndex, data, wLength);
  return r < 0 ? usbErrorFromErrno(r) : r;
}

int VirtualCamera::getActiveConfig(uvc_device_handle* devh, UsbConfigInfo* out) {
  (void)devh;
  out->interfaces.clear();
  UsbInterfaceInfo control;
  control.altsettings.push_back({0, 0, 0x0E, {{0x81, 0x03}}});  // video control, status interrupt IN
  out->interfaces.push_back(control);
  UsbInterfaceInfo streaming;
  // Setting 0 has no endpoint, so the video endpoint exists only in setting 1.
  streaming.altsettings.push_back({1, 0, 0x0E, {}});
  streaming.altsettings.push_back({1, 1, 0x0E, {{0x82, 0x05}}});  // isochronous IN
  out->interfaces.push_back(streaming);
  if (options_.usbHidInterface) {
    UsbInterfaceInfo hid;
    hid.altsettings.push_back({kHidInterface, 0, 0x03, {{kHidEndpointIn, 0x03}, {kHidEndpointOut, 0x03}}});
    out->interfaces.push_back(hid);
  }
  return 0;
}

int VirtualCamera::kernelDriverActive(uvc_device_handle* devh, int iface) {
  (void)devh;
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the HID interface ever reports a driver, and only until it has been detached.
  return iface == kHidInterface && !detached_ ? 1 : 0;
}

int VirtualCamera::detachKernelDriver(uvc_device_handle* devh, int iface) {
  (void)devh;
  std::lock_guard<std::mutex> lock(mutex_);
  if (detachFault_ != 0) return detachFault_;
  if (iface != kHidInterface) return kUsbErrorNotFound;
  detached_ = true;
  return 0;
}

int VirtualCamera::claimInterface(uvc_device_handle* devh, int iface) {
  (void)devh;
  std::lock_guard<std::mutex> lock(mutex_);
  if (claimFault_ != 0) return claimFault_;
  // Kept as a set, so claiming twice counts once and a single release undoes it.
  claimed_.insert(iface);
  return 0;
}

int VirtualCamera::releaseInterface(uvc_device_handle* devh, int iface) {
  (void)devh;
  std::lock_guard<std::mutex> lock(mutex_);
  if (claimed_.erase(iface) == 0) return kUsbErrorNotFound;
  return 0;
}

int VirtualCamera::interruptTransfer(uvc_device_handle* devh, unsigned char endpoint, unsigned char* data,
                                     int length, int* transferred, unsigned int timeoutMs) {
  (void)devh;
  (void)timeoutMs;
  if (transferred != nullptr) *transferred = 0;
  if (unplugged()) return kUsbErrorNoDevice;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (claimed_.count(kHidInterface) == 0) return kUsbErrorIo;
  }
  if (endpoint == kHidEndpointOut) {
    const int r = model_.hidWrite(data, static_cast<size_t>(length));
    if (r < 0) return usbErrorFromErrno(r);
    if (transferred != nullptr) *transferred = r;
    return 0;
  }
  if (endpoint == kHidEndpointIn) {
    const int r = waitHidReport(data, static_cast<size_t>(length));
    if (r < 0) return usbErrorFromErrno(r);
    if (r == 0) return kUsbErrorTimeout;  // bounded stand-in for a transfer without timeout
    if (transferred != nullptr) *transferred = r;
    return 0;
  }
  return kUsbErrorPipe;
}

}  // namespace tarnel::virt
