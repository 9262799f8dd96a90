// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// System tests in a guest kernel: the tarnel binary lists the cameras, opens exactly the one --device names
// over the transport the name implies, and tells an unprivileged user which node it may not open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "SystemChecks.h"
#include "ToolProcess.h"
#include "UsbIpServerProcess.h"
#include "recording/Recording.h"
#include "tarnel/Device.hpp"

namespace tarnel {
namespace {

using namespace systest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The nodes a process holds open (the targets of /proc/PID/fd).
std::vector<std::string> openNodes(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ec2;
    const fs::path target = fs::read_symlink(e.path(), ec2);
    if (!ec2) out.push_back(target.string());
  }
  return out;
}

// The running tool processes (found by their executable).
std::vector<pid_t> toolProcesses() {
  std::vector<pid_t> out;
  const fs::path tool = fs::canonical(TARNEL_TOOL_PATH);
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec2;
    if (fs::read_symlink(e.path() / "exe", ec2) == tool) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

bool holds(const std::vector<std::string>& nodes, const std::string& prefix) {
  return std::any_of(nodes.begin(), nodes.end(),
                     [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ToolDeviceSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UsbIpServerProcess::available())
      GTEST_SKIP() << "no vhci_hcd here: run through tools/vm/tarnel-vm.py";
    dir = (fs::temp_directory_path() / ("tarnel-tool-device-" + std::to_string(::getpid()))).string();
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0777);
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  // The cameras the kernel made nodes for, once there are `n` with video and hidraw nodes.
  static std::vector<DeviceInfo> camerasWithNodes(size_t n) {
    std::vector<DeviceInfo> found;
    eventually([&] {
      found = listDevices(false);
      return found.size() == n && std::all_of(found.begin(), found.end(), [](const DeviceInfo& d) {
               return !d.videoNodes.empty() && !d.hidrawNodes.empty();
             });
    });
    return found;
  }
  // Runs the tool to its end.
  int run(tools::test::ToolProcess& tool, const std::vector<std::string>& args) {
    if (!tool.start(args)) return -1;
    return tool.wait(120s);
  }
  tools::test::ToolProcess asRoot() { return tools::test::ToolProcess(TARNEL_TOOL_PATH, dir); }
  // setpriv drops to nobody with no supplementary group.
  tools::test::ToolProcess asNobody() {
    return tools::test::ToolProcess(TARNEL_TOOL_PATH, dir,
                                    "setpriv|--reuid=65534|--regid=65534|--clear-groups");
  }
  std::string dir;
};

// Two cameras: `list` shows both as the kernel has them; --device with the
// second camera's node streams from that camera (its server gets the
// commands, the first one none), and the process holds that node alone.
TEST_F(ToolDeviceSystemTest, ListShowsBothCamerasAndTheNamedNodeIsTheOneOpened) {
  UsbIpServerProcess first, second;
  ASSERT_TRUE(first.start()) << first.error();
  ASSERT_TRUE(second.start()) << second.error();
  const std::vector<DeviceInfo> cameras = camerasWithNodes(2);
  ASSERT_EQ(cameras.size(), 2u);

  auto list = asRoot();
  ASSERT_EQ(run(list, {"list", "--no-virtual"}), 0) << list.err();
  const std::string listed = list.out();
  EXPECT_TRUE(contains(listed, "2 cameras present")) << listed;
  for (size_t i = 0; i < 2; ++i) {
    const DeviceInfo& d = cameras[i];
    char usb[80];
    std::snprintf(usb, sizeof usb, "usb: bus %03d address %03d, id 2e1a:0103, %s", d.busNumber,
                  d.deviceAddress, d.usbPath.c_str());
    EXPECT_TRUE(contains(listed, "camera " + std::to_string(i + 1) + ": " + d.videoNodes.front() + "\n"))
        << listed;
    EXPECT_TRUE(contains(
        listed, "mode: V4L2 node " + d.videoNodes.front() + "; over USB instead: --device " + d.usbPath))
        << listed;
    EXPECT_TRUE(contains(listed, usb)) << listed;
    EXPECT_TRUE(contains(listed, d.hidrawNodes.front())) << listed;
  }
  // Both opened for their identity: the model's serial number and firmware.
  EXPECT_TRUE(contains(listed, "firmware: TNL_")) << listed;
  EXPECT_FALSE(contains(listed, "not read")) << listed;
  EXPECT_FALSE(contains(listed, "access: no")) << listed;

  // Each camera's node names that camera: the server behind it gets the
  // commands, the other none, and the tool holds that node alone.
  UsbIpServerProcess* servers[2] = {&first, &second};
  size_t servedBy[2] = {0, 0};  // the server behind cameras[i]
  for (size_t i = 0; i < 2; ++i) {
    const std::string node = cameras[i].videoNodes.front();
    const std::string other = cameras[1 - i].videoNodes.front();
    SCOPED_TRACE(node);
    const size_t before[2] = {first.journal().size(), second.journal().size()};
    const std::string caseDir = dir + "/camera" + std::to_string(i + 1);
    fs::create_directories(caseDir);
    tools::test::ToolProcess stream(TARNEL_TOOL_PATH, caseDir);
    ASSERT_TRUE(stream.start({"stream", "--device", node, "--seconds", "2"}));
    ASSERT_TRUE(stream.waitForOutput("streaming from the", 60s)) << stream.err();
    const std::vector<pid_t> pids = toolProcesses();
    ASSERT_EQ(pids.size(), 1u);
    const std::vector<std::string> held = openNodes(pids.front());
    EXPECT_TRUE(holds(held, node));
    EXPECT_FALSE(holds(held, other)) << "the other camera's node is open";
    EXPECT_EQ(stream.wait(120s), 0) << stream.err();
    EXPECT_TRUE(contains(stream.out(), "camera over V4L2 at " + node)) << stream.out();
    const size_t got[2] = {first.journal().size() - before[0], second.journal().size() - before[1]};
    EXPECT_TRUE((got[0] > 0) != (got[1] > 0)) << "commands to the servers: " << got[0] << ", " << got[1];
    servedBy[i] = got[0] > 0 ? 0 : 1;
  }
  EXPECT_NE(servedBy[0], servedBy[1]) << "both nodes reached the same camera:\n"
                                      << servers[servedBy[0]]->journalText();
}

// A USB path opens over USB although uvcvideo made a video node; a video
// node opens over V4L2; each recording's header says the mode used.
TEST_F(ToolDeviceSystemTest, UsbPathOpensOverUsbEvenWithANodeAndTheHeaderSaysSo) {
  UsbIpServerProcess server;
  ASSERT_TRUE(server.start()) << server.error();
  const std::vector<DeviceInfo> cameras = camerasWithNodes(1);
  ASSERT_EQ(cameras.size(), 1u);
  const DeviceInfo camera = cameras.front();
  struct Case {
    std::string device;
    bool usb;
    std::string description;
  };
  for (const Case& c :
       {Case{camera.videoNodes.front(), false, "camera over V4L2 at " + camera.videoNodes.front()},
        Case{camera.usbPath, true, "camera over USB at " + camera.usbPath}}) {
    SCOPED_TRACE(c.device);
    const std::string caseDir = dir + (c.usb ? "/usb" : "/v4l2");
    fs::create_directories(caseDir);
    tools::test::ToolProcess tool(TARNEL_TOOL_PATH, caseDir);
    ASSERT_TRUE(tool.start({"record", "--device", c.device, "--seconds", "3", "--out", "run.tnlrec"}));
    ASSERT_TRUE(tool.waitForOutput("recording the camera over", 60s)) << tool.err();
    const std::vector<pid_t> pids = toolProcesses();
    ASSERT_EQ(pids.size(), 1u);
    const std::vector<std::string> held = openNodes(pids.front());
    EXPECT_EQ(holds(held, "/dev/video"), !c.usb);
    EXPECT_EQ(holds(held, camera.usbPath), c.usb);
    EXPECT_EQ(tool.wait(120s), 0) << tool.err();
    EXPECT_TRUE(contains(tool.out(), c.description)) << tool.out();
    virt::Recording rec;
    std::string error;
    ASSERT_TRUE(virt::Recording::load(caseDir + "/run.tnlrec", &rec, &error)) << error;
    EXPECT_GT(rec.frames.size(), 0u);
    EXPECT_EQ(rec.header.settings.usbMode, c.usb ? 1 : 0);
  }
}

// As a user without access: each command names the node and the permission
// it lacks, for the video node, for the hidraw node behind a readable video
// node, and for the USB device; `list` says the same.
TEST_F(ToolDeviceSystemTest, AnUnprivilegedUserIsToldWhichNodeAndPermissionIsMissing) {
  UsbIpServerProcess server;
  ASSERT_TRUE(server.start()) << server.error();
  const std::vector<DeviceInfo> cameras = camerasWithNodes(1);
  ASSERT_EQ(cameras.size(), 1u);
  const DeviceInfo camera = cameras.front();
  const std::string video = camera.videoNodes.front();
  const std::string hidraw = camera.hidrawNodes.front();
  auto chmodAll = [](const std::vector<std::string>& nodes, mode_t mode) {
    for (const std::string& n : nodes) ASSERT_EQ(::chmod(n.c_str(), mode), 0) << n;
  };
  chmodAll({camera.usbPath}, 0644);

  struct Case {
    mode_t videoMode, hidrawMode;
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0600,
       0600,
       {"info", "--device", "v4l2"},
       video + ": no read and write permission for this user (crw------- root:root)"},
      {0600,
       0600,
       {"info", "--device", video},
       video + ": no read and write permission for this user (crw------- root:root)"},
      {0666,
       0600,
       {"info", "--device", "v4l2"},
       hidraw + ": no read and write permission for this user (crw------- root:root)"},
      {0666,
       0644,
       {"stream", "--device", video, "--frames", "3"},
       hidraw + ": no write permission for this user (crw-r--r-- root:root)"},
      {0666,
       0666,
       {"info", "--device", camera.usbPath},
       camera.usbPath + ": no write permission for this user (crw-r--r-- root:root)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2] + " " + c.expected);
    chmodAll(camera.videoNodes, c.videoMode);
    chmodAll(camera.hidrawNodes, c.hidrawMode);
    auto tool = asNobody();
    EXPECT_EQ(run(tool, c.args), 1) << tool.out() << tool.err();
    const std::string err = tool.err();
    EXPECT_TRUE(contains(err, c.expected)) << err;
    EXPECT_TRUE(contains(err, "60-tarnel-camera.rules")) << err;
    EXPECT_FALSE(contains(err, "no V4L2 node of the camera found")) << err;
    EXPECT_FALSE(contains(err, "startPreview failed")) << err;
  }

  chmodAll(camera.videoNodes, 0666);
  chmodAll(camera.hidrawNodes, 0600);
  auto list = asNobody();
  ASSERT_EQ(run(list, {"list", "--no-virtual"}), 0) << list.err();
  EXPECT_TRUE(contains(list.out(), "camera 1: " + video + "\n")) << list.out();
  EXPECT_TRUE(contains(list.out(), "access: no\n    " + hidraw + ": no read and write permission"))
      << list.out();
  EXPECT_TRUE(contains(list.out(), "firmware: not read: this user may not open it")) << list.out();

  // With the access the rules give, the same user streams.
  chmodAll(camera.hidrawNodes, 0666);
  chmodAll({camera.usbPath}, 0666);
  auto stream = asNobody();
  EXPECT_EQ(run(stream, {"stream", "--device", "v4l2", "--frames", "3", "--seconds", "60"}), 0)
      << stream.err();
}

// A camera another program streams from: `list` still lists it, says why
// it read no identity, and leaves the stream alone.
TEST_F(ToolDeviceSystemTest, ListLeavesACameraInUseAlone) {
  UsbIpServerProcess server;
  ASSERT_TRUE(server.start()) << server.error();
  const std::vector<DeviceInfo> cameras = camerasWithNodes(1);
  ASSERT_EQ(cameras.size(), 1u);
  const std::string streamDir = dir + "/stream";
  fs::create_directories(streamDir);
  tools::test::ToolProcess stream(TARNEL_TOOL_PATH, streamDir);
  ASSERT_TRUE(stream.start({"stream", "--device", "v4l2", "--seconds", "6"}));
  ASSERT_TRUE(stream.waitForOutput("streaming from the", 60s)) << stream.err();
  ASSERT_TRUE(eventually([&] { return contains(stream.err(), "streaming: 30%"); }, 60s)) << stream.err();

  auto list = asRoot();
  ASSERT_EQ(run(list, {"list", "--no-virtual"}), 0) << list.err();
  EXPECT_TRUE(contains(list.out(), "camera 1: " + cameras[0].videoNodes.front() + "\n")) << list.out();
  EXPECT_TRUE(contains(list.out(), "  firmware: not read: in use by another program? ")) << list.out();
  EXPECT_EQ(stream.wait(120s), 0) << stream.err();
  EXPECT_FALSE(contains(stream.err(), "lost")) << stream.err();
}

}  // namespace
}  // namespace tarnel
