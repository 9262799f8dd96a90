// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Runs OpenCV's loops on the calling thread in ThreadSanitizer builds of a test.
#pragma once

#include <opencv2/core.hpp>

#if defined(__SANITIZE_THREAD__)
#define TARNEL_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNEL_TEST_TSAN 1
#endif
#endif

namespace tarnel::test {

#ifdef TARNEL_TEST_TSAN
// OpenCV's thread pool (TBB) is not instrumented: its own bookkeeping shows up
// as races that are not ours. The results checked do not depend on how OpenCV
// splits a loop, so under ThreadSanitizer its loops run on the calling thread.
inline const bool gSerialOpenCvUnderTsan = (cv::setNumThreads(0), true);
#endif

}  // namespace tarnel::test
