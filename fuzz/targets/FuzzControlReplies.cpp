// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Fuzz target: control-channel (extension unit) replies.
#include <cstdint>

#include "FuzzSupport.h"

using namespace tarnel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::prepareReplyTarget();
  return 0;
}

// The input is a reply stream (ReplyTransport.h): what the camera answers to
// each exchange, failures included.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::replayReplies(data, size, fuzz::runControlExchanges);
  return 0;
}
