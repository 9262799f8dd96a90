// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Logging helpers: every diagnostic goes to the Android log with the prefix
// "[tid*file:line:function]:".
#pragma once

#include <android/log.h>

#include <functional>
#include <string>

namespace tarnel {

// Formats the prefixed line and writes it with __android_log_write.
void logPrefixed(int prio, const char* tag, const char* file, int line, const char* func, const char* fmt,
                 ...) __attribute__((format(printf, 6, 7)));

// Receives every line written through the log interface (host builds only):
// priority, tag and the full text. Tests use it to assert on log lines.
using LogSink = std::function<void(int prio, const std::string& tag, const std::string& text)>;
void setLogSink(LogSink sink);

// Whether lines also go to standard error (default: on, unless TARNEL_LOG_QUIET is set).
void setLogToStderr(bool on);
bool logToStderr();

}  // namespace tarnel

#define TARNEL_LOG(prio, tag, ...) ::tarnel::logPrefixed(prio, tag, __FILE__, __LINE__, __func__, __VA_ARGS__)

// Tag of the native interface, the camera connection, the engine and the upgrade flow.
#define UVC_TAG "UVCPreview"
#define LOGE(...) TARNEL_LOG(ANDROID_LOG_ERROR, UVC_TAG, __VA_ARGS__)
#define LOGW(...) TARNEL_LOG(ANDROID_LOG_WARN, UVC_TAG, __VA_ARGS__)
#define LOGI(...) TARNEL_LOG(ANDROID_LOG_INFO, UVC_TAG, __VA_ARGS__)
#define LOGD(...) TARNEL_LOG(ANDROID_LOG_DEBUG, UVC_TAG, __VA_ARGS__)
