// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Opening and starting a camera for the tools.
#include "CameraSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Log.h"
#include "protocol/CameraParameters.h"
#include "sdk/DeviceImpl.h"
#include "sdk/Discovery.h"
#include "tarnel/Error.hpp"
#include "tarnel/Log.hpp"

namespace tarnel::tools {

namespace {

constexpr int kVendorId = TARNEL_CAMERA_VENDOR_ID;
// Added to an error only when access to a node was refused, both on opening and on starting.
constexpr const char* kPermissionHint =
    "the udev rules 60-tarnel-camera.rules give the camera's nodes to the users of group plugdev and to the "
    "user at the seat (see \"Camera access\" in the README)";

// strnlen stops at kInfoBytes, so a field that fills its whole buffer without a terminating zero
// is still read within bounds. Null gives an empty string.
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

// N is deduced from source and destination together, so arrays of different lengths fail to
// compile instead of being cut or overrun.
template <size_t N>
void copyArray(const double (&src)[N], std::array<double, N>* dst) {
  for (size_t i = 0; i < N; ++i) (*dst)[i] = src[i];
}

}  // namespace

// The order matters. stop() still uses camera_, which for a real camera points into device_, so
// device_ goes last. The USB descriptor was handed to ownCamera_ and is closed only after that has
// been released.
CameraSession::~CameraSession() {
  stop();
  if (connected_) ownCamera_.release();
  if (usbFd_ >= 0) ::close(usbFd_);
  device_.reset();  // closes a real camera
}

// A real camera: the SDK chooses exactly the camera named, checks that this
// user may open each of its nodes (naming the node and the permission
// missing) and opens it over the transport the name implies.
bool CameraSession::openThroughSdk(const std::string& name, std::string* error) {
  // The SDK reports failure by exception while the tools expect false and a text, so the
  // conversion happens here. Only a refused permission gets the udev hint.
  try {
    // The tool chose where the engine's lines go (--verbose): the SDK keeps it.
    setDiagnosticsToStderr(logToStderr());
    device_ = Device::open(name);
  } catch (const Error& e) {
    if (error) {
      *error = e.what();
      if (e.code() == ErrorCode::PermissionDenied) *error += "\n" + std::string(kPermissionHint);
    }
    return false;
  }
  // Borrowed, not owned: the pointer is valid only as long as device_ lives.
  camera_ = &device_->impl().camera;
  const DeviceInfo& info = device_->info();
  usbMode_ = device_->transport() == Transport::Usb;
  if (usbMode_) {
    // Kept only in USB mode. cameraLost() looks for this node to tell whether the camera has left
    // the bus, and skips the check when the path is empty.
    usbPath_ = info.usbPath;
    description_ = "camera over USB at " + info.usbPath;
  } else {
    description_ = "camera over V4L2 at " + info.name;
    if (!info.usbPath.empty()) description_ += " (USB " + info.usbPath + ")";
  }
  return true;
}

// Null for a real camera, so callers must check before using it.
virt::VirtualCamera* CameraSession::virtualCamera() {
  if (virtual_) return &virtual_->camera();
  if (playback_) return &playback_->camera();
  return nullptr;
}

bool CameraSession::parseUsbPath(const std::string& path, int* busnum, int* devaddr) {
  return sdk::parseUsbPath(path, busnum, devaddr);
}

// A recording takes precedence over the device name, then come the two virtual names, and any
// other name goes to the SDK. The simulated cameras are created first and then connected through
// ownCamera_, as the nodes they provide must exist by then.
bool CameraSession::open(const SessionOptions& options, std::string* error) {
  auto fail = [error](const std::string& m) {
    if (error) *error = m;
    return false;
  };
  // Kept because start() reads the stream settings from it and lossTimeout() the frame period.
  options_ = options;
  const std::string& d = options.device;

  if (!options.playFile.empty()) {
    auto rec = std::make_shared<virt::Recording>();
    std::string why;
    virt::FrameSelection selection;
    selection.from = options.playFrom;
    selection.to = options.playTo;
    // A step of 0 is treated as 1, so every frame in the chosen span is taken.
    selection.every = std::max<uint64_t>(1, options.playEvery);
    uint64_t total = 0;
    if (!virt::Recording::loadSelected(options.playFile, selection, rec.get(), &playedNumbers_, &total,
                                       &usedIndex_, &why)) {
      // Loading can fail part way through a damaged file. Frames read before that point are still
      // played with a warning, and only a load that gave none is an error.
      if (rec->frames.empty()) return fail(why);
      std::fprintf(stderr, "warning: %s; playing the %zu whole frames before it\n", why.c_str(),
                   rec->frames.size());
    }
    recordedTotal_ = total;
    if (total == 0) return fail(options.playFile + " holds no frames");
    // Tells an empty selection from an empty file. Frames count from 0, so a file of 300 reports
    // frames 0 to 299.
    if (rec->frames.empty()) {
      return fail(options.playFile + " has frames 0 to " + std::to_string(total - 1) +
                  ", none of them chosen");
    }
    // The recording decides the transport, so playback goes through the same path as the stream
    // that was recorded.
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
  } else {
    // A real camera is opened entirely in there. connected_ stays false, so the destructor does
    // not release ownCamera_ for it.
    return openThroughSdk(d, error);
  }

  // Real cameras have returned above, so this turns down the request for a recording.
  if (options.unplugAfterFrames != 0 && !virtual_)
    return fail("only the virtual camera can be unplugged on request");
  if (usbMode_) {
    // Stands in for the descriptor an application gets from its USB manager.
    usbFd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (usbFd_ < 0) return fail(std::string("cannot open /dev/null: ") + std::strerror(errno));
  }
  const int r = usbMode_
                    ? ownCamera_.connectUsb(kVendorId, kCameraProductId, usbFd_, 1, 2, "/dev/bus/usb/001/002")
                    : ownCamera_.connectVideoNode("/dev/video0");
  // A zero result alone is not enough: start() and the other methods work on the preview engine,
  // so it has to exist as well.
  if (r != 0 || ownCamera_.getPreviewObj() == nullptr) {
    return fail("cannot connect to the " + description_ + " (" + std::to_string(r) + ")");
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
  // A copy, so that the values of a recording do not overwrite the options the tool gave.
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
  // These tests ask whether a value was given, not whether it is non-zero: resolution 0 or a
  // mapping switched off is still sent. Settings left out keep what the camera has.
  if (s.depthRange) camera_->setDepthRange(*s.depthRange);
  if (s.rgbResolution) camera_->setRgbResolution(*s.rgbResolution);
  if (s.workMode && *s.workMode != e->settings().workMode()) camera_->setWorkMode(*s.workMode);
  if (s.mirror) camera_->setImageMirror(*s.mirror);
  if (s.depthToRgb) camera_->setMapperEnabledDepthToRGB(*s.depthToRgb);
  if (s.rgbToDepth) camera_->setMapperEnabledRGBToDepth(*s.rgbToDepth);
  if (s.rgbToIr) camera_->setMapperEnabledRGBToIR(*s.rgbToIr);

  int r = camera_->setPreviewSize(1920, 1080, 1, 30, 0, 1.0f);
  // Over V4L2 the same -99 counts as a failure, as does any other non-zero result on either
  // transport.
  if (r != 0 && !(usbMode_ && r == -99)) {  // -99 over USB: the size was requested already
    if (error) *error = "setPreviewSize failed (" + std::to_string(r) + ")";
    return false;
  }
  r = camera_->startPreview();
  if (r != 0) {
    if (error) *error = startFailure(r);
    return false;
  }
  // Set as soon as the stream runs and before the last step that can fail, so stop() still ends
  // the stream when the resolution is refused below.
  started_ = true;
  // Starting point for cameraLost(), which measures silence from here until the counter first
  // changes.
  lastFrameCount_ = e->statusRecord().frameCounter.load();
  lastFrameAt_ = std::chrono::steady_clock::now();
  // Preparation sets the colour resolution the work mode implies (640x360 in
  // mode 1): another one is sent now that the stream runs.
  if (s.rgbResolution && *s.rgbResolution != e->settings().rgbResolution()) {
    if (camera_->setRgbResolution(*s.rgbResolution) != 0) {
      if (error) *error = "the camera refused colour resolution " + std::to_string(*s.rgbResolution);
      return false;
    }
  }
  return true;
}

// A positive result is read as an errno value and put into words, so EACCES becomes "Permission
// denied"; others are printed as numbers, such as "error -1". Only the two permission errors go on
// to look for the node concerned.
std::string CameraSession::startFailure(int result) const {
  std::string text = "the stream does not start on the " + description_ + ": " +
                     (result > 0 ? std::string(std::strerror(result)) : "error " + std::to_string(result));
  if (result != EACCES && result != EPERM) return text;
  // Opening the stream opens the command channel (the hidraw nodes in V4L2
  // mode): name the node this user may not open.
  std::vector<std::string> nodes;
  // Virtual and played cameras have no device_, so the list stays empty and the general text at
  // the end is used.
  if (device_) {
    for (const NodeAccess& a : device_->info().access) nodes.push_back(a.path);
    for (const std::string& h : device_->info().hidrawNodes) nodes.push_back(h);
  }
  for (const std::string& n : nodes) {
    // Access is checked again now, and the first node with a problem is named.
    const NodeAccess a = sdk::checkAccess(n);
    if (!a.problem.empty()) return text + " (" + a.problem + ")\n" + kPermissionHint;
  }
  return text + " (a node of the camera may not be opened by this user)\n" + kPermissionHint;
}

// May be called repeatedly or without a start. The listeners are detached before the preview
// stops, so none is registered while the stream winds down.
void CameraSession::stop() {
  if (!started_) return;
  camera_->setFrameListener(nullptr);
  camera_->setCompositeFrameListener(nullptr);
  camera_->stopPreview();
  started_ = false;
}

// Maps a position in the playback to the frame's number in the file: if frames 10, 15 and 20 were
// chosen, index 2 gives 20. Without a recording the list is empty and the result is -1.
long CameraSession::recordedFrameNumber(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= playedNumbers_.size()) return -1;
  return static_cast<long>(playedNumbers_[static_cast<size_t>(index)]);
}

std::chrono::milliseconds CameraSession::lossTimeout() const {
  // A real camera sends 30 frames a second; the virtual one at its set pace.
  const auto paced = options_.framePeriod * 5;
  // Five frame periods, but at least 2.5 s: a virtual camera at 1000 ms per frame gets 5 s, one at
  // 33 ms stays at 2.5 s. A slow pace set on purpose is thus not taken for a loss.
  return std::max(std::chrono::milliseconds(2500), virtual_ ? paced : std::chrono::milliseconds(0));
}

// Meant to be polled: the time of the last frame is the time of the call that saw the counter
// change, so rare calls make the measured silence less exact. A recording that has run out is not
// a loss.
bool CameraSession::cameraLost(std::string* message) {
  UVCPreview* e = engine();
  if (e == nullptr || !started_ || playback_) return false;
  const uint32_t n = e->statusRecord().frameCounter.load();
  const auto now = std::chrono::steady_clock::now();
  // Any change counts, not only an increase, so a counter that wraps or restarts still shows that
  // frames arrive.
  if (n != lastFrameCount_) {
    lastFrameCount_ = n;
    lastFrameAt_ = now;
    return false;
  }
  // With the counter at 0 no frame has come yet, and slow starting is not reported as a loss.
  if (n == 0 || now - lastFrameAt_ < lossTimeout()) return false;
  if (message) {
    char text[200];
    std::snprintf(text, sizeof text, "the camera was lost: no frame from it for %.1f s, after %u frames",
                  std::chrono::duration<double>(now - lastFrameAt_).count(), n);
    *message = text;
    // The most definite cause is tried first: a missing USB node proves that the camera left the
    // bus, while a node still present leaves the reason open.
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

// Takes what the engine holds now, not what the options asked for, so that start() can restore the
// same treatment on playback. Without an engine the header keeps its default values.
virt::RecordingHeader CameraSession::snapshot() {
  virt::RecordingHeader h;
  UVCPreview* e = engine();
  if (e == nullptr) return h;
  h.info.pcba = infoText(e->deviceInfo().pcba());
  h.info.serialNumber = infoText(e->deviceInfo().serialNumber());
  h.info.firmwareVersion = infoText(e->deviceInfo().firmwareVersion());
  h.info.hardwareVersion = infoText(e->deviceInfo().hardwareVersion());
  h.info.flashType = infoText(e->deviceInfo().flashType());
  h.ranges = {rangeRecord(e->calibrationReader().measuringRange(0)),
              rangeRecord(e->calibrationReader().measuringRange(1)),
              rangeRecord(e->calibrationReader().measuringRange(2))};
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
  s.imageMirror = static_cast<uint8_t>(e->flags().imageMirror.load());
  s.mapDepthToRgb = e->flags().mapDepthToRgb.load() ? 1 : 0;
  s.mapRgbToDepth = e->flags().mapRgbToDepth.load() ? 1 : 0;
  s.mapRgbToIr = e->flags().mapRgbToIr.load() ? 1 : 0;
  // The transport the stream really runs on: a V4L2 stream reads a video node.
  s.usbMode = camera_->videoFd >= 0 ? 0 : 1;
  // The size start() requests from setPreviewSize, not the size of the colour picture.
  s.previewWidth = 1920;
  s.previewHeight = 1080;
  return h;
}

// True only when both depth and infrared are mapped to colour and the sizes agree in this very
// frame. The flags alone are not enough, as a frame may lack colour or still have the depth
// sensor's size.
bool CameraSession::depthOnColourGrid(const CollectedFrame& frame) {
  UVCPreview* e = engine();
  return e != nullptr && e->flags().mapRgbToDepth.load() && e->flags().mapRgbToIr.load() &&
         frame.colour.present() && frame.depth.width == frame.colour.width &&
         frame.depth.height == frame.colour.height;
}

// Projecting depth to points needs the intrinsics of the grid the depth lies on: the colour
// camera's once depth has been mapped to it, otherwise the depth camera's. Ask per frame, since
// the mapping can change while streaming.
Intrinsics CameraSession::intrinsicsFor(const CollectedFrame& frame) {
  Intrinsics k;
  UVCPreview* e = engine();
  if (e == nullptr) return k;
  if (depthOnColourGrid(frame)) {
    RgbCameraParameters p{};
    camera_->getRgbCameraParameter(&p);
    k = {p.fx, p.fy, p.cx, p.cy};
  } else {
    CameraParameters p{};
    camera_->getDepthCameraParameter(&p);
    k = {p.fx, p.fy, p.cx, p.cy};
  }
  return k;
}

}  // namespace tarnel::tools
