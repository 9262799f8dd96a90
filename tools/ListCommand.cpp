// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// `tarnel list`: the cameras present and the virtual ones, how each is reached and whether this user may open
// it.
#include "ListCommand.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "preview/UVCPreview.h"
#include "tarnel/Error.hpp"
#include "tarnel/Log.hpp"
#include "tarnel/Pipeline.hpp"

namespace tarnel::tools {

namespace {

// Produces the `tarnel list` report. The command body lists the devices, gets a ListedIdentity for
// each, either from a short stream in identify or as just a reason for not opening it, and passes
// both to describeCamera, whose lines it prints. describeCamera opens nothing, so its text follows
// from its arguments alone. A camera that cannot be opened or read becomes a line in the report,
// and the command still returns kExitOk.
std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The camera reports its serial number and firmware version when a stream
// starts: a short start reads them.
ListedIdentity identify(const DeviceInfo& camera) {
  ListedIdentity id;
  try {
    VirtualOptions vo;
    vo.framePeriod = std::chrono::milliseconds(10);
    std::shared_ptr<Device> device = Device::open(camera.name, vo);
    Pipeline pipeline(device);
    pipeline.start();
    // Has to sit between start and stop, since the values arrive with the stream's start.
    const DeviceIdentity identity = device->identity();
    pipeline.stop();
    // Reached only after stop() has returned: an Error from any step above skips these assignments
    // and fills `why` instead.
    id.read = true;
    id.serialNumber = identity.serialNumber;
    id.firmwareVersion = identity.firmwareVersion;
  } catch (const Error& e) {
    // A camera another program streams from refuses a second stream.
    const bool inUse = e.code() == ErrorCode::Busy || e.code() == ErrorCode::DeviceError;
    // Phrased as a question because the error code alone does not prove that another program holds
    // the camera.
    id.why = std::string(inUse ? "in use by another program? " : "") + e.what();
  }
  return id;
}

}  // namespace

// Returns lines without newlines; the caller adds them. When identity.read is false, the serial
// falls back to the USB descriptor and the firmware line carries identity.why.
std::vector<std::string> describeCamera(int index, const DeviceInfo& camera, const ListedIdentity& identity) {
  std::vector<std::string> lines;
  char text[256];
  // The name follows the colon directly because the command's footer tells users to copy that word
  // to --device. snprintf cuts a line at 255 characters.
  std::snprintf(text, sizeof text, "camera %d: %s%s", index, camera.name.c_str(),
                camera.isVirtual ? " (virtual, built into the tool)" : "");
  lines.push_back(text);
  // The video node is tested before isVirtual, so a virtual camera that has a node is reported as
  // V4L2, and the virtual USB line is left for one without.
  const bool v4l2 = !camera.videoNodes.empty();
  if (v4l2) {
    // Only the first node is named here; the nodes line below lists them all. The USB alternative
    // needs a USB path and is not offered for virtual cameras.
    lines.push_back("  mode: V4L2 node " + camera.videoNodes.front() +
                    (camera.usbPath.empty() || camera.isVirtual
                         ? std::string()
                         : "; over USB instead: --device " + camera.usbPath));
  } else if (camera.isVirtual) {
    lines.push_back("  mode: USB (the virtual camera without its video node)");
  } else {
    lines.push_back("  mode: USB (no video node: the kernel's uvcvideo driver does not hold it)");
  }
  // Linux numbers USB buses from 1, so 0 can stand for unknown. Bus 1, address 5 prints as "bus
  // 001 address 005".
  if (camera.busNumber != 0) {
    std::snprintf(text, sizeof text, "  usb: bus %03d address %03d, id %04x:%04x, %s", camera.busNumber,
                  camera.deviceAddress, camera.vendorId, camera.productId, camera.usbPath.c_str());
  } else {
    std::snprintf(text, sizeof text, "  usb: bus and address unknown, id %04x:%04x", camera.vendorId,
                  camera.productId);
  }
  lines.push_back(text);
  // A copy, as the hidraw nodes and the USB path are appended to it.
  std::vector<std::string> nodes = camera.videoNodes;
  for (const std::string& h : camera.hidrawNodes) nodes.push_back(h);
  if (!camera.usbPath.empty()) nodes.push_back(camera.usbPath);
  lines.push_back("  nodes: " + (nodes.empty() ? std::string("none") : joined(nodes)));
  if (identity.read) {
    lines.push_back("  serial: " +
                    (identity.serialNumber.empty() ? std::string("(empty)") : identity.serialNumber));
    lines.push_back("  firmware: " +
                    (identity.firmwareVersion.empty() ? std::string("(empty)") : identity.firmwareVersion));
  } else {
    lines.push_back("  serial: " + (camera.usbSerial.empty() ? std::string("not readable without opening it")
                                                             : camera.usbSerial + " (USB descriptor)"));
    lines.push_back("  firmware: " +
                    (identity.why.empty() ? std::string("not read") : "not read: " + identity.why));
  }
  if (camera.accessible()) {
    lines.push_back("  access: yes, this user may open it");
  } else {
    lines.push_back("  access: no");
    // Only nodes with a problem are printed, so the reader sees just what blocks access.
    for (const NodeAccess& a : camera.access)
      if (!a.problem.empty()) lines.push_back("    " + a.problem);
  }
  return lines;
}

void addListCommand(ToolCommandLine& tool) {
  struct Args {
    bool noOpen = false;
    bool noVirtual = false;
  };
  // Shared because the options below bind to these fields by reference and parsing fills them
  // after this function has returned; the copy captured by the body keeps them alive until then.
  auto a = std::make_shared<Args>();
  CLI::App* c = tool.addCommand(
      "list",
      "the cameras present and the virtual ones: mode, bus and address, nodes, serial number, firmware, and "
      "whether this user may open each",
      [a]() -> int {
        setDiagnosticsToStderr(false);
        const std::vector<DeviceInfo> cameras = listDevices(!a->noVirtual);
        // The list also holds virtual cameras unless --no-virtual was given, so the real ones are
        // counted apart.
        size_t real = 0;
        for (const DeviceInfo& d : cameras) real += d.isVirtual ? 0 : 1;
        std::printf("%zu camera%s present", real, real == 1 ? "" : "s");
        if (real == 0) {
          std::printf(" (none with USB id %04x:%04x in /sys/bus/usb/devices)", TARNEL_CAMERA_VENDOR_ID,
                      kCameraProductId);
        }
        // The 2 is fixed text, not counted from the list, so it has to change together with the
        // set of virtual cameras.
        std::printf("%s\n", a->noVirtual ? "" : ", and the 2 virtual ones");
        int index = 0;
        for (const DeviceInfo& d : cameras) {
          ListedIdentity id;
          // --no-open is tested first, so it is the reason shown even for a camera this user could
          // not open. The text ends up on the firmware line, as "not read: --no-open".
          if (a->noOpen) {
            id.why = "--no-open";
          } else if (!d.accessible()) {
            id.why = "this user may not open it";
          } else {
            id = identify(d);
          }
          // Numbering starts at 1 and runs on through real and virtual cameras alike.
          for (const std::string& line : describeCamera(++index, d, id)) std::printf("%s\n", line.c_str());
        }
        return kExitOk;
      });
  c->add_flag(
      "--no-open", a->noOpen,
      "do not open the cameras (their firmware version is then not read: it is reported when a stream "
      "starts)");
  c->add_flag("--no-virtual", a->noVirtual, "leave out the built-in virtual cameras");
  c->footer(
      "the first word of each camera (after 'camera N:') is what --device takes to open it\n"
      "examples: tarnel list\n          tarnel list --no-open --no-virtual");
}

}  // namespace tarnel::tools
