// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The mapping stage's log line: it carries the stage's entry point's name, also when a helper logs it.
#pragma once

#include "platform/Log.h"

#define MAPLOG(...) \
  ::tarnel::logPrefixed(ANDROID_LOG_ERROR, UVC_TAG, __FILE__, __LINE__, "do_depth_rgb_map", __VA_ARGS__)
