// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Finding, opening and configuring a camera: discovery, named settings, calibration.
#pragma once

#include "tarnel/Export.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnel/Calibration.hpp"

namespace tarnel {

/// How the stream and the commands reach the camera.
enum class Transport {
  V4l2 = 0,  ///< Through the kernel's video node (uvcvideo) and a hidraw node.
  Usb = 1,   ///< Directly over USB with the UVC protocol (libusb/libuvc).
};

/// Whether this user may open a node, and if not, why.
struct NodeAccess {
  std::string path;       ///< e.g. "/dev/video2", "/dev/hidraw1", "/dev/bus/usb/001/004".
  bool readable = false;  ///< access(2) R_OK.
  bool writable = false;  ///< access(2) W_OK.
  /// Empty when readable and writable; otherwise e.g.
  /// "/dev/video2: no write permission (crw-rw---- root:video)".
  std::string problem;
};

/// One camera found by listDevices(). Serial number and firmware version are
/// known only once the camera streams (Device::identity()); `usbSerial` is the
/// USB descriptor's serial string, which the kernel exposes without opening it.
struct TARNEL_API DeviceInfo {
  /// What Device::open takes to open exactly this camera: its video node,
  /// its USB path when it has no video node, or "virtual".
  std::string name;
  bool isVirtual = false;                ///< One of the built-in virtual cameras.
  uint16_t vendorId = 0;                 ///< USB vendor id (the camera's, a build setting of the library).
  uint16_t productId = 0;                ///< USB product id (0x0103).
  int busNumber = 0;                     ///< USB bus, 0 when unknown.
  int deviceAddress = 0;                 ///< USB device address on that bus, 0 when unknown.
  std::string usbPath;                   ///< "/dev/bus/usb/BBB/DDD", or empty.
  std::vector<std::string> videoNodes;   ///< Video nodes of the camera (capture node first).
  std::vector<std::string> hidrawNodes;  ///< hidraw nodes of its command interface.
  std::string usbSerial;                 ///< USB serial string, empty when the device has none.
  /// The nodes that opening `name` uses: the video and hidraw nodes, or the
  /// USB path when the camera has no video node.
  std::vector<NodeAccess> access;
  /// True when every node of the camera may be opened for reading and writing.
  bool accessible() const noexcept;
};

/// Lists the cameras present: V4L2 nodes and USB devices with the camera's
/// USB ids (found through sysfs, one entry per USB device) and, when
/// `includeVirtual`, the built-in virtual cameras "virtual" and
/// "virtual-usb". Does not open any device. Thread-safe.
TARNEL_API std::vector<DeviceInfo> listDevices(bool includeVirtual = true);

/// What the camera reports about itself (read when the stream starts).
struct DeviceIdentity {
  std::string serialNumber;     ///< The camera's serial number.
  std::string firmwareVersion;  ///< Version of the firmware it runs.
  std::string hardwareVersion;  ///< Version of its hardware.
  std::string pcba;             ///< Code of its circuit board.
  std::string flashType;        ///< Type of its flash storage.
};

/// Work mode: which images the camera sends.
enum class WorkMode {
  DepthIrColour = 1,  ///< Depth, IR and a 640×480 colour picture (the default).
  Colour = 2,         ///< Colour only, 1920×1080.
  Standby = 3,        ///< Nothing.
};

/// Depth range: range group × 3 + band (near, mid, far). Group 0 is the
/// camera's default group; each band trades distance for precision.
enum class Range {
  Near = 0,
  Mid = 1,
  Far = 2,
  Group1Near = 3,
  Group1Mid = 4,
  Group1Far = 5,
  Group2Near = 6,
  Group2Mid = 7,
  Group2Far = 8,
};

/// Resolution of the colour sensor. Res640x480 is sent to the camera as
/// 640×360 and delivered cropped and scaled to 640×480.
enum class Resolution {
  Res1920x1080 = 0,
  Res1280x720 = 1,
  Res640x480 = 2,  ///< The default.
};

/// Mirroring of every delivered image.
enum class Mirror {
  None = 0,
  LeftRight = 1,
  TopBottom = 2,
  Both = 3,  ///< A half turn.
};

/// Registration of depth and colour onto each other.
enum class Mapping {
  None = 0,           ///< Depth, IR and colour as each camera sees them.
  DepthToColour = 1,  ///< Depth and IR registered onto the colour picture's grid (the default).
  ColourToDepth = 2,  ///< Colour registered onto the depth image's grid.
};

/// Names for messages and parsing: "depth-ir-colour", "near", "640x480",
/// "left-right", "depth-to-colour", ...
TARNEL_API const char* toString(WorkMode value) noexcept;
TARNEL_API const char* toString(Range value) noexcept;
TARNEL_API const char* toString(Resolution value) noexcept;
TARNEL_API const char* toString(Mirror value) noexcept;
TARNEL_API const char* toString(Mapping value) noexcept;
/// The value of a raw integer (as the camera's protocol numbers them) or of
/// its name; Error (InvalidArgument) naming the valid range otherwise.
TARNEL_API WorkMode workModeFrom(const std::string& nameOrNumber);
TARNEL_API Range rangeFrom(const std::string& nameOrNumber);
TARNEL_API Resolution resolutionFrom(const std::string& nameOrNumber);
TARNEL_API Mirror mirrorFrom(const std::string& nameOrNumber);
TARNEL_API Mapping mappingFrom(const std::string& nameOrNumber);

/// Everything a stream is configured with. Each field is validated when
/// applied; a value outside its enumeration gives Error (InvalidArgument).
struct StreamConfig {
  WorkMode workMode = WorkMode::DepthIrColour;  ///< Which images the camera sends.
  Range depthRange = Range::Near;               ///< Depth range.
  /// Empty: the resolution the work mode implies (640×480 for DepthIrColour,
  /// 1920×1080 for Colour).
  std::optional<Resolution> colourResolution;
  Mirror mirror = Mirror::None;              ///< Mirroring of every image.
  Mapping mapping = Mapping::DepthToColour;  ///< Registration of depth and colour.
};

/// Options of the built-in virtual camera.
struct VirtualOptions {
  std::chrono::milliseconds framePeriod{33};  ///< Pace of its composite frames.
  bool motion = false;                        ///< The synthetic scene's sphere rolls.
};

class Pipeline;

/// One opened camera. Created by open(); shared by the pipelines that stream
/// from it (one at a time). The camera is closed when the last handle goes.
/// Thread-safe: every call may come from any application thread, except
/// from inside a frame or event callback of this camera's pipeline.
class TARNEL_API Device : public std::enable_shared_from_this<Device> {
 public:
  /// Opens a camera by name:
  ///  - "virtual" (the built-in virtual camera over its V4L2 node) or
  ///    "virtual-usb" (the same camera opened over USB);
  ///  - a video node "/dev/videoN": that node, over V4L2;
  ///  - a USB path "/dev/bus/usb/BBB/DDD": that device over USB, even when it
  ///    has a video node;
  ///  - "v4l2": the first video node with the camera's USB ids;
  ///  - "serial:XYZ": the camera whose USB serial string is XYZ (the
  ///    virtual cameras answer to their model's serial number).
  /// Errors: NotFound (no such camera; the message lists what exists),
  /// PermissionDenied (names the node and the missing permission), Busy (a
  /// virtual camera is open in the process, or a virtual one is asked for
  /// while another camera is open: it takes every camera call of the
  /// process), DeviceError.
  static std::shared_ptr<Device> open(const std::string& name = "virtual",
                                      const VirtualOptions& virtualOptions = {});
  /// open("serial:" + serial).
  static std::shared_ptr<Device> openBySerial(const std::string& serial);

  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  /// What was opened (as listDevices() would describe it).
  const DeviceInfo& info() const noexcept;
  /// The transport actually in use.
  Transport transport() const noexcept;
  /// Serial number, firmware version ...; Error (InvalidState) before the
  /// first stream started (the camera reports them then).
  DeviceIdentity identity() const;

  /// Sets the work mode. Like every setting: before streaming it is recorded
  /// and sent when the stream starts; while streaming it is sent at once (a
  /// work mode waits up to about 2 s for the camera's confirmation). Error
  /// (InvalidArgument) for a value outside its enumeration, (DeviceError)
  /// when the camera refuses.
  void setWorkMode(WorkMode mode);
  /// Sets the depth range (as setWorkMode).
  void setDepthRange(Range range);
  /// Sets the colour sensor's resolution (as setWorkMode).
  void setColourResolution(Resolution resolution);
  /// Sets the mirroring of every delivered image (as setWorkMode).
  void setMirror(Mirror mirror);
  /// Sets the registration of depth and colour (as setWorkMode).
  void setMapping(Mapping mapping);
  /// All of the above, in an order that the camera accepts.
  void configure(const StreamConfig& config);
  /// The settings in force.
  StreamConfig config() const;

  /// Calibration for the current output sizes; Error (InvalidState) before
  /// the first stream started.
  Calibration calibration() const;
  /// The camera's measuring ranges; Error (InvalidState) before the first start.
  MeasuringRanges measuringRanges() const;

  /// Virtual cameras only (Error Unsupported otherwise): the camera vanishes
  /// as an unplugged one does; a running stream reports DeviceLost.
  void simulateUnplug();

  /// Asks the streaming camera to restart into its boot loader, the first
  /// step of a firmware upgrade (upgradeFirmware). Error (InvalidState) when
  /// no stream ever started, (DeviceError) when the camera refuses.
  void resetToBootMode();

  /// Internal state of the library (not part of the API).
  struct TARNEL_LOCAL Impl;
  /// The internal state (for the library's own parts; not part of the API).
  Impl& impl() noexcept { return *impl_; }

 private:
  friend class Pipeline;
  explicit Device(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnel
