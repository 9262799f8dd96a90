// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The SDK's control of the engine's diagnostic lines.
#include "tarnel/Log.hpp"

#include <atomic>
#include <cstdlib>

#include "platform/Log.h"
#include "sdk/Diagnostics.h"

namespace tarnel {

namespace {
std::atomic<bool> gChosen{false};  // the program chose where the lines go
}

void sdk::applyDiagnosticsDefault() {
  // A program using the SDK sees no engine chatter on its standard error.
  if (!gChosen.exchange(true)) setLogToStderr(std::getenv("TARNEL_LOG_STDERR") != nullptr);
}

void setDiagnosticsToStderr(bool on) {
  gChosen = true;
  setLogToStderr(on);
}

void setDiagnosticsCallback(LogCallback callback) {
  if (!callback) {
    setLogSink(nullptr);
    return;
  }
  setLogSink([cb = std::move(callback)](int, const std::string& tag, const std::string& text) {
    try {
      cb(tag, text);
    } catch (...) {
    }
  });
}

}  // namespace tarnel
