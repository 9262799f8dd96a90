// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Runs OpenCV's loops on the calling thread in the reliability tests.
//
// OpenCV's parallel_for_ hands work to a thread pool (TBB here) built without
// ThreadSanitizer: its own bookkeeping, down to the pool's teardown at exit,
// shows up as races that are not ours. The pipeline's results do not depend
// on how OpenCV splits a loop, so these tests run it serially in every build.
#include <opencv2/core.hpp>

namespace {

struct SerialOpenCv {
  SerialOpenCv() { cv::setNumThreads(0); }
};
const SerialOpenCv gSerialOpenCv;

}  // namespace
