// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Recording SIGINT and SIGTERM for the command's thread to act on.
#include "StopSignals.h"

#include <csignal>

#include <atomic>

namespace tarnel::tools {

namespace {

std::atomic<int> gReceived{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler writes this flag");

extern "C" void onStopSignal(int sig) {
  int none = 0;
  gReceived.compare_exchange_strong(none, sig);
}

struct sigaction gSavedInt {
}, gSavedTerm{};

}  // namespace

StopSignals::StopSignals() {
  gReceived = 0;
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  // The first signal is ours; with the handler reset, a second one ends the
  // process the default way (a stop that hangs can still be broken).
  sa.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &sa, &gSavedInt);
  sigaction(SIGTERM, &sa, &gSavedTerm);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &gSavedInt, nullptr);
  sigaction(SIGTERM, &gSavedTerm, nullptr);
}

int StopSignals::received() { return gReceived.load(); }

const char* StopSignals::name() {
  switch (received()) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "no signal";
  }
}

}  // namespace tarnel::tools
