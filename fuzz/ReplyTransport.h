// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Command-channel replies as a byte stream: played back from a fuzz input, or recorded from the device model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "transport/SystemCalls.h"

namespace tarnel::fuzz {

// Reply stream format, one record per exchange of the engine's command channels
// (the extension-unit ioctl on the video node, write and read on the hidraw node):
//   byte 0: outcome. outcome % 8 == 0 fails the exchange with errno
//           {EIO, EINVAL, EPIPE, ENODEV}[(outcome / 8) % 4]; anything else succeeds.
//   GET_CUR / GET_LEN / GET_INFO query and hidraw read: byte 1 = n, then n reply bytes
//           (n is cut to the size asked for; a hidraw read returns n).
//   SET_CUR query and hidraw write: nothing more.
// An exhausted stream fails every exchange with EIO, so no read ever waits.
constexpr int kFuzzVideoFd = 7001;
constexpr int kFuzzHidFd = 7002;

// Plays a reply stream back as the process's system calls (install with
// setSystemCalls). Descriptors kFuzzVideoFd and kFuzzHidFd are the camera's
// nodes; everything else fails. One thread at a time.
class ReplyPlayback : public SystemCalls {
 public:
  void reset(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    at_ = 0;
  }

  int open(const char* path, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override;
  int munmap(void* addr, size_t length) override;
  int waitReadable(int fd, int timeoutMs) override;
  ssize_t read(int fd, void* buf, size_t count) override;
  ssize_t write(int fd, const void* buf, size_t count) override;
  bool listDirectory(const char* path, std::vector<std::string>* names) override;
  int stat(const char* path, struct ::stat* st) override;
  bool readFile(const char* path, std::string* content) override;

 private:
  // Outcome of the next exchange: 0 success, or the errno it fails with.
  int outcome();
  // Copies the next reply (at most `capacity` bytes) into dst; its length.
  size_t reply(uint8_t* dst, size_t capacity);
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t at_ = 0;
};

// Forwards to `inner` (the virtual camera) and records each exchange on the
// camera's command channels in the reply stream format.
class ReplyRecorder : public SystemCalls {
 public:
  ReplyRecorder(SystemCalls& inner, int videoFd, int hidFd)
      : inner_(inner), videoFd_(videoFd), hidFd_(hidFd) {}
  const std::vector<uint8_t>& stream() const { return stream_; }
  void clear() { stream_.clear(); }

  int open(const char* path, int flags) override { return inner_.open(path, flags); }
  int close(int fd) override { return inner_.close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override;
  void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override {
    return inner_.mmap(addr, length, prot, flags, fd, offset);
  }
  int munmap(void* addr, size_t length) override { return inner_.munmap(addr, length); }
  int waitReadable(int fd, int timeoutMs) override { return inner_.waitReadable(fd, timeoutMs); }
  ssize_t read(int fd, void* buf, size_t count) override;
  ssize_t write(int fd, const void* buf, size_t count) override;
  bool listDirectory(const char* path, std::vector<std::string>* names) override {
    return inner_.listDirectory(path, names);
  }
  int stat(const char* path, struct ::stat* st) override { return inner_.stat(path, st); }
  bool readFile(const char* path, std::string* content) override { return inner_.readFile(path, content); }

 private:
  void record(int result, int err, const uint8_t* replyBytes, size_t n, bool hasReply);
  SystemCalls& inner_;
  int videoFd_;
  int hidFd_;
  std::vector<uint8_t> stream_;
};

}  // namespace tarnel::fuzz
