// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The device side of the USB/IP protocol on one connected socket (vhci_hcd on the other end).
#include "usbip/UsbIpServer.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace tarnel::usbip {
namespace {

// Turns the byte stream of a socket into calls on a UsbIpDevice and sends the results back. run()
// takes one header at a time; control and OUT requests are finished on its own thread, while IN
// requests are parked in pending_ for inLoop(), which runs once per endpoint. An IN request may be
// answered only by whoever erases it from pending_ under mutex_, which settles the race between
// completion and unlink. Answers are sent with mutex_ held in inLoop(), so the lock order is
// mutex_ before writeMutex_. After stop(), the endpoint threads must be joined before the object
// goes away.
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
void putBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Reads exactly size bytes; false on end of stream or error.
bool readAll(int fd, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // A stream socket may split a message, for example 20 bytes of a 48-byte header and then 28,
    // so reading resumes at data + done.
    ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

constexpr size_t kMaxTransfer = 16u << 20;  // refuse absurd lengths instead of allocating them
// Longest wait asked of the device in one call; between calls inLoop() looks again at stopping_
// and at unlinked requests.
constexpr auto kInPoll = std::chrono::milliseconds(20);

}  // namespace

UsbIpServer::UsbIpServer(int fd, UsbIpDevice& device) : fd_(fd), device_(device) {}

UsbIpServer::~UsbIpServer() {
  stop();
  joinEndpoints();
}

void UsbIpServer::stop() {
  // Only the first caller goes on, so the calls from run() and the destructor are harmless repeats
  // and disconnected() is called once.
  if (stopping_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
  device_.disconnected();
  // Taking the mutex closes a gap: a waiter that read stopping_ as false is already asleep once
  // the lock is obtained, so the notification cannot be missed.
  std::lock_guard<std::mutex> lock(mutex_);
  pendingCv_.notify_all();
}

int UsbIpServer::run() {
  uint8_t hdr[kHeaderBytes];
  int result = 0;
  while (!stopping_.load()) {
    if (!readAll(fd_, hdr, sizeof hdr)) break;  // peer closed: the device was detached
    const uint32_t command = be32(hdr);
    if (command == kCmdSubmit) {
      result = handleSubmit(hdr);
    } else if (command == kCmdUnlink) {
      result = handleUnlink(hdr);
    } else {
      std::fprintf(stderr, "usbip: unknown command %u\n", command);
      result = -EPROTO;
    }
    if (result < 0) break;
  }
  stop();
  joinEndpoints();
  return result;
}

void UsbIpServer::joinEndpoints() {
  std::map<uint8_t, InEndpoint> endpoints;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    endpoints.swap(endpoints_);
  }
  for (auto& [ep, in] : endpoints)
    if (in.thread.joinable()) in.thread.join();
}

int UsbIpServer::handleSubmit(const uint8_t* hdr) {
  submits_.fetch_add(1);
  Urb urb;
  urb.seqnum = be32(hdr + 4);
  urb.devid = be32(hdr + 8);
  const uint32_t direction = be32(hdr + 12);
  const uint32_t epNumber = be32(hdr + 16) & 0x0F;
  urb.length = be32(hdr + 24);
  const uint32_t packets = be32(hdr + 32);
  const uint8_t* setupBytes = hdr + 40;
  urb.endpoint = static_cast<uint8_t>(epNumber | (direction == kDirIn ? 0x80 : 0));
  if (urb.length > kMaxTransfer) return -EPROTO;

  std::vector<uint8_t> out;
  if (direction == kDirOut && urb.length > 0) {
    out.resize(urb.length);
    if (!readAll(fd_, out.data(), out.size())) return -EPIPE;
  }
  // Isochronous requests carry one 16-byte descriptor per packet (offset, length, actual
  // length, status); only isochronous IN is offered.
  if (packets != 0 && packets != 0xFFFFFFFFu) {
    if (packets > 4096) return -EPROTO;
    std::vector<uint8_t> iso(size_t(packets) * 16);
    if (!readAll(fd_, iso.data(), iso.size())) return -EPIPE;
    if (direction != kDirIn || epNumber == 0) return sendRetSubmit(urb, -EPIPE, nullptr, 0) ? 0 : -EPIPE;
    urb.startFrame = be32(hdr + 28);
    for (uint32_t k = 0; k < packets; ++k) {
      const uint32_t offset = be32(&iso[16 * k]), len = be32(&iso[16 * k + 4]);
      if (uint64_t(offset) + len > urb.length) return -EPROTO;
      urb.iso.emplace_back(offset, len);
    }
  }

  if (epNumber == 0) {
    UsbSetup setup;
    setup.bmRequestType = setupBytes[0];
    setup.bRequest = setupBytes[1];
    setup.wValue = uint16_t(setupBytes[2] | (setupBytes[3] << 8));
    setup.wIndex = uint16_t(setupBytes[4] | (setupBytes[5] << 8));
    setup.wLength = uint16_t(setupBytes[6] | (setupBytes[7] << 8));
    const bool in = (setup.bmRequestType & 0x80) != 0;
    std::vector<uint8_t> data(std::max<size_t>(setup.wLength, 1), 0);
    if (!in && !out.empty())
      std::memcpy(data.data(), out.data(), std::min<size_t>(out.size(), setup.wLength));
    int r = device_.control(setup, data.data());
    if (r < 0) return sendRetSubmit(urb, r, nullptr, 0) ? 0 : -EPIPE;
    uint32_t actual = std::min<uint32_t>(static_cast<uint32_t>(r),
                                         in ? std::min<uint32_t>(setup.wLength, urb.length) : setup.wLength);
    return sendRetSubmit(urb, 0, in ? data.data() : nullptr, actual) ? 0 : -EPIPE;
  }

  if (direction == kDirOut) {
    int r = device_.transferOut(urb.endpoint, out.data(), out.size());
    if (r < 0) return sendRetSubmit(urb, r, nullptr, 0) ? 0 : -EPIPE;
    return sendRetSubmit(urb, 0, nullptr, static_cast<uint32_t>(r)) ? 0 : -EPIPE;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  pending_[urb.seqnum] = urb;
  auto it = endpoints_.find(urb.endpoint);
  if (it == endpoints_.end()) {
    InEndpoint& in = endpoints_[urb.endpoint];
    in.thread = std::thread(&UsbIpServer::inLoop, this, urb.endpoint);
  }
  pendingCv_.notify_all();
  return 0;
}

int UsbIpServer::handleUnlink(const uint8_t* hdr) {
  unlinks_.fetch_add(1);
  const uint32_t seqnum = be32(hdr + 4);
  const uint32_t devid = be32(hdr + 8);
  const uint32_t victim = be32(hdr + 20);
  bool wasPending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once the erase fails for a request that was pending, its answer has already been written,
    // because inLoop() erases and sends under the same lock.
    wasPending = pending_.erase(victim) > 0;
  }
  // A cancelled request is never answered afterwards; one already answered reports 0.
  return sendRetUnlink(seqnum, devid, wasPending ? -ECONNRESET : 0) ? 0 : -EPIPE;
}

void UsbIpServer::inLoop(uint8_t endpoint) {
  std::vector<uint8_t> buffer;
  // Data the device gave for a request that was unlinked meanwhile: it goes to the next
  // request of this endpoint instead of being lost (a HID report, a stream payload).
  std::vector<uint8_t> carry;
  bool haveCarry = false;
  while (!stopping_.load()) {
    Urb urb;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto oldest = [&]() {
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
          if (it->second.endpoint == endpoint) return it;
        return pending_.end();
      };
      pendingCv_.wait(lock, [&] { return stopping_.load() || oldest() != pending_.end(); });
      if (stopping_.load()) return;
      // Works on a copy, so the lock can be released during the device call while the entry stays
      // in pending_ for an unlink to find.
      urb = oldest()->second;
      // Leftover data is served without asking the device: 8 bytes kept from an unlinked request
      // answer a 64-byte one as a short transfer.
      if (haveCarry && carry.size() <= urb.length) {
        pending_.erase(urb.seqnum);
        sendRetSubmit(urb, 0, carry.data(), static_cast<uint32_t>(carry.size()));
        haveCarry = false;
        continue;
      }
    }
    haveCarry = false;  // too long for this request: dropped
    if (!urb.iso.empty()) {
      std::vector<uint8_t> data;
      std::vector<uint32_t> actual;
      if (!completeIso(urb, &data, &actual)) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      if (pending_.erase(urb.seqnum) == 0) continue;  // unlinked: isochronous data may be lost
      sendRetSubmit(urb, 0, data.data(), static_cast<uint32_t>(data.size()), &actual);
      isoPackets_.fetch_add(actual.size());
      continue;
    }
    buffer.resize(std::max<uint32_t>(urb.length, 1));
    int r = device_.transferIn(endpoint, buffer.data(), urb.length, kInPoll);
    if (r == -EAGAIN) continue;  // nothing yet: the request stays pending
    // Clamped so that neither the answer nor the carried data can run past the request's length.
    const uint32_t actual = r < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(r), urb.length);
    std::lock_guard<std::mutex> lock(mutex_);
    // Answer only if the request was not unlinked meanwhile (vhci drops a device that
    // answers an unknown seqnum).
    if (pending_.erase(urb.seqnum) == 0) {
      if (r >= 0) {
        carry.assign(buffer.begin(), buffer.begin() + actual);
        haveCarry = true;
      }
      continue;
    }
    if (r < 0) {
      sendRetSubmit(urb, r, nullptr, 0);
    } else {
      sendRetSubmit(urb, 0, buffer.data(), actual);
    }
  }
}

bool UsbIpServer::completeIso(const Urb& urb, std::vector<uint8_t>* data, std::vector<uint32_t>* actual) {
  std::vector<uint8_t> packet;
  for (size_t k = 0; k < urb.iso.size(); ++k) {
    const uint32_t len = urb.iso[k].second;
    packet.resize(std::max<uint32_t>(len, 1));
    int r =
        device_.transferIn(urb.endpoint, packet.data(), len, k == 0 ? kInPoll : std::chrono::milliseconds(0));
    if (k == 0 && r == -EAGAIN) return false;
    const uint32_t n = r > 0 ? std::min<uint32_t>(uint32_t(r), len) : 0;
    // The data of all packets goes compacted; the host moves each to its offset.
    data->insert(data->end(), packet.begin(), packet.begin() + n);
    actual->push_back(n);
  }
  return true;
}

bool UsbIpServer::sendRetSubmit(const Urb& urb, int status, const uint8_t* data, uint32_t actual,
                                const std::vector<uint32_t>* isoActual) {
  const size_t isoBytes = isoActual ? isoActual->size() * 16 : 0;
  // With null data, actual is still reported but no payload follows, which is how OUT requests
  // tell how much was taken. Zero-filling covers the header fields not set below.
  std::vector<uint8_t> msg(kHeaderBytes + (data ? actual : 0) + isoBytes, 0);
  putBe32(&msg[0], kRetSubmit);
  putBe32(&msg[4], urb.seqnum);
  // devid, direction and endpoint are zero in answers.
  putBe32(&msg[20], static_cast<uint32_t>(status));
  putBe32(&msg[24], actual);
  if (data && actual) std::memcpy(&msg[kHeaderBytes], data, actual);
  if (isoActual) {
    putBe32(&msg[28], urb.startFrame);
    putBe32(&msg[32], static_cast<uint32_t>(isoActual->size()));
    // The descriptors follow the compacted data and repeat each packet's requested offset and
    // length, with the actual length beside them.
    uint8_t* d = &msg[kHeaderBytes + (data ? actual : 0)];
    for (size_t k = 0; k < isoActual->size(); ++k, d += 16) {
      putBe32(d, urb.iso[k].first);
      putBe32(d + 4, urb.iso[k].second);
      putBe32(d + 8, (*isoActual)[k]);
      putBe32(d + 12, 0);
    }
  }
  return writeAll(msg.data(), msg.size());
}

bool UsbIpServer::sendRetUnlink(uint32_t seqnum, uint32_t /*devid*/, int status) {
  uint8_t msg[kHeaderBytes] = {};
  putBe32(&msg[0], kRetUnlink);
  putBe32(&msg[4], seqnum);
  putBe32(&msg[20], static_cast<uint32_t>(status));
  return writeAll(msg, sizeof msg);
}

bool UsbIpServer::writeAll(const uint8_t* data, size_t size) {
  // Held across the whole loop, since a message may need several sends and another thread's answer
  // must not land between them.
  std::lock_guard<std::mutex> lock(writeMutex_);
  size_t done = 0;
  while (done < size) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process.
    ssize_t n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace tarnel::usbip
