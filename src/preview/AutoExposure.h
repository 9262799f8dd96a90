// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The software auto-exposure check of the mapping stage: ToF gain level and colour weight matrix.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tarnel {

class UVCPreview;

// Looks at every fifth registered pair (depth registered onto the colour
// picture, and that picture): over the central 60 % in a 5 x 5 grid of blocks
// it counts the pixels with depth 300 ... 1199 mm and their mean luma. With
// ToF auto exposure it moves the GMM gain to the level of the mean depth, kept
// while the mean stays within the level's 100 mm band; with colour auto
// exposure it sends a weight matrix favouring the near blocks unless the first
// near block is already well exposed (luma 101 ... 179).
//
// Thread: the frame mapping thread runs the check (Velmar_Box_Test, once per
// registered pair); a check from another thread is serialised with it. State
// is its own: the call counter, the gain level kept between checks and the
// scratch values of the last check.
// Shared: the engine it belongs to, whose two auto-exposure flags (atomics
// set by the application) it reads, and whose command channel it sends
// through: the gain command on the calling thread, the weight matrix from a
// detached thread of its own. The engine's destructor waits for those threads
// (waitWeightMatrixSenders) before it releases the channel.
class AutoExposure {
 public:
  // The image descriptor of the check (not the Java DvFrame of delivery):
  // pixels in rows without gaps.
  struct DvFrame {
    int32_t width;
    int32_t height;
    void* pixels;
  };

  explicit AutoExposure(UVCPreview& engine) : mEngine(engine) {}
  AutoExposure(const AutoExposure&) = delete;
  AutoExposure& operator=(const AutoExposure&) = delete;

  // The check over a registered depth image and the colour picture it was
  // registered onto, both of `rgb`'s width and height (depth 16-bit, colour
  // 3 bytes a pixel). -1 skipped by the call counter, 1 when a weight matrix
  // is being sent, 0 otherwise.
  int Velmar_Box_Test(DvFrame depth, DvFrame rgb);
  // The same with the colour picture made only when this check reads it
  // (once in five calls, and only with an auto exposure enabled): `rgb` is
  // called at most once, under the check's lock.
  int Velmar_Box_Test(DvFrame depth, const std::function<DvFrame()>& rgb);
  // Returns once no weight-matrix thread of this check runs any more.
  void waitWeightMatrixSenders();

  // What the last check kept (diagnostics and tests): the ToF gain level, and
  // per block (row x 5 + column) the count of near pixels and their mean luma.
  uint32_t gainLevel() const;
  uint16_t blockDepthCount(int block) const;
  uint32_t blockLuma(int block) const;

 private:
  void countBlocks(DvFrame depth, DvFrame rgb, uint64_t* depthSum, uint64_t* depthCount);
  void startWeightMatrixSender(const unsigned char* weights);

  UVCPreview& mEngine;
  // Serialises checks should a second thread call one.
  mutable std::mutex mBoxTestMutex;
  int mBoxTestCalls = 0;
  uint32_t gGammLevel = 0;
  // Per-check scratch values (index = block row x 5 + column).
  uint32_t startWidth = 0, startHeight = 0, widethBlock = 0, heightBlock = 0;
  uint16_t depthPropDistCount[25]{};
  uint32_t rgbLumaAver[25]{};
  unsigned char matrix[25]{};
  // Weight-matrix threads still running (detached).
  std::mutex mWeightSenderMutex;
  std::condition_variable mWeightSenderCond;
  int mWeightSenders = 0;
};

}  // namespace tarnel
