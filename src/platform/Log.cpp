// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The prefixed logging helper, and on the host the log interface itself.
#include "platform/Log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tarnel {
namespace {

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  // Points into path without copying: "src/jni/JniVm.cpp" gives "JniVm.cpp", and a path without a
  // slash is returned whole.
  return slash ? slash + 1 : path;
}

#ifndef __ANDROID__
std::mutex gSinkMutex;
LogSink gSink;
// Read once at start-up; the variable's presence alone silences standard error, whatever its
// value.
std::atomic<bool> gToStderr{std::getenv("TARNEL_LOG_QUIET") == nullptr};

char priorityLetter(int prio) {
  static const char kLetters[] = "??VDIWEFS";
  // The priority is the index, so 6 gives 'E'; values outside 0 to 8 give '?'.
  return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kLetters[prio] : '?';
}
#endif

}  // namespace

void logPrefixed(int prio, const char* tag, const char* file, int line, const char* func, const char* fmt,
                 ...) {
  char text[1024];
  int n = std::snprintf(text, sizeof(text), "[%d*%s:%d:%s]:", static_cast<int>(syscall(SYS_gettid)),
                        baseName(file), line, func);
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) < sizeof(text)) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text + n, sizeof(text) - n, fmt, ap);
    va_end(ap);
  }
  __android_log_write(prio, tag, text);
}

#ifndef __ANDROID__
void setLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  gSink = std::move(sink);
}

void setLogToStderr(bool on) { gToStderr = on; }
bool logToStderr() { return gToStderr; }
#else
void setLogSink(LogSink) {}
void setLogToStderr(bool) {}
bool logToStderr() { return false; }
#endif

}  // namespace tarnel

#ifndef __ANDROID__
extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
  if (!tag) tag = "";
  if (!text) text = "";
  if (tarnel::gToStderr) std::fprintf(stderr, "%c %s: %s\n", tarnel::priorityLetter(prio), tag, text);
  // Held while the sink runs, so a sink must not log or call setLogSink: the mutex is not
  // recursive.
  std::lock_guard<std::mutex> lock(tarnel::gSinkMutex);
  if (tarnel::gSink) tarnel::gSink(prio, tag, text);
  return 1;
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  if (!fmt) return __android_log_write(prio, tag, "");
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  // Messages longer than 1023 characters are cut.
  std::vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  return __android_log_write(prio, tag, text);
}
#endif
