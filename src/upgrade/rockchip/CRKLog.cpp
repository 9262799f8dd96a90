// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The upgrade log file.
#include "upgrade/rockchip/CRKLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace tarnel::rk {

// Each record is formatted and stamped before the lock is taken, then appended by opening and
// closing the file under mutex_, so threads sharing this object cannot mix their lines. A null dir
// counts as empty and a null name becomes "log".
CRKLog::CRKLog(const char* dir, const char* name, bool enabled)
    : path_(std::string(dir ? dir : "") + (name ? name : "log") + ".txt"), enabled_(enabled) {}

void CRKLog::Record(const char* fmt, ...) {
  if (!enabled_ || !fmt) return;
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 1023 bytes is cut, as the last byte holds the terminator.
  std::vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();

  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tm);

  std::lock_guard<std::mutex> lock(mutex_);
  std::FILE* f = std::fopen(path_.c_str(), "a");
  if (!f) return;
  std::fprintf(f, "%s %s\n", stamp, line.c_str());
  std::fclose(f);
}

}  // namespace tarnel::rk
