// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Errors of the SDK: one exception type carrying a code and a message.
#pragma once

#include "tarnel/Export.hpp"

#include <stdexcept>
#include <string>

namespace tarnel {

/// What went wrong, in categories a program can act on.
enum class ErrorCode {
  NotFound = 1,      ///< No camera (or node, or file) of that name.
  PermissionDenied,  ///< A node exists but this user may not open it; the message names it.
  Busy,              ///< The camera is in use (opened twice, a stream already running).
  InvalidArgument,   ///< A setting outside its range; the message states the range.
  InvalidState,      ///< The call does not fit the current state (not streaming, stopped).
  Timeout,           ///< No frame set arrived within the time given.
  DeviceLost,        ///< The camera went away while open; the stream has ended.
  DeviceError,       ///< The camera refused or failed a command or the stream set-up.
  IoError,           ///< A file could not be read or written.
  Unsupported,       ///< The operation does not apply to this camera (e.g. a virtual-only control).
};

/// Short name of a code ("NotFound", "DeviceLost", ...).
TARNEL_API const char* toString(ErrorCode code) noexcept;

/// The exception every SDK call throws. what() is a sentence for a person;
/// code() is for the program. Thrown only on the calling thread: callbacks
/// never receive one, and an exception a callback throws is caught and dropped.
class TARNEL_API Error : public std::runtime_error {
 public:
  /// An error of `code` whose what() is `message`.
  Error(ErrorCode code, const std::string& message);
  /// The category of the failure.
  ErrorCode code() const noexcept { return code_; }

 private:
  ErrorCode code_;
};

}  // namespace tarnel
