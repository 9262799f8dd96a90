// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Reading a loader file into its boot object.
#include "upgrade/rockchip/CRKImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tarnel::rk {

// Loads the whole file into memory and hands the bytes to a CRKBoot, which is kept only if it
// parses. Until the last line ok stays false, so every early return reports failure, with the
// reason in error_ and no boot object.
CRKImage::CRKImage(const char* path, bool& ok) {
  ok = false;
  if (!path) {
    error_ = "no path";
    return;
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = std::string("open: ") + std::strerror(errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > kLoaderMaxFileSize) {
    error_ = "not a regular file of acceptable size";
    ::close(fd);
    return;
  }
  std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
  size_t got = 0;
  // A read may return fewer bytes than asked; end of file or an error leaves got short for the
  // check below.
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != data.size()) {
    error_ = "short read";
    return;
  }
  bool parsed = false;
  boot_ = std::make_unique<CRKBoot>(std::move(data), parsed);
  if (!parsed) {
    // Copy the message first, since reset() destroys the object that owns it.
    error_ = boot_->error();
    boot_.reset();
    return;
  }
  ok = true;
}

}  // namespace tarnel::rk
