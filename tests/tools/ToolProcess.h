// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The tarnel binary run as a child process, its output in files: signals and exit statuses as a user sees
// them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarnel::tools::test {

// Used from the test's thread only.
class ToolProcess {
 public:
  // `launcher`: words to run the program through, separated by '|' (a
  // cross build's emulator, e.g. "qemu-aarch64-static|-L|/sysroot"); empty for none.
  ToolProcess(std::string program, std::string workDir, std::string launcher = "");
  ~ToolProcess();  // kills a child still running
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  bool start(const std::vector<std::string>& args);
  // Waits until stdout holds `text`; false when the child ended or the time passed first.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  void signal(int sig);
  static constexpr int kKilledBy = 1000;
  // Waits for the end; the exit status, kKilledBy + N for a child killed by
  // signal N (not to be mistaken for one that exited with 128 + N), or -1
  // after the timeout (the child is then killed).
  int wait(std::chrono::milliseconds timeout);
  std::string out() const;
  std::string err() const;

 private:
  std::string program_, dir_;
  std::vector<std::string> launcher_;
  pid_t pid_ = -1;
  int status_ = -1;  // once reaped
  int decode(int status);
};

}  // namespace tarnel::tools::test
