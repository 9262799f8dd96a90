// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The upgrade log: one text file of time-stamped records.
#pragma once

#include <mutex>
#include <string>

namespace tarnel::rk {

class CRKLog {
 public:
  // Records go to `<dir><name>.txt` (dir ends with '/'), appended, when
  // `enabled`. A file that cannot be opened drops the record silently: the
  // log must never stop an upgrade.
  CRKLog(const char* dir, const char* name, bool enabled);
  CRKLog(const CRKLog&) = delete;
  CRKLog& operator=(const CRKLog&) = delete;

  // Appends one line "YYYY-MM-DD HH:MM:SS <formatted text>"; a trailing
  // "\r\n" or "\n" of the text is not doubled. Thread-safe.
  void Record(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  const std::string& path() const { return path_; }
  bool enabled() const { return enabled_; }

 private:
  std::string path_;
  bool enabled_;
  std::mutex mutex_;
};

}  // namespace tarnel::rk
