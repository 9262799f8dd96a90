// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Opening and starting a camera for the tools.
#include "CameraSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "protocol/CameraParameters.h"

namespace tarnel::tools {

namespace {

constexpr int kVendorId = TARNEL_CAMERA_VENDOR_ID;

std::string infoText(const char* kept) {
  if (kept == nullptr) return {};
  return std::string(kept, strnlen(kept, UVCPreview::kInfoBytes));
}

virt::MeasuringRangeRecord rangeRecord(const MeasuringRange& r) {
  virt::MeasuringRangeRecord out;
  out.mode = r.mode;
  for (size_t i = 0; i < 3; ++i) {
    out.depthMax[i] = r.depthMax[i];
    out.rangeMax[i] = r.rangeMax[i];
    out.rangeMin[i] = r.rangeMin[i];
  }
  return out;
}

template <size_t N>
void copyArray(const double (&src)[N], std::array<double, N>* dst) {
  for (size_t i = 0; i < N; ++i) (*dst)[i] = src[i];
}

}  // namespace

CameraSession::~CameraSession() {
  stop();
  if (connected_) camera_.release();
  if (usbFd_ >= 0) ::close(usbFd_);
}

virt::VirtualCamera* CameraSession::virtualCamera() {
  if (virtual_) return &virtual_->camera();
  if (playback_) return &playback_->camera();
  return nullptr;
}

bool CameraSession::parseUsbPath(const std::string& path, int* busnum, int* devaddr) {
  unsigned bus = 0, dev = 0;
  char tail = 0;
  if (std::sscanf(path.c_str(), "/dev/bus/usb/%u/%u%c", &bus, &dev, &tail) != 2) return false;
  if (bus == 0 || bus > 255 || dev == 0 || dev > 127) return false;
  *busnum = static_cast<int>(bus);
  *devaddr = static_cast<int>(dev);
  return true;
}

bool CameraSession::open(const SessionOptions& options, std::string* error) {
  auto fail = [error](const std::string& m) {
    if (error) *error = m;
    return false;
  };
  options_ = options;
  const std::string& d = options.device;
  int busnum = 1, devaddr = 2;
  std::string usbfs = "/dev/bus/usb/001/002";
  int fd = 0;

  if (!options.playFile.empty()) {
    auto rec = std::make_shared<virt::Recording>();
    std::string why;
    virt::FrameSelection selection;
    selection.from = options.playFrom;
    selection.to = options.playTo;
    selection.every = std::max<uint64_t>(1, options.playEvery);
    uint64_t total = 0;
    if (!virt::Recording::loadSelected(options.playFile, selection, rec.get(), &playedNumbers_, &total, &usedIndex_,
                                       &why)) {
      if (rec->frames.empty()) return fail(why);
      std::fprintf(stderr, "warning: %s; playing the %zu whole frames before it\n", why.c_str(), rec->frames.size());
    }
    recordedTotal_ = total;
    if (total == 0) return fail(options.playFile + " holds no frames");
    if (rec->frames.empty()) {
      return fail(options.playFile + " has frames 0 to " + std::to_string(total - 1) + ", none of them chosen");
    }
    usbMode_ = rec->header.settings.usbMode == 1;
    virt::VirtualCameraOptions vo;
    vo.framePeriod = options.framePeriod;
    if (usbMode_) {
      vo.videoNode = false;
      vo.hidrawNode = false;
    }
    playback_ = std::make_unique<virt::PlaybackCamera>(rec, vo, options.loop);
    description_ = "recording " + options.playFile + " (" + std::to_string(rec->frames.size()) + " frames, " +
                   (usbMode_ ? "USB" : "V4L2") + " mode)";
  } else if (d == "virtual" || d == "virtual-usb") {
    usbMode_ = d == "virtual-usb";
    virt::VirtualCameraOptions vo;
    vo.framePeriod = options.framePeriod;
    if (usbMode_) {
      vo.videoNode = false;  // no V4L2 node: the camera is opened over USB
      vo.hidrawNode = false;
    }
    virtual_ = std::make_unique<virt::ScopedVirtualCamera>(vo);
    virtual_->model().setMotionEnabled(options.motion);
    if (options.unplugAfterFrames != 0) virtual_->camera().unplugAfter(options.unplugAfterFrames);
    description_ = std::string("virtual camera (") + (usbMode_ ? "USB" : "V4L2") + " mode)";
  } else if (d == "v4l2" || d.rfind("/dev/video", 0) == 0) {
    if (d != "v4l2" && ::access(d.c_str(), F_OK) != 0) return fail(d + ": " + std::strerror(errno));
    description_ = "camera over V4L2";
  } else if (parseUsbPath(d, &busnum, &devaddr)) {
    usbMode_ = true;
    usbfs = d;
    usbPath_ = d;
    description_ = "camera over USB at " + d;
  } else {
    return fail("unknown device '" + d + "' (virtual, virtual-usb, v4l2, /dev/videoN or /dev/bus/usb/BBB/DDD)");
  }

  if (options.unplugAfterFrames != 0 && !virtual_) return fail("only the virtual camera can be unplugged on request");
  if (usbMode_) {
    // Stands in for the descriptor an application gets from its USB manager.
    usbFd_ = ::open(isVirtual() ? "/dev/null" : usbfs.c_str(), O_RDWR | O_CLOEXEC);
    if (usbFd_ < 0) return fail("cannot open " + usbfs + ": " + std::strerror(errno));
    fd = usbFd_;
  }
  // A named node is that node; a USB path is USB mode even when the camera has a node.
  const bool namedNode = d.rfind("/dev/video", 0) == 0 && options.playFile.empty();
  const int r = namedNode  ? camera_.connectVideoNode(d)
                : usbMode_ ? camera_.connectUsb(kVendorId, kCameraProductId, fd, busnum, devaddr, usbfs.c_str())
                           : camera_.connect(kVendorId, kCameraProductId, fd, busnum, devaddr, usbfs.c_str());
  if (r != 0 || camera_.getPreviewObj() == nullptr) {
    if (namedNode) return fail("cannot use " + d + " as the camera: " + camera_.nodeFailure());
    return fail("cannot connect to the " + description_ + " (" + std::to_string(r) +
                (usbMode_ ? ")" : "): no V4L2 node of the camera found"));
  }
  connected_ = true;
  return true;
}

bool CameraSession::start(std::string* error) {
  UVCPreview* e = engine();
  if (e == nullptr) {
    if (error) *error = "not connected";
    return false;
  }
  StreamSettings s = options_.settings;
  if (playback_) {
    // The pipeline treats the frames as it did while they were recorded.
    const virt::RecordingSettings& rs = playback_->recording().header.settings;
    s.workMode = rs.workMode;
    s.depthRange = rs.depthRange;
    s.rgbResolution = rs.rgbResolution;
    s.mirror = rs.imageMirror;
    s.depthToRgb = rs.mapDepthToRgb != 0;
    s.rgbToDepth = rs.mapRgbToDepth != 0;
    s.rgbToIr = rs.mapRgbToIr != 0;
  }
  if (s.depthRange) camera_.setDepthRange(*s.depthRange);
  if (s.rgbResolution) camera_.setRgbResolution(*s.rgbResolution);
  if (s.workMode && *s.workMode != e->settings().workMode()) camera_.setWorkMode(*s.workMode);
  if (s.mirror) camera_.setImageMirror(*s.mirror);
  if (s.depthToRgb) camera_.setMapperEnabledDepthToRGB(*s.depthToRgb);
  if (s.rgbToDepth) camera_.setMapperEnabledRGBToDepth(*s.rgbToDepth);
  if (s.rgbToIr) camera_.setMapperEnabledRGBToIR(*s.rgbToIr);

  int r = camera_.setPreviewSize(1920, 1080, 1, 30, 0, 1.0f);
  if (r != 0 && !(usbMode_ && r == -99)) {  // -99 over USB: the size was requested already
    if (error) *error = "setPreviewSize failed (" + std::to_string(r) + ")";
    return false;
  }
  r = camera_.startPreview();
  if (r != 0) {
    if (error) *error = "startPreview failed (" + std::to_string(r) + ")";
    return false;
  }
  started_ = true;
  lastFrameCount_ = e->frameCounter.load();
  lastFrameAt_ = std::chrono::steady_clock::now();
  // Preparation sets the colour resolution the work mode implies (640x360 in
  // mode 1): another one is sent now that the stream runs.
  if (s.rgbResolution && *s.rgbResolution != e->settings().rgbResolution()) {
    if (camera_.setRgbResolution(*s.rgbResolution) != 0) {
      if (error) *error = "the camera refused colour resolution " + std::to_string(*s.rgbResolution);
      return false;
    }
  }
  return true;
}

void CameraSession::stop() {
  if (!started_) return;
  camera_.setFrameListener(nullptr);
  camera_.setCompositeFrameListener(nullptr);
  camera_.stopPreview();
  started_ = false;
}

long CameraSession::recordedFrameNumber(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= playedNumbers_.size()) return -1;
  return static_cast<long>(playedNumbers_[static_cast<size_t>(index)]);
}

std::chrono::milliseconds CameraSession::lossTimeout() const {
  // A real camera sends 30 frames a second; the virtual one at its set pace.
  const auto paced = options_.framePeriod * 5;
  return std::max(std::chrono::milliseconds(2500), virtual_ ? paced : std::chrono::milliseconds(0));
}

bool CameraSession::cameraLost(std::string* message) {
  UVCPreview* e = engine();
  if (e == nullptr || !started_ || playback_) return false;
  const uint32_t n = e->frameCounter.load();
  const auto now = std::chrono::steady_clock::now();
  if (n != lastFrameCount_) {
    lastFrameCount_ = n;
    lastFrameAt_ = now;
    return false;
  }
  if (n == 0 || now - lastFrameAt_ < lossTimeout()) return false;
  if (message) {
    char text[200];
    std::snprintf(text, sizeof text, "the camera was lost: no frame from it for %.1f s, after %u frames",
                  std::chrono::duration<double>(now - lastFrameAt_).count(), n);
    *message = text;
    if (!usbPath_.empty() && ::access(usbPath_.c_str(), F_OK) != 0) {
      *message += " (" + usbPath_ + " is gone: the camera left the bus)";
    } else if (virtual_ && virtual_->camera().unplugged()) {
      *message += " (the virtual camera was unplugged)";
    } else {
      *message += " (unplugged, or it stopped working)";
    }
  }
  return true;
}

virt::RecordingHeader CameraSession::snapshot() {
  virt::RecordingHeader h;
  UVCPreview* e = engine();
  if (e == nullptr) return h;
  h.info.pcba = infoText(e->deviceInfo().pcba());
  h.info.serialNumber = infoText(e->deviceInfo().serialNumber());
  h.info.firmwareVersion = infoText(e->deviceInfo().firmwareVersion());
  h.info.hardwareVersion = infoText(e->deviceInfo().hardwareVersion());
  h.info.flashType = infoText(e->deviceInfo().flashType());
  h.ranges = {rangeRecord(e->calibrationReader().measuringRange(0)), rangeRecord(e->calibrationReader().measuringRange(1)), rangeRecord(e->calibrationReader().measuringRange(2))};
  for (size_t i = 0; i < h.pulseCounts.size(); ++i) h.pulseCounts[i] = e->settings().pulseCountEntry(i);
  virt::Calibration& c = h.calibration;
  const CameraCalibration& kept = e->calibrationReader().calibration();
  copyArray(kept.depthIntrinsic, &c.depthIntrinsic);
  copyArray(kept.depthDistortion, &c.depthDistortion);
  copyArray(kept.rgbIntrinsic, &c.rgbIntrinsic);
  copyArray(kept.rgbDistortion, &c.rgbDistortion);
  copyArray(kept.rotation, &c.rotation);
  copyArray(kept.translation, &c.translation);
  copyArray(kept.essential, &c.essential);
  copyArray(kept.fundamental, &c.fundamental);
  virt::RecordingSettings& s = h.settings;
  s.workMode = static_cast<uint8_t>(e->settings().workMode());
  s.depthRange = e->settings().depthRange();
  s.rgbResolution = static_cast<uint8_t>(e->settings().rgbResolution());
  s.imageMirror = static_cast<uint8_t>(e->imageMirror.load());
  s.mapDepthToRgb = e->mapDepthToRgb.load() ? 1 : 0;
  s.mapRgbToDepth = e->mapRgbToDepth.load() ? 1 : 0;
  s.mapRgbToIr = e->mapRgbToIr.load() ? 1 : 0;
  s.usbMode = usbMode_ ? 1 : 0;
  s.previewWidth = 1920;
  s.previewHeight = 1080;
  return h;
}

bool CameraSession::depthOnColourGrid(const CollectedFrame& frame) {
  UVCPreview* e = engine();
  return e != nullptr && e->mapRgbToDepth.load() && e->mapRgbToIr.load() && frame.colour.present() &&
         frame.depth.width == frame.colour.width && frame.depth.height == frame.colour.height;
}

Intrinsics CameraSession::intrinsicsFor(const CollectedFrame& frame) {
  Intrinsics k;
  UVCPreview* e = engine();
  if (e == nullptr) return k;
  if (depthOnColourGrid(frame)) {
    RgbCameraParameters p{};
    camera_.getRgbCameraParameter(&p);
    k = {p.fx, p.fy, p.cx, p.cy};
  } else {
    CameraParameters p{};
    camera_.getDepthCameraParameter(&p);
    k = {p.fx, p.fy, p.cx, p.cy};
  }
  return k;
}

}  // namespace tarnel::tools
