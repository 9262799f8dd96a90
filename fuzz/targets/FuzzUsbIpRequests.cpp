// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Fuzz target: USB/IP request streams through the device server of the virtual camera.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "model/CompositeFrameBuilder.h"
#include "model/DeviceModel.h"
#include "usbip/CameraUsbDevice.h"
#include "usbip/UsbIpServer.h"

using namespace tarnel;

namespace {

// What the stream endpoint sends: one composite frame of three payloads. The
// server never looks into it; rendering the model's frames would only slow
// the requests down.
const std::vector<uint8_t>& streamFrame() {
  static const std::vector<uint8_t> frame =
      virt::CompositeFrameBuilder()
          .tof(std::vector<uint8_t>(40000, 0x11))
          .imu(std::vector<uint8_t>(8, 0))
          .colour('3', {0xFF, 0xD8, 0xFF, 0xD9})
          .status(virt::CompositeFrameBuilder::MakeStatusPayload(200, 1))
          .build();
  return frame;
}

void sendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the server ended the connection
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  streamFrame();
  return 0;
}

// The input: one byte of device options (bit 0 isochronous streaming, bit 1 no
// HID interface, bit 2 the kernel waits for the answers), then the bytes
// vhci_hcd writes to the server's socket. A fresh device and server per input.
// The kernel's end writes the requests and reads every answer; it closes its
// sending side at once (the device is detached with requests pending) or,
// with bit 2, once no answer came for a while (the IN endpoints complete
// what they can), and reads on until the server shuts the socket.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kQuiet = std::chrono::milliseconds(10);
  constexpr auto kLongest = std::chrono::seconds(2);
  fuzz::ByteReader in(data, size);
  const uint8_t flags = in.byte();
  virt::DeviceModel model;
  usbip::CameraUsbOptions options;
  options.isochronous = (flags & 1) != 0;
  options.hidInterface = (flags & 2) == 0;
  options.framePeriod = std::chrono::microseconds(1000);
  options.frameSource = [](std::vector<uint8_t>* frame) {
    *frame = streamFrame();
    return true;
  };
  usbip::CameraUsbDevice device(model, options);

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) __builtin_trap();
  std::atomic<Clock::rep> lastAnswer{Clock::now().time_since_epoch().count()};
  std::atomic<bool> ended{false};
  std::thread kernelWrites([&] {
    sendAll(sv[1], in.rest(), in.restSize());
    if ((flags & 4) != 0) {
      const auto start = Clock::now();
      lastAnswer = start.time_since_epoch().count();
      for (;;) {
        const auto now = Clock::now();
        if (ended.load() || now - Clock::time_point(Clock::duration(lastAnswer.load())) >= kQuiet ||
            now - start >= kLongest)
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ::shutdown(sv[1], SHUT_WR);
  });
  std::thread kernelReads([&] {
    uint8_t answers[65536];
    for (;;) {
      const ssize_t n = ::read(sv[1], answers, sizeof answers);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      lastAnswer = Clock::now().time_since_epoch().count();
    }
    ended = true;
  });
  {
    usbip::UsbIpServer server(sv[0], device);
    server.run();
  }
  kernelWrites.join();
  kernelReads.join();
  ::close(sv[0]);
  ::close(sv[1]);
  return 0;
}
