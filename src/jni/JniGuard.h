// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The one choke point that keeps C++ exceptions from crossing into the Java virtual machine.
#pragma once

#include <exception>
#include <utility>

#include "platform/Log.h"

namespace tarnel::jni {

// Runs body() and returns its result; if it throws, logs the native method's
// name and returns fallback (the method's "no camera" result). Every native
// method body goes through here.
template <typename R, typename F>
R guarded(const char* method, R fallback, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::exception& e) {
    LOGE("%s: unexpected exception: %s", method, e.what());
  } catch (...) {
    LOGE("%s: unexpected exception", method);
  }
  return fallback;
}

template <typename F>
void guardedVoid(const char* method, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    LOGE("%s: unexpected exception: %s", method, e.what());
  } catch (...) {
    LOGE("%s: unexpected exception", method);
  }
}

}  // namespace tarnel::jni
