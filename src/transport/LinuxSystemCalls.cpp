// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The system-call seam's kernel implementation and the installed-implementation switch.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "transport/SystemCalls.h"

namespace tarnel {

namespace {

// Forwards system calls to the kernel and keeps the process-wide choice of which implementation is
// used. sys() returns the object installed through setSystemCalls, or the shared instance of this
// class when none is installed. The class has no state, so one instance serves all callers. Most
// methods pass the libc result and errno straight through; waiting, listing and whole-file reading
// add their own handling.
class LinuxSystemCalls final : public SystemCalls {
 public:
  int open(const char* path, int flags) override { return ::open(path, flags); }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override {
    return ::mmap(addr, length, prot, flags, fd, offset);
  }
  int munmap(void* addr, size_t length) override { return ::munmap(addr, length); }
  int waitReadable(int fd, int timeoutMs) override {
    // An fd_set has room only for descriptors below FD_SETSIZE; FD_SET on a larger one would write
    // outside it.
    if (fd < 0 || fd >= FD_SETSIZE) {
      errno = EBADF;
      return -1;
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    // 2500 ms becomes 2 s and 500000 us.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Positive when readable, 0 on timeout, -1 on error; an interrupting signal also gives -1, as
    // there is no retry.
    return ::select(fd + 1, &fds, nullptr, nullptr, &tv);
  }
  ssize_t read(int fd, void* buf, size_t count) override { return ::read(fd, buf, count); }
  ssize_t write(int fd, const void* buf, size_t count) override { return ::write(fd, buf, count); }
  bool listDirectory(const char* path, std::vector<std::string>* names) override {
    DIR* dir = ::opendir(path);
    if (dir == nullptr) return false;
    // Cleared only once the directory is open, so a failed open leaves the caller's list
    // untouched.
    names->clear();
    while (dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      names->emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return true;
  }
  int stat(const char* path, struct ::stat* st) override { return ::stat(path, st); }
  bool readFile(const char* path, std::string* content) override {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    content->clear();
    char buf[512];
    for (;;) {
      // Reads until end of file without asking for a size, so files that report size 0, as in
      // /proc, work too.
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        // close may overwrite errno, so the read error is kept for the caller. content then holds
        // whatever was read before the failure.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
      }
      if (n == 0) break;
      content->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
  }
};

std::atomic<SystemCalls*> gInstalled{nullptr};

}  // namespace

SystemCalls& linuxSystemCalls() {
  static LinuxSystemCalls calls;
  return calls;
}

// Null brings back the kernel implementation. Only the pointer is kept, so the object must outlive
// its use.
void setSystemCalls(SystemCalls* calls) { gInstalled.store(calls); }

SystemCalls& sys() {
  // Loaded once, so the null test and the dereference see the same pointer even if another thread
  // switches it.
  SystemCalls* calls = gInstalled.load();
  return calls != nullptr ? *calls : linuxSystemCalls();
}

}  // namespace tarnel
