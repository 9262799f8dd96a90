// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Opening a camera by name, serial number, video node or USB path; its settings and calibration.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "preview/UVCPreview.h"
#include "protocol/CameraParameters.h"
#include "sdk/DeviceImpl.h"
#include "sdk/Diagnostics.h"
#include "sdk/Discovery.h"
#include "sdk/Settings.h"
#include "tarnel/Error.hpp"
#include "transport/SystemCalls.h"
#include "transport/UsbBackend.h"

namespace tarnel {

namespace {

constexpr int kVendorId = TARNEL_CAMERA_VENDOR_ID;
// probeLost takes this result of a USB control transfer as proof that the camera is gone.
constexpr int kUsbErrorNoDevice = -4;  // LIBUSB_ERROR_NO_DEVICE

// Declared noreturn so that code after a failed check can rely on the check: engine() dereferences
// its pointer right after the null test.
[[noreturn]] void fail(ErrorCode code, const std::string& message) { throw Error(code, message); }

// Builds the tail of the "present: ..." messages, for example "a, b (serial 12)". It runs a device
// listing at each call, so it is called while an error message is put together, not on the
// successful path. With no camera found it returns an empty string.
std::string knownCameras() {
  std::string s;
  for (const DeviceInfo& d : listDevices(true)) {
    if (!s.empty()) s += ", ";
    s += d.name;
    if (!d.usbSerial.empty()) s += " (serial " + d.usbSerial + ")";
  }
  return s;
}

// What connect's results mean for a person.
std::string connectResultText(int r) {
  switch (r) {
    // openVideoNode and openUsbPath test for this same -6 to throw Busy, so the value has to stay
    // the same in all three places.
    case -6:
      return "the camera is already open";
    case UVC_ERROR_NO_DEVICE:
      return "no such device";
    case UVC_ERROR_ACCESS:
      return "access denied";
    case UVC_ERROR_NOT_FOUND:
      return "the device is not a camera of this kind";
    default:
      return "error " + std::to_string(r);
  }
}

void requireNode(const std::string& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    fail(ErrorCode::NotFound, path + ": " + std::strerror(errno) + "; present: " + knownCameras());
  }
}

// Tests existence first, so that a missing path ends as NotFound with the list of cameras and not
// as a permission problem.
void requireAccess(const std::string& path) {
  requireNode(path);
  const NodeAccess a = sdk::checkAccess(path);
  if (a.problem.empty()) return;
  // The node can vanish between requireNode and checkAccess, for instance when the camera is
  // pulled out. A second stat tells that case (NotFound) from a node that is there but closed to
  // this user.
  if (!a.readable || !a.writable) {
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0) fail(ErrorCode::NotFound, a.problem);
  }
  fail(ErrorCode::PermissionDenied, a.problem);
}

std::string infoString(UVCCamera& camera, int (UVCCamera::*get)(char*)) {
  // One byte longer than kInfoBytes and zero-filled: a value that fills all kInfoBytes without a
  // terminator still ends in a zero, and a getter that writes nothing yields an empty string.
  char buf[UVCPreview::kInfoBytes + 1] = {};
  (camera.*get)(buf);
  return std::string(buf, strnlen(buf, UVCPreview::kInfoBytes));
}

// The engine's system and USB calls go to the installed virtual camera, for
// every engine of the process: a virtual camera is open only alone.
std::mutex gOpenMutex;
// Both counts are guarded by gOpenMutex, raised in claimProcess and lowered by ~ProcessSlot. While
// gVirtualOpen is 1, gRealOpen is 0; several real cameras may be open together.
int gVirtualOpen = 0;
int gRealOpen = 0;

}  // namespace

// ---------------------------------------------------------------- opening

void Device::Impl::claimProcess(bool isVirtual) {
  // The checks and the increment share one lock, so two threads opening at once cannot both pass.
  // With two real cameras open, a third real one makes gRealOpen 3, while a virtual one is refused
  // with Busy.
  std::lock_guard<std::mutex> lock(gOpenMutex);
  if (gVirtualOpen > 0) {
    fail(ErrorCode::Busy,
         "a virtual camera is open in this process; close it first (it takes every camera call "
         "of the process)");
  }
  if (isVirtual && gRealOpen > 0) {
    fail(ErrorCode::Busy, "a camera is open in this process; a virtual camera can only be opened alone");
  }
  ++(isVirtual ? gVirtualOpen : gRealOpen);
  // Set after the count is raised: a refused claim throws earlier and leaves kind untouched, so
  // ~ProcessSlot gives back what was really taken.
  slot.kind = isVirtual ? 1 : 2;
}

// Gives the claim back when the slot is destroyed, which also covers an open that fails after
// claimProcess. A kind other than 1 or 2 lowers neither count.
Device::Impl::ProcessSlot::~ProcessSlot() {
  std::lock_guard<std::mutex> lock(gOpenMutex);
  if (kind == 1) --gVirtualOpen;
  if (kind == 2) --gRealOpen;
}

// Also runs for an Impl whose open threw. connected is set as the last step of a successful open,
// so a half-opened camera is not released here, but its USB descriptor is still closed. The
// release comes first because the camera was connected with that descriptor.
Device::Impl::~Impl() {
  if (connected) camera.release();
  if (usbFd >= 0) ::close(usbFd);
}

void Device::Impl::open(const std::string& name, const VirtualOptions& vo) {
  // compare looks at no more than the first seven characters, and a name shorter than that simply
  // does not match.
  if (name.compare(0, 7, "serial:") == 0) {
    const std::string serial = name.substr(7);
    for (const DeviceInfo& d : listDevices(true)) {
      // An empty serial is refused, since it would otherwise match a camera that reports none. The
      // match is opened through this same method by its name, before any claim is made, so the
      // process slot is not claimed twice.
      if (!serial.empty() && d.usbSerial == serial) return open(d.name, vo);
    }
    fail(ErrorCode::NotFound, "no camera with serial number '" + serial + "'; present: " + knownCameras());
  }
  // Branches off before claimProcess(false), because openVirtual makes its own claim of the other
  // kind.
  if (name == "virtual" || name == "virtual-usb") return openVirtual(name, vo);

  // Claimed before discovery and opening. If a later step throws, destroying the Impl returns the
  // claim.
  claimProcess(false);
  const std::vector<DeviceInfo> cameras = sdk::discoverCameras();
  std::string node;
  if (name == "v4l2") {
    // Takes the first video node of the first camera that has one; a camera without video nodes is
    // passed over.
    for (const DeviceInfo& d : cameras) {
      if (!d.videoNodes.empty()) {
        node = d.videoNodes.front();
        break;
      }
    }
    if (node.empty())
      fail(ErrorCode::NotFound, "no video node of the camera found; present: " + knownCameras());
  } else if (name.compare(0, 10, "/dev/video") == 0) {
    node = name;
  }
  // Both "v4l2" and an explicit /dev/video path end here. An empty node means that the name was
  // neither, and it is then tried as a USB path.
  if (!node.empty()) return openVideoNode(node, cameras);

  int bus = 0, addr = 0;
  if (sdk::parseUsbPath(name, &bus, &addr)) return openUsbPath(name, bus, addr, cameras);
  fail(ErrorCode::NotFound, "unknown device '" + name +
                                "': use virtual, virtual-usb, v4l2, /dev/videoN, /dev/bus/usb/BBB/DDD or "
                                "serial:NUMBER; present: " +
                                knownCameras());
}

void Device::Impl::openVirtual(const std::string& name, const VirtualOptions& vo) {
  // Comes before the virtual camera is created, because that camera takes over the system and USB
  // calls of the whole process and must not do so under an open real camera.
  claimProcess(true);
  const bool usb = name == "virtual-usb";
  virt::VirtualCameraOptions options;
  options.framePeriod = std::chrono::duration_cast<std::chrono::microseconds>(vo.framePeriod);
  if (usb) {
    options.videoNode = false;  // no V4L2 node: the camera is opened over USB
    options.hidrawNode = false;
  }
  // Has to exist before the connect calls below, which are meant to reach it and not the real
  // system.
  virtualCamera = std::make_unique<virt::ScopedVirtualCamera>(options);
  virtualCamera->model().setMotionEnabled(vo.motion);
  for (const DeviceInfo& d : sdk::virtualCameras())
    if (d.name == name) info = d;
  transport = usb ? Transport::Usb : Transport::V4l2;
  int r = 0;
  if (usb) {
    // Stands in for the descriptor an application gets from its USB manager.
    usbFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // The descriptor is held in usbFd, so ~Impl closes it even if this connect fails.
    r = camera.connectUsb(kVendorId, kCameraProductId, usbFd, info.busNumber, info.deviceAddress,
                          info.usbPath.c_str());
  } else {
    r = camera.connectVideoNode("/dev/video0");
  }
  if (r != 0) fail(ErrorCode::DeviceError, "cannot open the " + name + " camera: " + connectResultText(r));
  connected = true;
}

void Device::Impl::openVideoNode(const std::string& node, const std::vector<DeviceInfo>& cameras) {
  // Starts with a minimal description, so that a node which discovery did not list can still be
  // tried. A listed camera replaces it as a whole below.
  info = DeviceInfo();
  info.name = node;
  info.videoNodes = {node};
  for (const DeviceInfo& d : cameras) {
    for (const std::string& v : d.videoNodes)
      if (v == node) info = d;
  }
  // Set again because copying a discovered camera also copied its name; info() and the error
  // messages are to show the path the caller gave.
  info.name = node;
  requireAccess(node);
  // Checked before connecting, so that missing rights on the command node show up as a clear error
  // here and not later as a failed command.
  for (const std::string& h : info.hidrawNodes) requireAccess(h);
  transport = Transport::V4l2;
  const int r = camera.connectVideoNode(node);
  if (r != 0) {
    // -6 becomes Busy. For other results the engine's own reason from nodeFailure() says more than
    // the number would.
    fail(r == -6 ? ErrorCode::Busy : ErrorCode::NotFound,
         node + " cannot be used as the camera: " + (r == -6 ? connectResultText(r) : camera.nodeFailure()));
  }
  // Its commands go to its own hidraw node, not to another camera's.
  if (!info.hidrawNodes.empty()) camera.getPreviewObj()->commands().setHidrawNode(info.hidrawNodes.front());
  connected = true;
}

void Device::Impl::openUsbPath(const std::string& name, int bus, int addr,
                               const std::vector<DeviceInfo>& cameras) {
  // As for a video node, the description begins empty, is filled from discovery if the path is
  // listed, and then gets the caller's path, bus and address.
  info = DeviceInfo();
  for (const DeviceInfo& d : cameras)
    if (d.usbPath == name) info = d;
  info.name = name;
  info.usbPath = name;
  info.busNumber = bus;
  info.deviceAddress = addr;
  // A vendor id of 0 means discovery supplied no ids for this path. connectUsb needs a pair, so
  // the ids of the supported camera are filled in.
  if (info.vendorId == 0) {
    info.vendorId = static_cast<uint16_t>(kVendorId);
    info.productId = static_cast<uint16_t>(kCameraProductId);
  }
  requireAccess(name);
  // O_CLOEXEC keeps the descriptor from leaking into programs started by exec, which would hold
  // the device open.
  usbFd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (usbFd < 0)
    fail(errno == EACCES ? ErrorCode::PermissionDenied : ErrorCode::NotFound,
         name + ": " + std::strerror(errno));
  transport = Transport::Usb;
  const int r = camera.connectUsb(info.vendorId, info.productId, usbFd, bus, addr, name.c_str());
  if (r != 0) {
    fail(r == UVC_ERROR_ACCESS ? ErrorCode::PermissionDenied
         : r == -6             ? ErrorCode::Busy
                               : ErrorCode::DeviceError,
         "cannot open the camera over USB at " + name + ": " + connectResultText(r));
  }
  connected = true;
}

UVCPreview& Device::Impl::engine() {
  UVCPreview* e = camera.getPreviewObj();
  if (e == nullptr) fail(ErrorCode::InvalidState, "the camera is not open");
  return *e;
}

// ---------------------------------------------------------------- settings

void Device::Impl::applyWorkMode(WorkMode mode) {
  sdk::validate(mode);
  UVCPreview& e = engine();
  // The engine already has this mode, so no command is sent. applyDepthRange and
  // applyColourResolution have no such shortcut and send their value even if it is unchanged.
  if (static_cast<int>(mode) == e.settings().workMode()) return;
  if (camera.setWorkMode(static_cast<int>(mode)) != 0) {
    fail(ErrorCode::DeviceError, std::string("the camera did not confirm work mode ") + toString(mode));
  }
}

void Device::Impl::applyDepthRange(Range range) {
  sdk::validate(range);
  if (camera.setDepthRange(static_cast<int>(range)) != 0) {
    fail(ErrorCode::DeviceError, std::string("the camera refused depth range ") + toString(range));
  }
}

void Device::Impl::applyColourResolution(Resolution resolution) {
  sdk::validate(resolution);
  // Remembered before it is sent, and kept even if the camera refuses it: startStream compares it
  // with the engine's value once the stream runs.
  requestedResolution = resolution;
  if (camera.setRgbResolution(static_cast<int>(resolution)) != 0) {
    fail(ErrorCode::DeviceError, std::string("the camera refused colour resolution ") + toString(resolution));
  }
}

void Device::Impl::applyMirror(Mirror mirror) {
  sdk::validate(mirror);
  camera.setImageMirror(static_cast<int>(mirror));
}

void Device::Impl::applyMapping(Mapping mapping) {
  sdk::validate(mapping);
  // All three switches are written each time, so a change of mapping also turns the former one
  // off. ColourToDepth gives true, false, false; DepthToColour gives false, true, true; None gives
  // three times false.
  camera.setMapperEnabledDepthToRGB(mapping == Mapping::ColourToDepth);
  camera.setMapperEnabledRGBToDepth(mapping == Mapping::DepthToColour);
  camera.setMapperEnabledRGBToIR(mapping == Mapping::DepthToColour);
}

StreamConfig Device::Impl::currentConfig() {
  UVCPreview& e = engine();
  StreamConfig c;
  c.workMode = static_cast<WorkMode>(e.settings().workMode());
  c.depthRange = static_cast<Range>(e.settings().depthRange());
  c.colourResolution = static_cast<Resolution>(e.settings().rgbResolution());
  c.mirror = static_cast<Mirror>(e.flags().imageMirror.load());
  // The reverse of applyMapping, read from the engine's flags and not from a stored request. Both
  // switches must be on to report DepthToColour; with just one of them on, the result depends on
  // the mapDepthToRgb test below.
  if (e.flags().mapRgbToDepth.load() && e.flags().mapRgbToIr.load()) {
    c.mapping = Mapping::DepthToColour;
  } else if (e.flags().mapDepthToRgb.load()) {
    c.mapping = Mapping::ColourToDepth;
  } else {
    c.mapping = Mapping::None;
  }
  return c;
}

// ---------------------------------------------------------------- stream

void Device::Impl::claimStream(const void* owner) {
  // The order decides which error the caller sees: a lost camera is reported as lost even if a
  // pipeline still holds the stream.
  if (lost.load()) fail(ErrorCode::DeviceLost, "the camera was lost: " + lostWhy);
  if (streamOwner != nullptr) fail(ErrorCode::Busy, "the camera streams already (one pipeline at a time)");
  if (startFailed) {
    fail(ErrorCode::DeviceError, "the stream failed to start before; close and open the camera again");
  }
  // The pointer serves as an identity to compare in releaseStream; it is not dereferenced.
  streamOwner = owner;
}

void Device::Impl::releaseStream(const void* owner) {
  // A release by someone who does not hold the stream has no effect, so a pipeline whose claim was
  // refused can clean up without ending another one's claim.
  if (streamOwner == owner) streamOwner = nullptr;
}

void Device::Impl::startStream(const StreamConfig& config) {
  // The whole configuration is validated before the first command, so a bad mapping is caught
  // before the depth range has been sent.
  sdk::validate(config.workMode);
  sdk::validate(config.depthRange);
  if (config.colourResolution) sdk::validate(*config.colourResolution);
  sdk::validate(config.mirror);
  sdk::validate(config.mapping);
  applyDepthRange(config.depthRange);
  if (config.colourResolution) applyColourResolution(*config.colourResolution);
  applyWorkMode(config.workMode);
  applyMirror(config.mirror);
  applyMapping(config.mapping);

  UVCPreview& e = engine();
  // Done until a start has been attempted, not on a restart. If the setup fails, startedOnce and
  // startFailed both stay false, so a later attempt runs it again.
  if (!startedOnce) {
    // V4L2: sets up the capture buffers. USB: only tests that the camera
    // offers the stream; -99 there means the size was requested already.
    const int r = camera.setPreviewSize(1920, 1080, 1, 30, 0, 1.0f);
    // The same -99 on a video node is an error.
    if (r != 0 && !(transport == Transport::Usb && r == -99)) {
      fail(ErrorCode::DeviceError,
           "the stream cannot be set up on " + info.name + " (" + std::to_string(r) + ")");
    }
  }
  // Saved before startedOnce is set below, because a result of 1 from startPreview is accepted on
  // a restart and treated as a failure on the first start.
  const bool restart = startedOnce;
  const int r = camera.startPreview();
  if (r != 0 && !(restart && r == 1)) {
    // From here on claimStream throws DeviceError, so the Device has to be closed and opened
    // again.
    startFailed = true;
    startedOnce = true;
    // Positive results are errno values and go through strerror; negative ones are worded by
    // connectResultText.
    fail(ErrorCode::DeviceError, "the stream does not start on " + info.name + ": " +
                                     (r > 0 ? std::string(std::strerror(r)) : connectResultText(r)));
  }
  startedOnce = true;
  // Preparation sends the colour resolution the work mode implies; another
  // one asked for is sent now that the stream runs.
  if (requestedResolution && static_cast<int>(*requestedResolution) != e.settings().rgbResolution()) {
    applyColourResolution(*requestedResolution);
  }
}

void Device::Impl::stopStream() { camera.stopPreview(); }

bool Device::Impl::probeLost(std::string* why) {
  if (transport == Transport::V4l2) {
    const int fd = camera.videoFd;
    // No open node is no evidence of a loss, so the answer is no. The null handle in the USB
    // branch is treated the same way.
    if (fd < 0) return false;
    v4l2_capability cap{};
    if (sys().ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) return false;
    // Saved at once, before another call can overwrite errno.
    const int err = errno;
    // These two mean that the device behind the node is gone. Other errors may pass, so they do
    // not count as a loss.
    if (err != ENODEV && err != ENXIO) return false;
    *why = info.name + ": " + std::strerror(err);
    return true;
  }
  uvc_device_handle* devh = camera.mDeviceHandle;
  if (devh == nullptr) return false;
  // GET_STATUS answers with two bytes. Their content is not looked at; what counts is whether the
  // transfer reports a missing device.
  unsigned char status[2] = {};
  // GET_STATUS of the device: answered by every USB device that is there.
  const int r = usbBackend().controlTransfer(devh, 0x80, 0x00, 0, 0, status, sizeof status, 200);
  // A timeout or a stalled request does not count as a loss, since the camera may still be there.
  if (r != kUsbErrorNoDevice) return false;
  *why = info.name + ": no such device";
  return true;
}

void Device::Impl::markLost(const std::string& why) {
  // Takes the Impl's non-recursive mutex, so the caller must not hold it already.
  std::lock_guard<std::mutex> lock(mutex);
  // exchange returns the former value, so the first reason is kept and later reports of the same
  // loss do not replace it.
  if (!lost.exchange(true)) lostWhy = why;
}

// ---------------------------------------------------------------- Device

Device::Device(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, because the unique_ptr has to be able to delete it.
Device::~Device() = default;

// The Impl opens the camera before a Device exists. If that throws, the unique_ptr destroys the
// Impl, which closes the descriptor and returns the process claim.
std::shared_ptr<Device> Device::open(const std::string& name, const VirtualOptions& virtualOptions) {
  sdk::applyDiagnosticsDefault();
  auto impl = std::make_unique<Impl>();
  impl->open(name, virtualOptions);
  return std::shared_ptr<Device>(new Device(std::move(impl)));
}

std::shared_ptr<Device> Device::openBySerial(const std::string& serial) { return open("serial:" + serial); }

// Needs no lock: info and transport are filled in during open, before the Device is handed out.
// The reference is valid as long as the Device lives.
const DeviceInfo& Device::info() const noexcept { return impl_->info; }
Transport Device::transport() const noexcept { return impl_->transport; }

DeviceIdentity Device::identity() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->startedOnce)
    fail(ErrorCode::InvalidState, "the camera reports its identity when the stream starts");
  UVCCamera& c = impl_->camera;
  DeviceIdentity id;
  id.serialNumber = infoString(c, &UVCCamera::getSn);
  id.firmwareVersion = infoString(c, &UVCCamera::getFWVer);
  id.hardwareVersion = infoString(c, &UVCCamera::getHWVer);
  id.pcba = infoString(c, &UVCCamera::getPCBA);
  id.flashType = infoString(c, &UVCCamera::getFlashType);
  return id;
}

// The public methods take the mutex and the apply methods of Impl do not. That lets configure run
// several of them under one lock; calling a public method from inside Impl would deadlock.
void Device::setWorkMode(WorkMode mode) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->applyWorkMode(mode);
}
void Device::setDepthRange(Range range) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->applyDepthRange(range);
}
void Device::setColourResolution(Resolution resolution) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->applyColourResolution(resolution);
}
void Device::setMirror(Mirror mirror) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->applyMirror(mirror);
}
void Device::setMapping(Mapping mapping) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->applyMapping(mapping);
}

void Device::configure(const StreamConfig& c) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Nothing is sent until the whole configuration has passed. A refusal by the camera further down
  // does throw midway, and the settings sent before it stay in force.
  sdk::validate(c.workMode);
  sdk::validate(c.depthRange);
  if (c.colourResolution) sdk::validate(*c.colourResolution);
  sdk::validate(c.mirror);
  sdk::validate(c.mapping);
  impl_->applyDepthRange(c.depthRange);
  impl_->applyWorkMode(c.workMode);
  // Sent after the work mode, which implies a colour resolution of its own, so the one asked for
  // comes last.
  if (c.colourResolution) impl_->applyColourResolution(*c.colourResolution);
  impl_->applyMirror(c.mirror);
  impl_->applyMapping(c.mapping);
}

StreamConfig Device::config() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->currentConfig();
}

Calibration Device::calibration() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->startedOnce) fail(ErrorCode::InvalidState, "the calibration is read when the stream starts");
  UVCCamera& c = impl_->camera;
  UVCPreview& e = impl_->engine();
  // Zero-initialised, so values that the getters do not fill in read as 0.
  CameraParameters d{};
  RgbCameraParameters rgb{};
  CameraExtrinsicParameter x{};
  c.getDepthCameraParameter(&d);
  c.getRgbCameraParameter(&rgb);
  c.getCameraExtrinsicPara(&x);
  Calibration cal;
  // The initialisers go by position: size, focal lengths, centre, then k1, k2, k3 before p1, p2.
  // Libraries that expect k1, k2, p1, p2, k3 need them reordered.
  cal.depth = {e.stream().depthOutWidth.load(),
               e.stream().depthOutHeight.load(),
               d.fx,
               d.fy,
               d.cx,
               d.cy,
               d.k1,
               d.k2,
               d.k3,
               d.p1,
               d.p2};
  cal.colour = {e.stream().rgbOutWidth.load(),
                e.stream().rgbOutHeight.load(),
                rgb.fx,
                rgb.fy,
                rgb.cx,
                rgb.cy,
                rgb.k1,
                rgb.k2,
                rgb.k3,
                rgb.p1,
                rgb.p2};
  for (size_t i = 0; i < 9; ++i) {
    cal.depthToColour.rotation[i] = x.rotation[i];
    cal.depthToColour.essential[i] = x.e[i];
    cal.depthToColour.fundamental[i] = x.f[i];
  }
  for (size_t i = 0; i < 3; ++i) cal.depthToColour.translation[i] = x.translation[i];
  // The intrinsics that fit the delivered depth image. With depth mapped to colour and a colour
  // image present, its pixels lie on the colour camera's grid; if colour is absent, the depth
  // camera's own values apply although the mapping is switched on.
  cal.depthFrame =
      e.flags().mapRgbToDepth.load() && e.flags().mapRgbToIr.load() && e.stream().rgbPresent.load()
          ? cal.colour
          : cal.depth;
  return cal;
}

MeasuringRanges Device::measuringRanges() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->startedOnce)
    fail(ErrorCode::InvalidState, "the measuring ranges are read when the stream starts");
  UVCPreview& e = impl_->engine();
  const MeasuringRange* groups[3] = {&e.calibrationReader().measuringRange(0),
                                     &e.calibrationReader().measuringRange(1),
                                     &e.calibrationReader().measuringRange(2)};
  MeasuringRanges m;
  // Copied value by value under the lock, so the result does not refer to the reader's memory. For
  // example, groups[2][1].minimum comes from rangeMin[1] of measuringRange(2).
  for (size_t g = 0; g < 3; ++g) {
    for (size_t b = 0; b < 3; ++b) {
      m.groups[g][b].minimum = groups[g]->rangeMin[b];
      m.groups[g][b].maximum = groups[g]->rangeMax[b];
      m.groups[g][b].fullScale = groups[g]->depthMax[b];
    }
  }
  return m;
}

void Device::simulateUnplug() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // virtualCamera is set by openVirtual alone, so for a real camera it is null and the call is
  // refused.
  if (!impl_->virtualCamera) fail(ErrorCode::Unsupported, impl_->info.name + " is no virtual camera");
  impl_->virtualCamera->camera().unplug();
}

void Device::resetToBootMode() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->startedOnce) fail(ErrorCode::InvalidState, "start a stream before asking for the boot mode");
  // Success is 1 here, unlike the setters above, where it is 0.
  if (impl_->camera.resetToBootmode() != 1) fail(ErrorCode::DeviceError, "the camera refused the boot mode");
}

}  // namespace tarnel
