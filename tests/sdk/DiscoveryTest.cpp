// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Discovery through a sysfs tree of our own; opening by exact node, USB path and serial number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "model/DeviceRecords.h"
#include "preview/UVCPreview.h"
#include "sdk/Discovery.h"
#include "tarnel/tarnel.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text << "\n";
}

// A sysfs with two cameras and one other device, laid out as the kernel
// does: class directories hold links into /sys/devices.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnel-sysfs-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    roots_.sys = root_ + "/sys";
    roots_.dev = root_ + "/dev";
    char vid[8];
    std::snprintf(vid, sizeof vid, "%04x", static_cast<unsigned>(TARNEL_CAMERA_VENDOR_ID));
    // Camera on bus 1 address 7: two video nodes (the metadata node, index 1, numbered first) and a hidraw
    // node.
    usbDevice("1-2", vid, "0103", 1, 7, "SN-ONE");
    node("video4linux", "video3", "1-2/1-2:1.1/video4linux/video3", "0");
    node("video4linux", "video2", "1-2/1-2:1.1/video4linux/video2", "1");
    node("hidraw", "hidraw5", "1-2/1-2:1.3/0003:2E1A:0103.0001/hidraw/hidraw5", "");
    // Camera on bus 2 address 3 without a video node (no uvcvideo), no serial string.
    usbDevice("2-1", vid, "0103", 2, 3, "");
    // Another device with a video node.
    usbDevice("1-3", "046d", "0825", 1, 9, "X");
    node("video4linux", "video0", "1-3/1-3:1.0/video4linux/video0", "0");
    for (const char* n : {"video0", "video2", "video3", "hidraw5"}) write(roots_.dev + "/" + n, "");
    fs::create_directories(roots_.dev + "/bus/usb/001");
    fs::create_directories(roots_.dev + "/bus/usb/002");
    write(roots_.dev + "/bus/usb/001/007", "");
    write(roots_.dev + "/bus/usb/002/003", "");
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(roots_.dev + "/hidraw5", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  void usbDevice(const std::string& name, const std::string& vid, const std::string& pid, int bus, int addr,
                 const std::string& serial) {
    const fs::path d = fs::path(devices()) / name;
    write(d / "idVendor", vid);
    write(d / "idProduct", pid);
    write(d / "busnum", std::to_string(bus));
    write(d / "devnum", std::to_string(addr));
    if (!serial.empty()) write(d / "serial", serial);
    fs::create_directories(roots_.sys + "/bus/usb/devices");
    fs::create_directory_symlink(d, roots_.sys + "/bus/usb/devices/" + name);
  }
  void node(const std::string& cls, const std::string& name, const std::string& below,
            const std::string& index) {
    const fs::path d = fs::path(devices()) / below;
    fs::create_directories(d);
    if (!index.empty()) write(d / "index", index);
    fs::create_directories(roots_.sys + "/class/" + cls);
    fs::create_directory_symlink(d, roots_.sys + "/class/" + cls + "/" + name);
  }
  std::string devices() const { return roots_.sys + "/devices/pci0000:00/0000:00:14.0/usb1"; }

  std::string root_;
  sdk::DiscoveryRoots roots_;
};

TEST_F(FakeSysfs, FindsEachCameraWithItsOwnNodesBusAndSerial) {
  const std::vector<DeviceInfo> found = sdk::discoverCameras(roots_);
  ASSERT_EQ(found.size(), 2u);
  const DeviceInfo& a = found[0];
  EXPECT_EQ(a.busNumber, 1);
  EXPECT_EQ(a.deviceAddress, 7);
  EXPECT_EQ(a.usbSerial, "SN-ONE");
  EXPECT_EQ(a.usbPath, roots_.dev + "/bus/usb/001/007");
  // The capture node (index 0) first, although its number is higher; the other camera's video0 is not ours.
  EXPECT_EQ(a.videoNodes, (std::vector<std::string>{roots_.dev + "/video3", roots_.dev + "/video2"}));
  EXPECT_EQ(a.hidrawNodes, (std::vector<std::string>{roots_.dev + "/hidraw5"}));
  EXPECT_EQ(a.name, roots_.dev + "/video3");
  EXPECT_FALSE(a.isVirtual);
  EXPECT_EQ(a.access.size(), 3u);  // the video and hidraw nodes; no USB path in V4L2 mode

  const DeviceInfo& b = found[1];
  EXPECT_EQ(b.busNumber, 2);
  EXPECT_EQ(b.deviceAddress, 3);
  EXPECT_TRUE(b.videoNodes.empty());
  EXPECT_TRUE(b.usbSerial.empty());
  // Without a video node the camera is opened over USB: its name is the USB path.
  EXPECT_EQ(b.name, roots_.dev + "/bus/usb/002/003");
  ASSERT_EQ(b.access.size(), 1u);
  EXPECT_EQ(b.access[0].path, b.name);
}

// The access of each node as an unprivileged user sees it: as root the
// discovery runs in a child process that has dropped to nobody.
std::vector<NodeAccess> accessAsUser(const sdk::DiscoveryRoots& roots) {
  if (::geteuid() != 0) return sdk::discoverCameras(roots).at(0).access;
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    std::string out;
    try {
      const std::vector<DeviceInfo> found = sdk::discoverCameras(roots);
      for (const NodeAccess& a : found.at(0).access) {
        out += a.path + "\t" + (a.readable ? "r" : "-") + (a.writable ? "w" : "-") + "\t" + a.problem + "\n";
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "discovery as nobody: %s\n", e.what());
      ::_exit(4);
    }
    const ssize_t n = ::write(fds[1], out.data(), out.size());
    ::_exit(n == static_cast<ssize_t>(out.size()) ? 0 : 3);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<NodeAccess> out;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    NodeAccess a;
    a.path = line.substr(0, t1);
    a.readable = line[t1 + 1] == 'r';
    a.writable = line[t1 + 2] == 'w';
    a.problem = line.substr(t2 + 1);
    out.push_back(a);
  }
  return out;
}

TEST_F(FakeSysfs, NamesTheNodeAndTheMissingPermission) {
  // Everything readable and writable by anyone but the hidraw node, which nobody may write.
  fs::permissions(root_, fs::perms::all);
  for (const char* n : {"video0", "video2", "video3"}) fs::permissions(roots_.dev + "/" + n, fs::perms::all);
  fs::permissions(roots_.dev + "/hidraw5",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::vector<NodeAccess> access = accessAsUser(roots_);
  ASSERT_EQ(access.size(), 3u);
  bool named = false;
  for (const NodeAccess& n : access) {
    if (n.path != roots_.dev + "/hidraw5") {
      EXPECT_TRUE(n.problem.empty()) << n.problem;
      continue;
    }
    named = true;
    EXPECT_TRUE(n.readable);
    EXPECT_FALSE(n.writable);
    EXPECT_NE(n.problem.find(roots_.dev + "/hidraw5: no write permission for this user (-r--r--r--"),
              std::string::npos)
        << n.problem;
  }
  EXPECT_TRUE(named);
}

TEST(DeviceOpen, AMissingNodeOrUnknownNameIsNotFoundWithWhatExists) {
  struct Case {
    const char* name;
    const char* says;
  } cases[] = {
      {"/dev/video97", "/dev/video97"},
      {"camera-one", "unknown device 'camera-one'"},
      {"serial:NO-SUCH", "no camera with serial number 'NO-SUCH'"},
      {"v4l2", "no video node of the camera found"},
  };
  for (const Case& c : cases) {
    try {
      Device::open(c.name);
      ADD_FAILURE() << c.name << " opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::NotFound) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("virtual-usb"), std::string::npos)
          << "lists what exists: " << e.what();
    }
  }
}

TEST(DeviceOpen, VirtualCamerasByNameAndSerialReportTheirTransport) {
  const std::string serial = virt::DeviceInfo::Default().serialNumber;
  ASSERT_FALSE(serial.empty());
  auto v = Device::open("virtual");
  EXPECT_EQ(v->transport(), Transport::V4l2);
  EXPECT_TRUE(v->info().isVirtual);
  v.reset();
  auto u = Device::open("virtual-usb");
  EXPECT_EQ(u->transport(), Transport::Usb);
  u.reset();
  auto s = Device::openBySerial(serial);
  EXPECT_EQ(s->info().name, "virtual");
  EXPECT_EQ(s->info().usbSerial, serial);
}

// The virtual camera takes every camera call of the process: it opens only
// alone, and nothing else opens beside it.
TEST(DeviceOpen, AVirtualCameraIsOpenOnlyAlone) {
  auto v = Device::open("virtual");
  for (const char* other : {"virtual", "virtual-usb", "/dev/video97", "/dev/bus/usb/001/002"}) {
    try {
      Device::open(other);
      ADD_FAILURE() << other << " opened beside the virtual camera";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::Busy) << other << ": " << e.what();
    }
  }
  v.reset();
  EXPECT_EQ(Device::open("virtual-usb")->transport(), Transport::Usb);
}

// The named node is the node used, not the first node of the camera's ids.
TEST(CameraConnection, AVideoNodeByPathIsThatNodeOrAReason) {
  virt::VirtualCameraOptions o;
  o.nodeRefusingGFmt = true;  // /dev/video3, listed first, the camera's ids
  o.pciNode = true;           // /dev/video5, a PCI device
  virt::ScopedVirtualCamera cam(o);
  struct Case {
    const char* path;
    int result;
    const char* reason;
  } cases[] = {
      {"/dev/video3", -19, "does not capture video"},
      {"/dev/video5", -19, "not a video node of the camera"},
      {"/dev/video9", -19, "no such node"},
      {"/dev/sub/video0", -19, "not a node in /dev/"},
  };
  for (const Case& c : cases) {
    UVCCamera camera;
    EXPECT_EQ(camera.connectVideoNode(c.path), c.result) << c.path;
    EXPECT_NE(camera.nodeFailure().find(c.reason), std::string::npos)
        << c.path << ": " << camera.nodeFailure();
    EXPECT_EQ(camera.getPreviewObj(), nullptr);
    EXPECT_EQ(camera.videoFd, -1);
  }
  UVCCamera camera;
  ASSERT_EQ(camera.connectVideoNode("/dev/video0"), 0);
  ASSERT_NE(camera.getPreviewObj(), nullptr);
  EXPECT_EQ(cam.camera().openedPaths().back(), "/dev/video0");
  EXPECT_EQ(camera.connectVideoNode("/dev/video0"), -6);
  camera.release();
  EXPECT_EQ(cam.camera().openFdCount(), 0);
}

// connectUsb opens over USB although a video node of the camera exists.
TEST(CameraConnection, UsbOpenSkipsTheVideoNode) {
  virt::ScopedVirtualCamera cam;
  UVCCamera camera;
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_EQ(camera.connectUsb(TARNEL_CAMERA_VENDOR_ID, kCameraProductId, fd, 1, 2, "/dev/bus/usb/001/002"),
            0);
  EXPECT_EQ(camera.videoFd, -1);
  EXPECT_NE(camera.mDeviceHandle, nullptr);
  EXPECT_TRUE(cam.camera().openedPaths().empty());
  camera.release();
  ::close(fd);
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

TEST(Diagnostics, TheEngineLinesReachTheCallback) {
  std::mutex m;
  std::vector<std::string> lines;
  setDiagnosticsCallback([&](const std::string& tag, const std::string& line) {
    std::lock_guard<std::mutex> lock(m);
    lines.push_back(tag + ": " + line);
  });
  Device::open("virtual").reset();
  setDiagnosticsCallback(nullptr);
  std::lock_guard<std::mutex> lock(m);
  bool released = false;
  for (const std::string& l : lines) {
    released = released || (l.find("UVCPreview: ") == 0 && l.find("release finish") != std::string::npos);
  }
  EXPECT_TRUE(released) << lines.size() << " lines";
}

}  // namespace
}  // namespace tarnel
