// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The camera as a USB device (UVC 1.1 video control and streaming, HID) over the device model.
#include "usbip/CameraUsbDevice.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace tarnel::usbip {
namespace {

using Bytes = std::vector<uint8_t>;

// Answers USB requests from the device model. The constructor builds the descriptors and the probe
// block from the options; control() sorts requests into standard and class ones, and transferIn
// serves video payloads or HID reports. Commands through the extension unit or HID reach the model
// first and notify the observer afterwards. A frame is cut into payloads over several calls, so
// its state is guarded by streamMutex_ and dropped by resetStream; disconnected() sets gone_ and
// wakes the waits on streamCv_.
void le16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void le32(Bytes& b, uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Standard and class request codes (USB 2.0 chapter 9, UVC 1.1, HID 1.11).
constexpr uint8_t kGetStatus = 0, kClearFeature = 1, kSetFeature = 3, kGetDescriptor = 6,
                  kGetConfiguration = 8, kSetConfiguration = 9, kGetInterface = 10, kSetInterface = 11;
constexpr uint8_t kUvcSetCur = 0x01, kUvcGetCur = 0x81, kUvcGetLen = 0x85, kUvcGetInfo = 0x86;
constexpr uint8_t kHidGetReport = 0x01, kHidSetReport = 0x09, kHidSetIdle = 0x0A, kHidGetIdle = 0x02;
constexpr uint8_t kVsProbe = 1, kVsCommit = 2;
constexpr uint8_t kVcInterface = 0, kVsInterface = 1, kHidInterfaceNumber = 2;
constexpr uint32_t kFrameInterval = 333333;  // 100 ns units: 30 frames per second announced

// Extension unit 4: any GUID of our own; the kernel maps no controls of its own onto it.
constexpr uint8_t kExtensionGuid[16] = {0x54, 0x61, 0x72, 0x6E, 0x65, 0x6C, 0x2D, 0x54,
                                        0x6F, 0x46, 0x2D, 0x58, 0x55, 0x30, 0x30, 0x34};

// Each byte becomes one 16-bit unit, which suits ASCII text. The length byte includes the 2-byte
// header: "Tarnel" gives 2 + 2 * 6 = 14, and 126 characters are the most it can describe.
Bytes utf16String(const std::string& s) {
  Bytes b{uint8_t(2 + 2 * s.size()), 0x03};
  for (char c : s) le16(b, uint8_t(c));
  return b;
}

}  // namespace

CameraUsbDevice::CameraUsbDevice(virt::DeviceModel& model, CameraUsbOptions options)
    : model_(model), options_(std::move(options)) {
  // Both calls read options_, and the descriptors are not rebuilt later, so the options have to be
  // final here.
  buildDescriptors();
  fillProbe();
}

// Inner descriptors are assembled before the headers around them, because those headers carry
// total lengths. Entity numbers link the parts: terminal 1 feeds extension unit 4, which feeds
// output terminal 3.
void CameraUsbDevice::buildDescriptors() {
  device_ = {18, 0x01};
  le16(device_, 0x0200);  // bcdUSB
  // Miscellaneous class with interface association (the video function spans two interfaces).
  device_.insert(device_.end(), {0xEF, 0x02, 0x01, 64});
  le16(device_, options_.vendorId);
  le16(device_, options_.productId);
  le16(device_, 0x0100);  // bcdDevice
  device_.insert(device_.end(), {1, 2, 3, 1});

  hidReport_ = {0x06, 0x00, 0xFF,                                      // usage page: vendor defined
                0x09, 0x01, 0xA1, 0x01,                                // usage 1, application collection
                0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40,  // 64 bytes of 0..255
                0x09, 0x01, 0x81, 0x02,                                // input report
                0x09, 0x01, 0x91, 0x02,                                // output report
                0xC0};

  // Video control class-specific part: header, camera terminal, extension unit, output terminal.
  Bytes vc;
  Bytes it = {18, 0x24, 0x02, 1};
  le16(it, 0x0201);  // camera sensor
  it.insert(it.end(), {0, 0});
  le16(it, 0);
  le16(it, 0);
  le16(it, 0);
  it.insert(it.end(), {3, 0, 0, 0});  // no camera controls
  Bytes xu = {0, 0x24, 0x06, 4};
  xu.insert(xu.end(), kExtensionGuid, kExtensionGuid + 16);
  xu.insert(xu.end(), {64, 1, 1, 8});              // 64 controls, one input pin (terminal 1)
  for (int i = 0; i < 8; ++i) xu.push_back(0xFF);  // selectors 1..64
  xu.push_back(0);
  xu[0] = uint8_t(xu.size());
  Bytes ot = {9, 0x24, 0x03, 3};
  le16(ot, 0x0101);  // USB streaming
  ot.insert(ot.end(), {0, 4, 0});
  // 13 is the length of the header itself, so the total is 13 + 18 + 33 + 9 = 73.
  const size_t vcTotal = 13 + it.size() + xu.size() + ot.size();
  vc = {13, 0x24, 0x01};
  le16(vc, 0x0110);
  le16(vc, uint32_t(vcTotal));
  le32(vc, 48000000);
  vc.insert(vc.end(), {1, kVsInterface});
  vc.insert(vc.end(), it.begin(), it.end());
  vc.insert(vc.end(), xu.begin(), xu.end());
  vc.insert(vc.end(), ot.begin(), ot.end());

  // Video streaming class-specific part: input header, MJPEG format, one frame.
  Bytes fmt = {11, 0x24, 0x06, 1, 1, 0x01, 1, 0, 0, 0, 0};
  Bytes frame = {30, 0x24, 0x07, 1, 0};
  le16(frame, 1920);
  le16(frame, 1080);
  // Bits per second at 16 bits a pixel and 30 frames: 995,328,000, which fits 32 unsigned bits.
  le32(frame, 1920u * 1080u * 16u * 30u);
  le32(frame, 1920u * 1080u * 16u * 30u);
  le32(frame, kMaxFrameBytes);
  le32(frame, kFrameInterval);
  frame.push_back(1);
  le32(frame, kFrameInterval);
  const size_t vsTotal = 14 + fmt.size() + frame.size();
  Bytes vs = {14, 0x24, 0x01, 1};
  le16(vs, uint32_t(vsTotal));
  vs.insert(vs.end(), {kStreamEndpoint, 0, 3, 0, 0, 0, 1, 0});
  vs.insert(vs.end(), fmt.begin(), fmt.end());
  vs.insert(vs.end(), frame.begin(), frame.end());

  Bytes body;
  auto add = [&](std::initializer_list<uint8_t> d) { body.insert(body.end(), d); };
  add({8, 0x0B, 0, 2, 0x0E, 0x03, 0x00, 2});                // interface association
  add({9, 0x04, kVcInterface, 0, 0, 0x0E, 0x01, 0x00, 2});  // video control
  body.insert(body.end(), vc.begin(), vc.end());
  if (options_.isochronous) {
    add({9, 0x04, kVsInterface, 0, 0, 0x0E, 0x02, 0x00, 0});  // video streaming, no bandwidth
    body.insert(body.end(), vs.begin(), vs.end());
    // Settings 1, 2 and 3 give 0x0400, 0x0C00 and 0x1400: one, two or three 1024-byte transactions
    // per microframe. standardRequest accepts settings up to 3, so the two limits must change
    // together.
    for (uint8_t alt = 1; alt <= 3; ++alt) {
      // wMaxPacketSize: 1024 bytes, bits 11-12 the additional transactions per microframe.
      const uint16_t packet = uint16_t(1024 | ((alt - 1) << 11));
      add({9, 0x04, kVsInterface, alt, 1, 0x0E, 0x02, 0x00, 0});
      add({7, 0x05, kStreamEndpoint, 0x05, uint8_t(packet), uint8_t(packet >> 8), 1});  // isochronous, async
    }
  } else {
    add({9, 0x04, kVsInterface, 0, 1, 0x0E, 0x02, 0x00, 0});  // video streaming
    body.insert(body.end(), vs.begin(), vs.end());
    add({7, 0x05, kStreamEndpoint, 0x02, 0x00, 0x02, 0});  // bulk IN, 512 bytes
  }
  uint8_t interfaces = 2;
  if (options_.hidInterface) {
    add({9, 0x04, kHidInterfaceNumber, 0, 2, 0x03, 0x00, 0x00, 0});  // HID, no boot protocol
    add({9, 0x21, 0x11, 0x01, 0x00, 1, 0x22, uint8_t(hidReport_.size()), 0});
    add({7, 0x05, kHidIn, 0x03, 64, 0, 4});   // interrupt IN, 64 bytes, 1 ms
    add({7, 0x05, kHidOut, 0x03, 64, 0, 4});  // interrupt OUT
    interfaces = 3;
  }
  config_ = {9, 0x02};
  // With bulk video and no HID the body is 8 + 9 + 73 + 9 + 55 + 7 = 161 bytes, so the total is
  // 170. A host can read the first 9 bytes for this length, then ask again for all of it.
  le16(config_, uint32_t(9 + body.size()));
  config_.insert(config_.end(), {interfaces, 1, 0, 0x80, 250});
  config_.insert(config_.end(), body.begin(), body.end());
}

// Holds the one setting on offer, which probe and commit queries return. Zeroing first leaves the
// fields not set below at 0.
void CameraUsbDevice::fillProbe() {
  std::memset(probe_, 0, sizeof probe_);
  probe_[0] = 1;  // bmHint: frame interval fixed
  probe_[2] = 1;  // format
  probe_[3] = 1;  // frame
  putLe32(probe_ + 4, kFrameInterval);
  putLe32(probe_ + 18, kMaxFrameBytes);
  putLe32(probe_ + 22, options_.isochronous ? kIsoPayload : kMaxPayload);
  putLe32(probe_ + 26, 48000000);
  probe_[30] = 0x03;  // frame id and end of frame bits in use
}

int CameraUsbDevice::control(const UsbSetup& setup, uint8_t* data) {
  // Bits 5 and 6 hold the request type: 0xA1 & 0x60 = 0x20 is a class request. Vendor requests are
  // refused.
  switch (setup.bmRequestType & 0x60) {
    case 0x00:
      return standardRequest(setup, data);
    case 0x20:
      return classRequest(setup, data);
    default:
      return -EPIPE;
  }
}

int CameraUsbDevice::standardRequest(const UsbSetup& s, uint8_t* data) {
  const uint8_t recipient = s.bmRequestType & 0x1F;
  auto answer = [&](const Bytes& b) {
    size_t n = std::min<size_t>(b.size(), s.wLength);
    std::memcpy(data, b.data(), n);
    return int(n);
  };
  switch (s.bRequest) {
    case kGetDescriptor: {
      const uint8_t type = uint8_t(s.wValue >> 8), index = uint8_t(s.wValue);
      if (recipient == 1 && type == 0x22) {  // HID report descriptor of interface 2
        if (!options_.hidInterface || (s.wIndex & 0xFF) != kHidInterfaceNumber) return -EPIPE;
        return answer(hidReport_);
      }
      if (type == 1) return answer(device_);
      if (type == 2 && index == 0) return answer(config_);
      if (type == 3) {
        if (index == 0) return answer({4, 0x03, 0x09, 0x04});
        if (index == 1) return answer(utf16String("Tarnel"));
        if (index == 2) return answer(utf16String("Tarnel ToF Camera"));
        if (index == 3) return answer(utf16String(options_.serial));
      }
      return -EPIPE;  // no device qualifier: the device runs at high speed only
    }
    case kSetConfiguration:
      configuration_ = uint8_t(s.wValue);
      resetStream();
      return 0;
    case kGetConfiguration:
      return answer({configuration_});
    case kGetStatus:
      return answer({0, 0});
    case kSetInterface:
      if ((s.wIndex & 0xFF) == kVsInterface) {
        if (s.wValue > (options_.isochronous ? 3 : 0)) return -EPIPE;
        streamAlt_ = uint8_t(s.wValue);
        resetStream();
      }
      return 0;
    case kGetInterface:
      return answer({(s.wIndex & 0xFF) == kVsInterface ? streamAlt_ : uint8_t(0)});
    case kClearFeature:
      // ENDPOINT_HALT on the stream endpoint ends a bulk stream: the next frame starts afresh.
      if (recipient == 2 && (s.wIndex & 0xFF) == kStreamEndpoint) resetStream();
      return 0;
    case kSetFeature:
      return 0;
    default:
      return -EPIPE;
  }
}

int CameraUsbDevice::classRequest(const UsbSetup& s, uint8_t* data) {
  if ((s.bmRequestType & 0x1F) != 1) return -EPIPE;  // interface requests only
  // wIndex has the interface in its low byte and the entity in its high byte: 0x0400 is unit 4 on
  // interface 0.
  const uint8_t iface = uint8_t(s.wIndex);
  if (iface == kVcInterface) {
    const uint8_t entity = uint8_t(s.wIndex >> 8);
    if (entity != 4) return -EPIPE;
    int r = model_.usbControlTransfer(s.bmRequestType, s.bRequest, s.wValue, s.wIndex, data, s.wLength);
    // With faultSelector set, one byte of that control's GET_CUR answer is inverted while the
    // returned length stays the same, so the host sees altered data in a successful transfer. The
    // length test requires the answer to reach that byte.
    if (r > options_.faultOffset && s.bRequest == kUvcGetCur && options_.faultSelector != 0 &&
        (s.wValue >> 8) == options_.faultSelector)
      data[options_.faultOffset] = uint8_t(~data[options_.faultOffset]);
    // Comes after the model has handled the request, and also when it failed. Length and info
    // queries do not notify.
    if (s.bRequest == kUvcSetCur || s.bRequest == kUvcGetCur) notifyCommand();
    return r;
  }
  if (iface == kVsInterface) return streamingRequest(s, data);
  if (iface == kHidInterfaceNumber && options_.hidInterface) {
    switch (s.bRequest) {
      case kHidSetIdle:
        return 0;
      case kHidGetIdle:
        data[0] = 0;
        return std::min<int>(1, s.wLength);
      case kHidSetReport: {  // an output report sent over the default pipe
        int r = model_.hidWrite(data, s.wLength);
        notifyCommand();
        return r < 0 ? r : s.wLength;
      }
      case kHidGetReport:
        return -EPIPE;
      default:
        return -EPIPE;
    }
  }
  return -EPIPE;
}

int CameraUsbDevice::streamingRequest(const UsbSetup& s, uint8_t* data) {
  const uint8_t selector = uint8_t(s.wValue >> 8);
  if (selector != kVsProbe && selector != kVsCommit) return -EPIPE;
  // Held for the whole request, so a commit cannot change the frame position while streamPayload
  // is copying from it.
  std::lock_guard<std::mutex> lock(streamMutex_);
  switch (s.bRequest) {
    case kUvcSetCur: {
      // Take what the host proposes where this device has a choice, keep its own sizes.
      if (s.wLength >= 8) std::memcpy(probe_, data, std::min<size_t>(s.wLength, 2));
      fillProbe();
      if (selector == kVsCommit) {
        // Reset by hand: resetStream would lock streamMutex_ again, which this thread already
        // holds.
        frameActive_ = false;
        frameOffset_ = 0;
      }
      return s.wLength;
    }
    case kUvcGetLen:
      if (s.wLength < 2) return -EPIPE;
      data[0] = sizeof probe_;
      data[1] = 0;
      return 2;
    case kUvcGetInfo:
      if (s.wLength < 1) return -EPIPE;
      data[0] = 0x03;
      return 1;
    default:
      if ((s.bRequest & 0x80) == 0) return -EPIPE;
      // GET_CUR, GET_MIN, GET_MAX, GET_RES, GET_DEF: one setting only.
      std::memcpy(data, probe_, std::min<size_t>(s.wLength, sizeof probe_));
      return std::min<int>(s.wLength, sizeof probe_);
  }
}

// Drops the rest of a half-sent frame, so the next payload starts a new one. Call it without
// streamMutex_ held.
void CameraUsbDevice::resetStream() {
  std::lock_guard<std::mutex> lock(streamMutex_);
  frameActive_ = false;
  frameOffset_ = 0;
}

int CameraUsbDevice::transferOut(uint8_t endpoint, const uint8_t* data, size_t length) {
  if (endpoint != kHidOut || !options_.hidInterface) return -EPIPE;
  int r = model_.hidWrite(data, length);
  notifyCommand();
  return r < 0 ? r : int(length);
}

int CameraUsbDevice::transferIn(uint8_t endpoint, uint8_t* data, size_t length,
                                std::chrono::milliseconds wait) {
  if (endpoint == kStreamEndpoint) return streamPayload(data, length, wait);
  if (endpoint == kHidIn && options_.hidInterface) return hidIn(data, length, wait);
  return -EPIPE;
}

int CameraUsbDevice::hidIn(uint8_t* data, size_t length, std::chrono::milliseconds wait) {
  uint8_t report[64];
  const auto until = std::chrono::steady_clock::now() + wait;
  // Polls the model every 2 ms, and at least once even with a wait of zero. A report longer than
  // length is cut and its tail dropped.
  do {
    int r = model_.hidRead(report, sizeof report);
    if (r > 0) {
      size_t n = std::min<size_t>(size_t(r), length);
      std::memcpy(data, report, n);
      return int(n);
    }
    if (gone_.load()) return -ESHUTDOWN;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < until);
  return -EAGAIN;
}

// Each call yields one payload: a 2-byte header and the next piece of the frame, after fetching a
// new frame when none is active. With 1022 bytes of room, a 2500-byte frame goes out as 1022, 1022
// and 456 bytes.
int CameraUsbDevice::streamPayload(uint8_t* data, size_t length, std::chrono::milliseconds wait) {
  // Fewer than 3 bytes leave no room for picture data after the header, so the frame would not
  // advance.
  if (length < 3) return -EOVERFLOW;
  std::unique_lock<std::mutex> lock(streamMutex_);
  if (!frameActive_) {
    if (options_.frameLimit != 0 && framesSent_.load() >= options_.frameLimit) {
      // Released before sleeping so that disconnected() and waitFrameLimit can take the mutex
      // meanwhile.
      lock.unlock();
      std::this_thread::sleep_for(wait);
      return -EAGAIN;
    }
    auto now = std::chrono::steady_clock::now();
    if (now < nextFrame_) {
      // The frame is due later than this call may wait: return -EAGAIN on time and leave the
      // schedule alone. Otherwise the rest of the gap is waited out below.
      if (nextFrame_ - now > wait) {
        streamCv_.wait_for(lock, wait, [&] { return gone_.load(); });
        return -EAGAIN;
      }
      streamCv_.wait_until(lock, nextFrame_, [&] { return gone_.load(); });
    }
    if (gone_.load()) return -ESHUTDOWN;
    // Adding the period to the due time keeps the rate from drifting; taking the present time when
    // that is later avoids a burst after a stall. With a 33 ms period and a frame due at 100, a
    // call at 102 sets 133 and a call at 200 sets 200.
    nextFrame_ = std::max(nextFrame_ + options_.framePeriod, std::chrono::steady_clock::now());
    lock.unlock();
    std::vector<uint8_t> next;  // renders (or copies a recorded frame): not under the lock
    if (!options_.frameSource)
      next = model_.nextCompositeFrame();
    else if (!options_.frameSource(&next))
      next.clear();
    lock.lock();
    if (next.empty()) return -EAGAIN;  // boot mode, or no recorded frame due: nothing to send
    frame_ = std::move(next);
    frameOffset_ = 0;
    frameActive_ = true;
    // Flips once per frame, so the host can tell a new frame even if the end-of-frame payload was
    // lost. An empty fetch has returned before this and leaves it unchanged.
    fid_ ^= 1;
  }
  const size_t room = std::min<size_t>(length, kMaxPayload) - 2;
  const size_t n = std::min(room, frame_.size() - frameOffset_);
  const bool last = frameOffset_ + n == frame_.size();
  data[0] = 2;                                         // header length
  // With fid_ at 1, a middle payload carries 0x81 and the last one 0x83.
  data[1] = uint8_t(0x80 | fid_ | (last ? 0x02 : 0));  // end of header, frame id, end of frame
  std::memcpy(data + 2, frame_.data() + frameOffset_, n);
  frameOffset_ += n;
  if (last) {
    frameActive_ = false;
    // Counted under the lock, so waitFrameLimit cannot check the count and then miss this wake-up.
    framesSent_.fetch_add(1);
    streamCv_.notify_all();
  }
  return int(n + 2);
}

void CameraUsbDevice::disconnected() {
  gone_.store(true);
  // A waiter holds the mutex from its check of gone_ until it sleeps. Taking the mutex after
  // setting the flag means the waiter either sees the flag or gets the notify.
  std::lock_guard<std::mutex> lock(streamMutex_);
  streamCv_.notify_all();
}

// Takes no lock, since waitFrameLimit calls it while holding streamMutex_. A limit of 0 means
// unlimited.
bool CameraUsbDevice::frameLimitReached() const {
  return options_.frameLimit != 0 && framesSent_.load() >= options_.frameLimit;
}

bool CameraUsbDevice::waitFrameLimit(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(streamMutex_);
  // The wait also ends on disconnect, so the limit is checked once more: true means it was
  // reached, false a timeout or a device gone before that.
  return streamCv_.wait_for(lock, timeout, [&] { return frameLimitReached() || gone_.load(); }) &&
         frameLimitReached();
}

void CameraUsbDevice::notifyCommand() {
  if (observer_) observer_();
}

}  // namespace tarnel::usbip
