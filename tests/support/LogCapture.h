// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Captures log lines for the lifetime of the object, for assertions in tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/Log.h"

namespace tarnel::test {

struct LogLine {
  int prio;
  std::string tag;
  std::string text;  // with the "[tid*file:line:func]:" prefix where the caller used it
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  // Number of lines whose text contains `needle`.
  int count(const std::string& needle) const;
  bool contains(const std::string& needle) const { return count(needle) > 0; }
  // Index of the first line containing `needle` at or after `from`, or -1.
  int find(const std::string& needle, int from = 0) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

}  // namespace tarnel::test
