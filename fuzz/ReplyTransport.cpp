// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Command-channel replies as a byte stream: playback over a fuzz input, recording over the virtual camera.
#include "ReplyTransport.h"

#include <linux/uvcvideo.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarnel::fuzz {

namespace {

constexpr uint8_t kSetCur = 0x01;
// The order is part of the stream format, since an outcome byte selects by index; moving an entry
// changes what existing seeds do.
constexpr int kErrnos[4] = {EIO, EINVAL, EPIPE, ENODEV};

int fail(int err) {
  errno = err;
  return -1;
}

// Outcome byte that reproduces a recorded result: 1 success, else the failure's code.
uint8_t outcomeByte(int result, int err) {
  if (result >= 0) return 1;
  // The inverse of ReplyPlayback::outcome: EPIPE has index 2 and becomes 16, which plays back as
  // 16 % 8 == 0 and (16 / 8) % 4 == 2. An errno outside the table is recorded as EIO.
  for (int i = 0; i < 4; ++i)
    if (kErrnos[i] == err) return static_cast<uint8_t>(i * 8);
  return 0;  // EIO
}

}  // namespace

int ReplyPlayback::outcome() {
  if (at_ >= size_) return EIO;
  const uint8_t b = data_[at_++];
  // 24 fails with ENODEV and 9 succeeds; only multiples of 8 fail, so 224 of the 256 byte values
  // let the exchange through.
  return b % 8 == 0 ? kErrnos[(b / 8) % 4] : 0;
}

size_t ReplyPlayback::reply(uint8_t* dst, size_t capacity) {
  if (at_ >= size_) return 0;
  size_t n = data_[at_++];
  // With n = 200, capacity 64 and 30 bytes left, 30 are copied. When capacity is what cuts n, the
  // surplus is not skipped: of 100 announced bytes, 64 are used and the other 36 are read as the
  // next records.
  n = std::min({n, capacity, size_ - at_});
  if (n > 0) std::memcpy(dst, data_ + at_, n);
  at_ += n;
  return n;
}

int ReplyPlayback::open(const char*, int) { return fail(ENOENT); }
int ReplyPlayback::close(int fd) { return fd == kFuzzVideoFd || fd == kFuzzHidFd ? 0 : fail(EBADF); }

int ReplyPlayback::ioctl(int fd, unsigned long request, void* arg) {
  // Refused before outcome() is called, so a foreign request uses up no stream bytes.
  if (fd != kFuzzVideoFd || request != UVCIOC_CTRL_QUERY || arg == nullptr) return fail(ENOTTY);
  auto* q = static_cast<uvc_xu_control_query*>(arg);
  if (const int err = outcome()) return fail(err);
  // A short reply leaves the rest of the caller's buffer as it was, and the ioctl result does not
  // tell how many bytes arrived.
  if (q->query != kSetCur && q->data != nullptr) reply(q->data, q->size);
  return 0;
}

void* ReplyPlayback::mmap(void*, size_t, int, int, int, off_t) {
  errno = ENODEV;
  return MAP_FAILED;
}
int ReplyPlayback::munmap(void*, size_t) { return fail(EINVAL); }
// Returns at once whatever the timeout, so a run does not block here.
int ReplyPlayback::waitReadable(int, int) { return 0; }

ssize_t ReplyPlayback::read(int fd, void* buf, size_t count) {
  if (fd != kFuzzHidFd) return fail(EBADF);
  if (const int err = outcome()) return fail(err);
  return static_cast<ssize_t>(reply(static_cast<uint8_t*>(buf), count));
}

ssize_t ReplyPlayback::write(int fd, const void*, size_t count) {
  if (fd != kFuzzHidFd) return fail(EBADF);
  if (const int err = outcome()) return fail(err);
  return static_cast<ssize_t>(count);
}

bool ReplyPlayback::listDirectory(const char*, std::vector<std::string>*) {
  errno = ENOENT;
  return false;
}
int ReplyPlayback::stat(const char*, struct ::stat*) { return fail(ENOENT); }
bool ReplyPlayback::readFile(const char*, std::string*) {
  errno = ENOENT;
  return false;
}

void ReplyRecorder::record(int result, int err, const uint8_t* replyBytes, size_t n, bool hasReply) {
  stream_.push_back(outcomeByte(result, err));
  // A failed exchange is one byte long, matching playback, which returns before it reads a length.
  if (!hasReply || result < 0) return;
  n = std::min<size_t>(n, 255);
  stream_.push_back(static_cast<uint8_t>(n));
  stream_.insert(stream_.end(), replyBytes, replyBytes + n);
}

int ReplyRecorder::ioctl(int fd, unsigned long request, void* arg) {
  const int r = inner_.ioctl(fd, request, arg);
  if (fd == videoFd_ && request == UVCIOC_CTRL_QUERY && arg != nullptr) {
    // Saved because growing the stream may change errno, which the caller still has to see from
    // the inner call.
    const int err = errno;
    auto* q = static_cast<uvc_xu_control_query*>(arg);
    record(r, err, q->data, q->size, q->query != kSetCur);
    errno = err;
  }
  return r;
}

ssize_t ReplyRecorder::read(int fd, void* buf, size_t count) {
  const ssize_t r = inner_.read(fd, buf, count);
  if (fd == hidFd_) {
    const int err = errno;
    // A failed read passes length 0, so that -1 is not converted to a huge size_t.
    record(static_cast<int>(r), err, static_cast<uint8_t*>(buf), r > 0 ? static_cast<size_t>(r) : 0, true);
    errno = err;
  }
  return r;
}

ssize_t ReplyRecorder::write(int fd, const void* buf, size_t count) {
  const ssize_t r = inner_.write(fd, buf, count);
  if (fd == hidFd_) {
    const int err = errno;
    record(static_cast<int>(r), err, nullptr, 0, false);
    errno = err;
  }
  return r;
}

}  // namespace tarnel::fuzz
