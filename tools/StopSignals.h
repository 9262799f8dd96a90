// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// SIGINT and SIGTERM as a request to stop: a streaming command ends its run cleanly instead of dying.
#pragma once

namespace tarnel::tools {

// While one exists, SIGINT and SIGTERM only record that a stop was asked for
// (a second one of either ends the process as usual). The handler writes one
// atomic flag; the command's own thread polls it. Restores the previous
// handlers when destroyed.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that asked to stop; 0 while none did.
  static int received();
  // The conventional exit status of a process ended by that signal: 128 + its number.
  static int exitStatus() { return 128 + received(); }
  static const char* name();
};

}  // namespace tarnel::tools
