// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
#include "LogCapture.h"

namespace tarnel::test {

// Collects log lines through a sink that holds a bare pointer to this object, which is why the
// destructor withdraws it. The sink and the queries share one mutex, so other threads may log
// during a search.
LogCapture::LogCapture() {
  setLogSink([this](int prio, const std::string& tag, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({prio, tag, text});
  });
}

LogCapture::~LogCapture() { setLogSink(nullptr); }

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

int LogCapture::count(const std::string& needle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  // Adds one per matching line, however often the needle occurs in it.
  for (const auto& l : lines_) n += l.text.find(needle) != std::string::npos;
  return n;
}

int LogCapture::find(const std::string& needle, int from) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A negative start counts as 0, and one past the end finds nothing.
  for (int i = from < 0 ? 0 : from; i < static_cast<int>(lines_.size()); ++i)
    if (lines_[i].text.find(needle) != std::string::npos) return i;
  return -1;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

}  // namespace tarnel::test
