// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// tarnel-usbip: attaches the virtual camera to this machine's vhci_hcd and serves it over USB/IP.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "model/DeviceModel.h"
#include "usbip/CameraUsbDevice.h"
#include "usbip/CommandJournal.h"
#include "usbip/UsbIpServer.h"
#include "usbip/VhciAttach.h"

using namespace tarnel;

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: tarnel-usbip [options]\n"
               "Attaches the virtual Tarnel camera to this machine (vhci_hcd must be loaded; run as root)\n"
               "and serves it until SIGINT/SIGTERM or until the kernel lets it go.\n"
               "  --port N                vhci_hcd port (default: the first free high-speed port)\n"
               "  --fps N                 composite frames per second (default 15)\n"
               "  --no-hid                leave out the HID interface\n"
               "  --journal FILE          append every command the camera receives to FILE\n"
               "  --state FILE            keep the camera's settings in FILE\n"
               "  --ready FILE            create FILE once the device is attached\n"
               "  --disconnect-after N    drop off the bus (close the USB/IP socket) after N frames\n"
               "  --fault-xu SEL:OFFSET   invert byte OFFSET of every GET_CUR answer of extension-unit\n"
               "                          selector SEL (for trying tests that must notice it)\n");
}

std::atomic<usbip::UsbIpServer*> gServer{nullptr};

}  // namespace

int main(int argc, char** argv) {
  int port = -1;
  double fps = 15;
  bool hid = true;
  std::string journalPath, statePath, readyPath;
  uint64_t disconnectAfter = 0;
  unsigned faultSelector = 0, faultOffset = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") port = std::atoi(value().c_str());
    else if (a == "--fps") fps = std::atof(value().c_str());
    else if (a == "--no-hid") hid = false;
    else if (a == "--journal") journalPath = value();
    else if (a == "--state") statePath = value();
    else if (a == "--ready") readyPath = value();
    else if (a == "--disconnect-after") disconnectAfter = std::strtoull(value().c_str(), nullptr, 10);
    else if (a == "--fault-xu") {
      if (std::sscanf(value().c_str(), "%u:%u", &faultSelector, &faultOffset) != 2 || faultSelector > 255 ||
          faultOffset > 63) {
        usage();
        return 2;
      }
    }
    else if (a == "-h" || a == "--help") { usage(); return 0; }
    else { usage(); return 2; }
  }
  if (!(fps > 0 && fps <= 1000)) {
    std::fprintf(stderr, "tarnel-usbip: --fps must be in (0, 1000]\n");
    return 2;
  }

  // Signals are taken by one thread with sigwait; every other thread has them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  virt::DeviceModel model;
  usbip::CameraUsbOptions options;
  options.hidInterface = hid;
  options.framePeriod = std::chrono::microseconds(static_cast<long>(1e6 / fps));
  options.frameLimit = disconnectAfter;
  options.faultSelector = uint8_t(faultSelector);
  options.faultOffset = uint8_t(faultOffset);
  usbip::CameraUsbDevice device(model, options);
  usbip::CommandJournal journal(model, journalPath, statePath);
  device.setCommandObserver([&] { journal.update(); });

  usbip::VhciAttach vhci;
  if (vhci.attach(port) != 0) {
    std::fprintf(stderr, "tarnel-usbip: %s\n", vhci.error().c_str());
    return 1;
  }
  usbip::UsbIpServer server(vhci.serverFd(), device);
  gServer.store(&server);
  std::fprintf(stderr, "tarnel-usbip: camera %04x:0103 attached on vhci_hcd port %d\n", options.vendorId, vhci.port());
  journal.note("attached port " + std::to_string(vhci.port()));
  if (!readyPath.empty()) {
    if (std::FILE* f = std::fopen(readyPath.c_str(), "w")) {
      std::fprintf(f, "%d\n", vhci.port());
      std::fclose(f);
    }
  }

  std::atomic<bool> done{false};
  std::thread signalThread([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    if (done.load()) return;
    std::fprintf(stderr, "tarnel-usbip: signal %d, detaching\n", sig);
    vhci.detach();
    server.stop();
  });
  std::thread limitThread;
  if (disconnectAfter > 0) {
    limitThread = std::thread([&] {
      while (!done.load()) {
        if (device.waitFrameLimit(std::chrono::milliseconds(200))) {
          std::fprintf(stderr, "tarnel-usbip: %llu frames sent, disconnecting\n",
                       static_cast<unsigned long long>(disconnectAfter));
          journal.note("disconnected after frames");
          server.stop();
          return;
        }
      }
    });
  }

  int r = server.run();
  done.store(true);
  journal.update();
  journal.note("server ended " + std::to_string(r));
  pthread_kill(signalThread.native_handle(), SIGTERM);
  signalThread.join();
  if (limitThread.joinable()) limitThread.join();
  std::fprintf(stderr, "tarnel-usbip: served %llu requests, %llu frames\n",
               static_cast<unsigned long long>(server.submits()), static_cast<unsigned long long>(device.framesSent()));
  return r == 0 ? 0 : 1;
}
