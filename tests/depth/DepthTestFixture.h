// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Engine-like state around a DepthDecoder for the depth tests.
#pragma once

#include <atomic>
#include <memory>

#include "depth/DepthDecoder.h"
#include "wire/MeasuringRange.h"

namespace tarnel::test {

// Three range groups with distinct maximum depths per range, as a camera
// would report them; range r has depthMax kMaxDepths[r].
constexpr uint16_t kMaxDepths[9] = {1000, 2500, 4400, 1200, 3000, 5000, 1500, 3500, 6000};

struct DecoderRig {
  MeasuringRange groups[3]{};
  std::atomic<uint8_t> depthRange{0};
  std::atomic<int32_t> dataType{3};
  std::unique_ptr<DepthDecoder> decoder;

  DecoderRig() {
    for (int g = 0; g < 3; ++g) {
      groups[g].mode = static_cast<uint8_t>(g);
      for (int i = 0; i < 3; ++i) groups[g].depthMax[i] = kMaxDepths[g * 3 + i];
    }
    DepthDecoderState st{{&groups[0], &groups[1], &groups[2]}, &depthRange, &dataType};
    decoder = std::make_unique<DepthDecoder>(st);
  }
  void BuildAll() {
    for (uint8_t r = 0; r < 9; ++r) decoder->InitDepthDecodeTab(r);
  }
};

}  // namespace tarnel::test
