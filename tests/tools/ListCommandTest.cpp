// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the tarnel binary's `list` and of how --device names a camera that is not there, and of the
// shipped udev rules against the ids the code uses.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "ToolProcess.h"
#include "model/DeviceRecords.h"
#include "preview/UVCPreview.h"
#include "tarnel/Device.hpp"
#include "upgrade/rockchip/RKProtocol.h"

namespace tarnel::tools {
namespace {

using test::ScratchDir;
using test::ToolProcess;
using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ListCommandTest : public ::testing::Test {
 protected:
  // Runs the tool to its end; its status.
  int run(const std::vector<std::string>& args) {
    tool_ = std::make_unique<ToolProcess>(TARNEL_TOOL_PATH, dir_, TARNEL_TOOL_LAUNCHER);
    if (!tool_->start(args)) return -1;
    return tool_->wait(60s);
  }
  // The block of lines `list` printed for the camera called `name`.
  std::string block(const std::string& name) const {
    const std::string out = tool_->out();
    for (size_t at = 0; (at = out.find("camera ", at)) != std::string::npos; ++at) {
      if (at != 0 && out[at - 1] != '\n') continue;
      const size_t colon = out.find(": ", at);
      const size_t end = out.find('\n', at);
      if (colon == std::string::npos || end == std::string::npos || colon > end) continue;
      const std::string title = out.substr(colon + 2, end - colon - 2);
      if (title != name && title.rfind(name + " (", 0) != 0) continue;
      const size_t next = out.find("\ncamera ", at);
      return out.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at);
    }
    return {};
  }
  ScratchDir scratch_{"tarnel-list"};
  const std::string dir_ = scratch_.path();
  std::unique_ptr<ToolProcess> tool_;
};

// Both virtual cameras, each with its mode, nodes, the identity it reported
// when opened, and access; the count of real cameras as discovery finds them.
TEST_F(ListCommandTest, ListsTheVirtualCamerasWithModeNodesIdentityAndAccess) {
  ASSERT_EQ(run({"list"}), 0) << tool_->err();
  const std::string out = tool_->out();
  const size_t real = listDevices(false).size();
  EXPECT_EQ(out.rfind(std::to_string(real) + (real == 1 ? " camera present" : " cameras present"), 0), 0u)
      << out;
  const virt::DeviceInfo model = virt::DeviceInfo::Default();
  char usb[80];
  std::snprintf(usb, sizeof usb, "  usb: bus 001 address 002, id %04x:%04x, /dev/bus/usb/001/002\n",
                TARNEL_CAMERA_VENDOR_ID, kCameraProductId);
  struct Case {
    std::string name, mode, nodes;
  };
  for (const Case& c : {Case{"virtual", "  mode: V4L2 node /dev/video0\n",
                             "  nodes: /dev/video0 /dev/hidraw0 /dev/bus/usb/001/002\n"},
                        Case{"virtual-usb", "  mode: USB (the virtual camera without its video node)\n",
                             "  nodes: /dev/bus/usb/001/002\n"}}) {
    SCOPED_TRACE(c.name);
    const std::string b = block(c.name);
    ASSERT_FALSE(b.empty()) << out;
    EXPECT_TRUE(contains(b, c.name + " (virtual, built into the tool)\n")) << b;
    EXPECT_TRUE(contains(b, c.mode)) << b;
    EXPECT_TRUE(contains(b, usb)) << b;
    EXPECT_TRUE(contains(b, c.nodes)) << b;
    EXPECT_TRUE(contains(b, "  serial: " + model.serialNumber + "\n")) << b;
    EXPECT_TRUE(contains(b, "  firmware: " + model.firmwareVersion + "\n")) << b;
    EXPECT_TRUE(contains(b, "  access: yes")) << b;
  }

  // Without opening: the USB descriptor's serial, and no firmware.
  ASSERT_EQ(run({"list", "--no-open"}), 0) << tool_->err();
  const std::string quick = block("virtual");
  EXPECT_TRUE(contains(quick, "  serial: " + model.serialNumber + " (USB descriptor)\n")) << quick;
  EXPECT_TRUE(contains(quick, "  firmware: not read: --no-open\n")) << quick;

  ASSERT_EQ(run({"list", "--no-virtual", "--no-open"}), 0) << tool_->err();
  EXPECT_FALSE(contains(tool_->out(), "virtual")) << tool_->out();

  EXPECT_EQ(run({"list", "extra"}), 2);
  EXPECT_EQ(tool_->out(), "");
}

// A name that is no camera here: the message names it and what there is.
TEST_F(ListCommandTest, ADeviceThatIsNotThereIsNamedWithTheCamerasPresent) {
  if (!listDevices(false).empty()) GTEST_SKIP() << "a real camera is plugged in";
  struct Case {
    std::string device, expected;
  };
  for (const Case& c : {Case{"/dev/video97", "/dev/video97: No such file or directory"},
                        Case{"/dev/bus/usb/009/097", "/dev/bus/usb/009/097: No such file or directory"},
                        Case{"v4l2", "no video node of the camera found"},
                        Case{"serial:NO-SUCH-CAMERA", "no camera with serial number 'NO-SUCH-CAMERA'"}}) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(run({"info", "--device", c.device}), 1);
    const std::string err = tool_->err();
    EXPECT_TRUE(contains(err, c.expected)) << err;
    EXPECT_TRUE(contains(
        err, "present: virtual (serial " + virt::DeviceInfo::Default().serialNumber + "), virtual-usb"))
        << err;
  }
}

// The udev rules give the nodes the code opens: the camera's USB device,
// video and hidraw nodes by its ids, and the boot loader's USB device.
TEST(UdevRulesTest, RulesCoverTheIdsTheCodeUses) {
  std::ifstream in(std::string(TARNEL_SOURCE_DIR) + "/packaging/udev/60-tarnel-camera.rules");
  ASSERT_TRUE(in.good());
  std::vector<std::string> rules;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') rules.push_back(line);
  auto hex = [](unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "%04x", v);
    return std::string(s);
  };
  const std::string camera = "ATTRS{idVendor}==\"" + hex(TARNEL_CAMERA_VENDOR_ID) +
                             "\", ATTRS{idProduct}==\"" + hex(kCameraProductId) + "\"";
  // The upgrade finds the boot loader by its vendor id alone.
  const std::string loader = "ATTR{idVendor}==\"" + hex(rk::kRockchipVendorId) + "\", MODE";
  struct Case {
    std::string subsystem, match;
  };
  for (const Case& c :
       {Case{"SUBSYSTEM==\"usb\"", "ATTR{idVendor}==\"" + hex(TARNEL_CAMERA_VENDOR_ID) +
                                       "\", ATTR{idProduct}==\"" + hex(kCameraProductId) + "\""},
        Case{"SUBSYSTEM==\"video4linux\"", camera}, Case{"SUBSYSTEM==\"hidraw\"", camera},
        Case{"SUBSYSTEM==\"usb\"", loader}}) {
    SCOPED_TRACE(c.subsystem + " " + c.match);
    bool found = false;
    for (const std::string& r : rules) {
      if (r.rfind(c.subsystem, 0) == 0 && contains(r, c.match)) {
        found = true;
        EXPECT_TRUE(contains(r, "MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"")) << r;
      }
    }
    EXPECT_TRUE(found);
  }
}

}  // namespace
}  // namespace tarnel::tools
