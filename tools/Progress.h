// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Progress of long work: a bar redrawn in place on a terminal, plain lines otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tarnel::tools {

class Progress {
 public:
  // A bar when `out` is a terminal; otherwise one line per tenth of the work.
  Progress(std::string label, uint64_t total, std::FILE* out = stderr);
  Progress(std::string label, uint64_t total, std::FILE* out, bool terminal);
  ~Progress();
  // Counts shown as count x scale with a unit (e.g. tenths of a second as "1.5/3.0 s").
  void setUnit(double scale, std::string unit);
  void update(uint64_t done);
  void finish();  // 100 % and a final newline (idempotent)

  // "label [#####-----]  50% 5/10": the bar line, `width` characters of bar.
  static std::string barLine(const std::string& label, uint64_t done, uint64_t total, int width);
  std::string counts(uint64_t done) const;

 private:
  std::string label_;
  uint64_t total_;
  std::FILE* out_;
  bool terminal_;
  int lastTenth_ = -1;
  int lastPercent_ = -1;
  bool finished_ = false;
  double scale_ = 1.0;
  std::string unit_;
};

}  // namespace tarnel::tools
