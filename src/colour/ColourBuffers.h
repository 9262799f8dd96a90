// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Sizes of the colour stage's buffers, shared by the decoders and the stage.
#pragma once

#include <cstddef>

namespace tarnel {

// The colour work frame: one 1920x1080 picture at 4 bytes a pixel. The decoders
// refuse any picture whose packed RGB (3 bytes a pixel) would not fit in it.
constexpr size_t kColourWorkFrameBytes = 1920u * 1080u * 4u;  // 8,294,400

// Buffer of every processed colour frame: one 1920x1080 packed-RGB picture.
constexpr size_t kColourOutputBytes = 1920u * 1080u * 3u;  // 6,220,800

}  // namespace tarnel
