// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The system-call seam of V4L2 mode: video node, hidraw node, "/dev/" and sysfs look-ups.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tarnel {

// Each call behaves like the system call of the same name: -1 (or MAP_FAILED
// for mmap) with errno set on failure. The production implementation forwards
// to the kernel; the in-process virtual camera provides another. Every method
// may be called from any thread.
class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  virtual int open(const char* path, int flags) = 0;
  virtual int close(int fd) = 0;
  // VIDIOC_*, UVCIOC_CTRL_QUERY and HIDIOCGRAWINFO requests.
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) = 0;
  virtual int munmap(void* addr, size_t length) = 0;
  // Waits at most timeoutMs for `fd` to become readable: >0 readable, 0 timeout, -1 error.
  virtual int waitReadable(int fd, int timeoutMs) = 0;
  virtual ssize_t read(int fd, void* buf, size_t count) = 0;
  virtual ssize_t write(int fd, const void* buf, size_t count) = 0;
  // Names of the entries of directory `path` (without "." and ".."); false
  // with errno set when the directory cannot be listed.
  virtual bool listDirectory(const char* path, std::vector<std::string>* names) = 0;
  virtual int stat(const char* path, struct ::stat* st) = 0;
  // Whole content of a small file (sysfs attributes); false with errno set on failure.
  virtual bool readFile(const char* path, std::string* content) = 0;
};

// The installed implementation; null restores the kernel one. Thread-safe.
void setSystemCalls(SystemCalls* calls);
SystemCalls& sys();
// The implementation that forwards to the kernel.
SystemCalls& linuxSystemCalls();

}  // namespace tarnel
