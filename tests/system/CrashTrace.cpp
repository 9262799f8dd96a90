// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// System tests: prints a backtrace when the test process dies of a fatal signal in the guest.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace {

void onFatal(int sig) {
  const char* msg = "tarnel-system-tests: fatal signal, backtrace:\n";
  (void)!::write(2, msg, std::strlen(msg));
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, 2);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Installed before main: the guest has no core dumps and a debugger is slow under emulation.
[[maybe_unused]] const bool installed = [] {
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, onFatal);
  return true;
}();

}  // namespace
