// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Finding the camera's USB devices and their nodes through sysfs, and checking access to them.
#include "sdk/Discovery.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "model/DeviceRecords.h"

namespace tarnel::sdk {

namespace fs = std::filesystem;

namespace {

// Walks the USB device entries in sysfs, keeps those whose vendor and product ids match, and
// builds a DeviceInfo for each. The video and hidraw nodes are tied to a USB device by comparing
// resolved sysfs paths, so two cameras of the same model keep their own nodes. Each node to be
// opened then goes through checkAccess, whose problem text is what DeviceInfo::accessible later
// looks at. Nothing is cached, so every call reads sysfs afresh. The virtual cameras are fixed
// records that listDevices appends on request.
constexpr uint16_t kVendorId = static_cast<uint16_t>(TARNEL_CAMERA_VENDOR_ID);
constexpr uint16_t kProductId = 0x0103;

// A file that is missing or cannot be read gives an empty string, so callers see an absent
// attribute and an empty one alike.
std::string readAttribute(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The whole text must be hexadecimal and fit 16 bits: "0103" gives 0x0103, while "01g3" stops at
// the g and fails. On failure *out keeps its old value.
bool readHex(const fs::path& p, uint16_t* out) {
  const std::string s = readAttribute(p);
  if (s.empty()) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 16);
  if (end == nullptr || *end != '\0' || v > 0xFFFF) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

// Gives 0 when the attribute is missing or does not start with a number.
int readInt(const fs::path& p) { return std::atoi(readAttribute(p).c_str()); }

// The number at the end of a node name ("video12" -> 12), for ordering.
long nodeNumber(const std::string& name) {
  size_t i = name.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
  // A name without trailing digits gets LONG_MAX and so sorts after the numbered ones.
  return i < name.size() ? std::strtol(name.c_str() + i, nullptr, 10) : LONG_MAX;
}

bool isBelow(const fs::path& node, const fs::path& ancestor) {
  const std::string n = node.string();
  // The added slash keeps siblings apart: without it a device at ".../1-1" would also claim the
  // nodes of ".../1-10".
  const std::string a = ancestor.string() + "/";
  return n.compare(0, a.size(), a) == 0;
}

// Names in `classDir` (e.g. /sys/class/video4linux) whose resolved sysfs
// path lies below `usbDevice`, ordered by `index` attribute then number.
std::vector<std::string> nodesBelow(const fs::path& classDir, const fs::path& usbDevice) {
  struct Entry {
    int index;
    long number;
    std::string name;
  };
  std::vector<Entry> found;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(classDir, ec)) {
    std::error_code ec2;
    // Class entries are symbolic links into the device tree; only the resolved path shows which
    // USB device a node hangs from.
    const fs::path real = fs::canonical(e.path(), ec2);
    if (ec2 || !isBelow(real, usbDevice)) continue;
    const std::string name = e.path().filename().string();
    const std::string index = readAttribute(e.path() / "index");
    found.push_back({index.empty() ? 0 : std::atoi(index.c_str()), nodeNumber(name), name});
  }
  // Index goes first, so video4 with index 0 comes before video3 with index 1. On equal indexes
  // the number is compared as a number, which puts video2 before video10.
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    return a.index != b.index ? a.index < b.index : a.number < b.number;
  });
  std::vector<std::string> names;
  for (const Entry& e : found) names.push_back(e.name);
  return names;
}

std::string modeText(mode_t m) {
  std::string s = S_ISCHR(m) ? "c" : S_ISDIR(m) ? "d" : "-";
  const char* rwx = "rwxrwxrwx";
  // Walks the nine permission bits from owner read (0400) down to others' execute (0001). A
  // character device with mode 0660 becomes "crw-rw----".
  for (int i = 0; i < 9; ++i) s += (m & (0400 >> i)) ? rwx[i] : '-';
  return s;
}

}  // namespace

// An empty `problem` means both permissions are there; the owner and mode are looked up only when
// one is missing.
NodeAccess checkAccess(const std::string& path) {
  NodeAccess a;
  a.path = path;
  a.readable = ::access(path.c_str(), R_OK) == 0;
  a.writable = ::access(path.c_str(), W_OK) == 0;
  if (a.readable && a.writable) return a;
  struct ::stat st {};
  // A node that does not exist fails both access calls and ends here, with the system's reason
  // instead of a permission text.
  if (::stat(path.c_str(), &st) != 0) {
    a.problem = path + ": " + std::strerror(errno);
    return a;
  }
  std::string missing = !a.readable && !a.writable ? "no read and write permission"
                        : !a.readable              ? "no read permission"
                                                   : "no write permission";
  // Ids without an entry in the user or group database are shown as numbers.
  const passwd* pw = ::getpwuid(st.st_uid);
  const group* gr = ::getgrgid(st.st_gid);
  const std::string owner = (pw != nullptr ? std::string(pw->pw_name) : std::to_string(st.st_uid)) + ":" +
                            (gr != nullptr ? std::string(gr->gr_name) : std::to_string(st.st_gid));
  a.problem = path + ": " + missing + " for this user (" + modeText(st.st_mode) + " " + owner + ")";
  return a;
}

bool parseUsbPath(const std::string& path, int* busnum, int* devaddr) {
  unsigned bus = 0, dev = 0;
  char tail = 0;
  // The trailing %c catches leftovers: "/dev/bus/usb/001/002" converts two fields and passes,
  // "/dev/bus/usb/001/002x" converts three and is refused. Leading zeros are fine, as %u reads
  // decimal. The outputs are written only after the range check.
  if (std::sscanf(path.c_str(), "/dev/bus/usb/%u/%u%c", &bus, &dev, &tail) != 2) return false;
  if (bus == 0 || bus > 255 || dev == 0 || dev > 127) return false;
  *busnum = static_cast<int>(bus);
  *devaddr = static_cast<int>(dev);
  return true;
}

std::vector<DeviceInfo> discoverCameras(const DiscoveryRoots& roots) {
  std::vector<DeviceInfo> out;
  const fs::path usbDevices = fs::path(roots.sys) / "bus/usb/devices";
  // With the error code overload, a missing sysfs directory gives an empty list and not an
  // exception.
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(usbDevices, ec)) {
    uint16_t vid = 0, pid = 0;
    // Interface entries such as "1-2:1.0" sit in the same directory but have no idVendor, so they
    // drop out here.
    if (!readHex(e.path() / "idVendor", &vid) || !readHex(e.path() / "idProduct", &pid)) continue;
    if (vid != kVendorId || pid != kProductId) continue;
    std::error_code ec2;
    // nodesBelow compares against resolved paths, so the device's own link has to be resolved too.
    const fs::path real = fs::canonical(e.path(), ec2);
    if (ec2) continue;
    DeviceInfo d;
    d.vendorId = vid;
    d.productId = pid;
    d.busNumber = readInt(e.path() / "busnum");
    d.deviceAddress = readInt(e.path() / "devnum");
    d.usbSerial = readAttribute(e.path() / "serial");
    char usb[64];
    // The numbers are padded to three digits as in the device tree: bus 1, address 2 ends in
    // "/001/002".
    std::snprintf(usb, sizeof usb, "%s/bus/usb/%03d/%03d", roots.dev.c_str(), d.busNumber, d.deviceAddress);
    d.usbPath = usb;
    for (const std::string& n : nodesBelow(fs::path(roots.sys) / "class/video4linux", real))
      d.videoNodes.push_back(roots.dev + "/" + n);
    for (const std::string& n : nodesBelow(fs::path(roots.sys) / "class/hidraw", real))
      d.hidrawNodes.push_back(roots.dev + "/" + n);
    // The first video node names the camera; without one, the USB path does, and the access check
    // below follows the same choice.
    d.name = d.videoNodes.empty() ? d.usbPath : d.videoNodes.front();
    // The nodes opening `name` uses: the video and hidraw nodes, or the USB device.
    for (const std::string& n : d.videoNodes) d.access.push_back(checkAccess(n));
    for (const std::string& n : d.hidrawNodes) d.access.push_back(checkAccess(n));
    if (d.videoNodes.empty()) d.access.push_back(checkAccess(d.usbPath));
    out.push_back(std::move(d));
  }
  // Directory iteration has no set order, so sorting keeps the list stable between calls.
  std::sort(out.begin(), out.end(), [](const DeviceInfo& a, const DeviceInfo& b) {
    return a.busNumber != b.busNumber ? a.busNumber < b.busNumber : a.deviceAddress < b.deviceAddress;
  });
  return out;
}

// `access` stays empty because there are no real nodes to check, which makes accessible() true for
// both. Only "virtual" lists video and hidraw nodes; "virtual-usb" has just the USB path.
std::vector<DeviceInfo> virtualCameras() {
  std::vector<DeviceInfo> out;
  for (const char* name : {"virtual", "virtual-usb"}) {
    DeviceInfo d;
    d.name = name;
    d.isVirtual = true;
    d.vendorId = kVendorId;
    d.productId = kProductId;
    d.busNumber = 1;
    d.deviceAddress = 2;
    d.usbPath = "/dev/bus/usb/001/002";
    if (std::strcmp(name, "virtual") == 0) {
      d.videoNodes = {"/dev/video0"};
      d.hidrawNodes = {"/dev/hidraw0"};
    }
    d.usbSerial = virt::DeviceInfo::Default().serialNumber;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace tarnel::sdk

namespace tarnel {

bool DeviceInfo::accessible() const noexcept {
  for (const NodeAccess& a : access)
    if (!a.problem.empty()) return false;
  return true;
}

// Virtual cameras go after the real ones, outside the bus and address order.
std::vector<DeviceInfo> listDevices(bool includeVirtual) {
  std::vector<DeviceInfo> out = sdk::discoverCameras();
  if (includeVirtual) {
    for (DeviceInfo& d : sdk::virtualCameras()) out.push_back(std::move(d));
  }
  return out;
}

}  // namespace tarnel
