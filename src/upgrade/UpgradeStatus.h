// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Upgrade status reports: the process-wide IUpdateStatusCallback and a native listener.
#pragma once

#include <jni.h>

#include <functional>

namespace tarnel::upgrade {

// Values of onUpgradeStatus(status, value).
enum UpgradeStatusCode : int {
  kStatusLoaderStart = 1,    // value 0
  kStatusLoaderEnd = 2,      // download ended, either way; value 0
  kStatusWriteStart = 3,     // value 0
  kStatusWriteProgress = 4,  // value: percentage 0..100
  kStatusWriteEnd = 5,       // write ended, either way; value 0
  kStatusResetDone = 6,      // reset after a good write attempted; value 0
  kStatusFailed = 7,         // download or write failed; value 0
};

// Registers the Java callback object for every camera of the process.
// `obj` is a global reference (or null to clear) that this call takes over:
// it is kept, or deleted when it names the object already registered or has
// no onUpgradeStatus(int, int). Returns 0; -1 only when `env` is null (then
// nothing changes). May be called from any thread; the Java calls happen on
// the thread of the upgrade step that reports.
int setUpdateStatusCallback(JNIEnv* env, jobject obj);

// A native observer of every status report (independent of the Java
// registration), for tools and tests. Null clears it. Thread-safe; the
// listener runs on the reporting thread and must not throw.
using UpgradeStatusListener = std::function<void(int status, int value)>;
void setUpgradeStatusListener(UpgradeStatusListener listener);

// Sends one report: to the native listener when set, and to the Java callback
// through `env` (the calling thread's environment) when one is registered. A
// Java exception thrown by the callback is logged and cleared.
void sendUpgradeStatus(JNIEnv* env, int status, int value);

// The registered global reference or null (for tests and diagnostics).
jobject registeredUpdateStatusCallback();

}  // namespace tarnel::upgrade
