// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The SDK's error type and the library version.
#include "tarnel/Error.hpp"

#include "tarnel/Version.hpp"

namespace tarnel {

// Gives error codes their printable names, builds the SDK's exception and reports the library
// version. The names are string literals, so callers may keep the pointers and need not free them.
const char* toString(ErrorCode code) noexcept {
  switch (code) {
    case ErrorCode::NotFound:
      return "NotFound";
    case ErrorCode::PermissionDenied:
      return "PermissionDenied";
    case ErrorCode::Busy:
      return "Busy";
    case ErrorCode::InvalidArgument:
      return "InvalidArgument";
    case ErrorCode::InvalidState:
      return "InvalidState";
    case ErrorCode::Timeout:
      return "Timeout";
    case ErrorCode::DeviceLost:
      return "DeviceLost";
    case ErrorCode::DeviceError:
      return "DeviceError";
    case ErrorCode::IoError:
      return "IoError";
    case ErrorCode::Unsupported:
      return "Unsupported";
  }
  // Reached only by a value outside the listed codes, such as a cast integer. The switch has no
  // default, so compilers can warn when a new code is left out.
  return "Unknown";
}

// The message goes to std::runtime_error, so what() returns it without the code.
Error::Error(ErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}

const char* libraryVersion() noexcept { return TARNEL_VERSION_STRING; }

}  // namespace tarnel
