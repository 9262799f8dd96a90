// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Progress bar or plain progress lines.
#include "Progress.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace tarnel::tools {

// Shows how far a long job has come, either as a bar redrawn in place or as separate lines for
// logs. This constructor asks the system whether the stream is a terminal and delegates to the one
// that takes the answer. update clamps the count, then prints only when the percentage (bar) or
// the tenth (lines) has moved, so it can be called often. After finish, further updates are
// ignored.
Progress::Progress(std::string label, uint64_t total, std::FILE* out)
    : Progress(std::move(label), total, out, ::isatty(::fileno(out)) == 1) {}

Progress::Progress(std::string label, uint64_t total, std::FILE* out, bool terminal)
    : label_(std::move(label)), total_(total), out_(out), terminal_(terminal) {}

Progress::~Progress() {
  // Ends a bar that was drawn but never finished, so that the next output starts on its own line.
  if (terminal_ && lastPercent_ >= 0 && !finished_) std::fputc('\n', out_);
}

std::string Progress::barLine(const std::string& label, uint64_t done, uint64_t total, int width) {
  const uint64_t d = total == 0 ? 0 : std::min(done, total);
  const int percent = total == 0 ? 0 : static_cast<int>(d * 100 / total);
  const int filled = total == 0 ? 0 : static_cast<int>(d * static_cast<uint64_t>(width) / total);
  std::string line = label + " [";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(width - filled), '-');
  char tail[64];
  std::snprintf(tail, sizeof tail, "] %3d%% %llu/%llu", percent, static_cast<unsigned long long>(d),
                static_cast<unsigned long long>(total));
  return line + tail;
}

void Progress::setUnit(double scale, std::string unit) {
  scale_ = scale;
  unit_ = std::move(unit);
}

// "done/total" as given, or scaled with one decimal and the unit.
std::string Progress::counts(uint64_t done) const {
  char buf[96];
  if (unit_.empty()) {
    std::snprintf(buf, sizeof buf, "%llu/%llu", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total_));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f/%.1f %s", static_cast<double>(done) * scale_,
                  static_cast<double>(total_) * scale_, unit_.c_str());
  }
  return buf;
}

void Progress::update(uint64_t done) {
  if (finished_) return;
  const uint64_t d = total_ == 0 ? 0 : std::min(done, total_);
  const int percent = total_ == 0 ? 0 : static_cast<int>(d * 100 / total_);
  if (terminal_) {
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    std::string line = barLine(label_, d, total_, 30);
    // The count holds no space, so the last space of the bar line stands just before it;
    // everything after that space is replaced by the scaled count.
    if (!unit_.empty()) line = line.substr(0, line.rfind(' ') + 1) + counts(d);
    std::fprintf(out_, "\r%s", line.c_str());
    std::fflush(out_);
    return;
  }
  const int tenth = percent / 10;
  // A jump from 12 % to 37 % prints one line, not three.
  if (tenth <= lastTenth_) return;  // going back prints nothing new
  lastTenth_ = tenth;
  std::fprintf(out_, "%s: %d%% (%s)\n", label_.c_str(), percent, counts(d).c_str());
  std::fflush(out_);
}

void Progress::finish() {
  if (finished_) return;
  // Has to run before `finished_` is set, since update returns at once afterwards.
  update(total_);
  if (terminal_) std::fputc('\n', out_);
  finished_ = true;
}

}  // namespace tarnel::tools
