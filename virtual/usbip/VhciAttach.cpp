// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Attaches a socket as a virtual USB device to the local vhci_hcd controller through sysfs.
#include "usbip/VhciAttach.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tarnel::usbip {
namespace {

int writeSysfs(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  ssize_t n = ::write(fd, text.data(), text.size());
  int err = n < 0 ? -errno : 0;
  ::close(fd);
  return err;
}

}  // namespace

VhciAttach::~VhciAttach() {
  if (serverFd_ >= 0) ::close(serverFd_);
}

int VhciAttach::freePort() {
  // Lines: "hub port sta spd dev sockfd local_busid"; status 4 (VDEV_ST_NULL) is free.
  std::ifstream in(std::string(kSysfs) + "/status");
  if (!in) return -ENODEV;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string hub;
    int port = -1, status = -1;
    words >> hub >> port >> status;
    if (hub == "hs" && status == 4) return port;
  }
  return -EBUSY;
}

int VhciAttach::attach(int port, int speed) {
  if (port < 0) port = freePort();
  if (port < 0) {
    error_ = port == -ENODEV ? "vhci_hcd is not loaded (modprobe vhci-hcd)" : "no free vhci_hcd port";
    return port;
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    error_ = std::string("socketpair: ") + std::strerror(errno);
    return -errno;
  }
  const unsigned devid = (1u << 16) | unsigned(port + 2);  // bus 1, a device number per port
  char text[64];
  std::snprintf(text, sizeof text, "%d %d %u %d", port, sv[1], devid, speed);
  int r = writeSysfs(std::string(kSysfs) + "/attach", text);
  ::close(sv[1]);  // the kernel holds its own reference now
  if (r < 0) {
    ::close(sv[0]);
    error_ = std::string("writing the vhci_hcd attach file: ") + std::strerror(-r);
    return r;
  }
  serverFd_ = sv[0];
  port_ = port;
  attached_ = true;
  return 0;
}

int VhciAttach::detach() {
  if (!attached_) return 0;
  attached_ = false;
  int r = writeSysfs(std::string(kSysfs) + "/detach", std::to_string(port_));
  return r == -EINVAL ? 0 : r;  // already gone
}

}  // namespace tarnel::usbip
