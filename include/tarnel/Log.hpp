// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The engine's diagnostic lines: where they go.
#pragma once

#include <functional>
#include <string>

#include "tarnel/Export.hpp"

namespace tarnel {

/// Receives every diagnostic line of the engine (command exchanges, stream
/// set-up, thread life) with its tag ("UVCPreview", ...). Called on the thread
/// that logs; must not throw nor call back into the SDK.
using LogCallback = std::function<void(const std::string& tag, const std::string& line)>;

/// Registers the log callback; null removes it. Thread-safe.
TARNEL_API void setDiagnosticsCallback(LogCallback callback);

/// Whether the lines are also written to standard error. Off in the SDK
/// (from the first Device::open on) unless the environment variable
/// TARNEL_LOG_STDERR is set or this was called before.
TARNEL_API void setDiagnosticsToStderr(bool on);

}  // namespace tarnel
