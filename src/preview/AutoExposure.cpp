// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The auto-exposure check of the mapping stage (see AutoExposure.h for its thread and what it shares).
#include "preview/AutoExposure.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <iterator>
#include <thread>

#include "platform/Log.h"
#include "preview/Bt601Luma.h"
#include "preview/UVCPreview.h"

// The check's lines carry the name of the mapping stage's entry point, whose
// thread runs it.
#define MAPLOG(...) \
  ::tarnel::logPrefixed(ANDROID_LOG_ERROR, UVC_TAG, __FILE__, __LINE__, "do_depth_rgb_map", __VA_ARGS__)

namespace tarnel {

// Software auto-exposure check over a registered depth image and the colour
// picture it was registered onto, both of `rgb`'s width and height (depth
// 16-bit, colour 3 bytes a pixel, rows without gaps). Runs on every fifth
// call (-1 on the others). Over the central 60 % in a 5 x 5 grid of blocks it
// counts the pixels with depth 300 ... 1199 mm and their mean luma. With ToF
// auto exposure it moves the GMM gain to the level of the mean depth; with
// colour auto exposure it sends a weight matrix favouring the near blocks
// unless the first near block is already well exposed (luma 101 ... 179).
// Returns 1 when a weight matrix is being sent, 0 otherwise.
// Called by the mapping thread; checks from other threads are serialised
// with it. The gain command is sent on the calling thread.
int AutoExposure::Velmar_Box_Test(DvFrame depth, DvFrame rgb) {
  return Velmar_Box_Test(depth, [rgb] { return rgb; });
}

int AutoExposure::Velmar_Box_Test(DvFrame depth, const std::function<DvFrame()>& picture) {
  std::lock_guard<std::mutex> lock(mBoxTestMutex);
  if (mBoxTestCalls <= 3) {
    ++mBoxTestCalls;
    return -1;
  }
  mBoxTestCalls = 0;
  const bool tofAec = mEngine.flags().tofAecEnabled.load();
  const bool colourAec = mEngine.flags().rgbAecEnabled.load();
  if (!tofAec && !colourAec) return 0;
  const DvFrame rgb = picture();

  std::fill(std::begin(depthPropDistCount), std::end(depthPropDistCount), 0);
  std::fill(std::begin(rgbLumaAver), std::end(rgbLumaAver), 0);
  std::fill(std::begin(matrix), std::end(matrix), 1);
  const int w = rgb.width, h = rgb.height;
  if (w <= 0 || h <= 0 || depth.pixels == nullptr || rgb.pixels == nullptr) return 0;

  heightBlock = static_cast<uint32_t>(h * 0.6 / 5);
  widethBlock = static_cast<uint32_t>(w * 0.6 / 5);
  startHeight = static_cast<uint32_t>((h - h * 0.6) * 0.5);
  startWidth = static_cast<uint32_t>((w - w * 0.6) * 0.5);

  uint64_t depthSum = 0, depthCount = 0;
  countBlocks(depth, rgb, &depthSum, &depthCount);

  if (tofAec) {
    if (depthCount == 0) return 0;
    const uint64_t mean = depthSum / depthCount;
    if (mean < 60 * gGammLevel + 280 || mean >= 60 * gGammLevel + 380) {
      uint32_t level = 15;
      for (uint32_t k = 0; k <= 14; ++k) {
        if (mean < 300 + 60 * (k + 1)) {
          level = k;
          break;
        }
      }
      mEngine.setDeviceGmmGain(mEngine.streamCtrl(), static_cast<int>(3500 * level / 15 + 500));
      gGammLevel = level;
    }
  }

  if (!colourAec) return 0;
  const double nearCount = heightBlock * 0.7 * widethBlock;
  bool send = false;
  bool anyNear = false;
  for (int block = 0; block < 25; ++block) {
    if (depthPropDistCount[block] <= nearCount) continue;
    matrix[block] = 255;
    if (!anyNear) {
      anyNear = true;
      if (rgbLumaAver[block] >= 101 && rgbLumaAver[block] <= 179) return 0;  // exposure acceptable
      send = true;
    }
  }
  if (!send) return 0;

  // A quarter turn clockwise (transpose, then mirror left to right): entry
  // (i, j) takes the old entry (4 - j, i).
  unsigned char turned[25];
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) turned[i * 5 + j] = matrix[(4 - j) * 5 + i];
  std::memcpy(matrix, turned, sizeof matrix);
  startWeightMatrixSender(matrix);
  return 1;
}

// Per block of the grid, the count of pixels with depth 300 ... 1199 mm and
// their mean luma; over all blocks, the sum and count of those depths.
void AutoExposure::countBlocks(DvFrame depth, DvFrame rgb, uint64_t* depthSum, uint64_t* depthCount) {
  const int w = rgb.width;
  // Luma of a counted pixel: the Y of OpenCV's BGR-to-I420 conversion, which
  // depends on that pixel alone (Bt601Luma), so no picture is converted.
  const auto* depthPx = static_cast<const uint16_t*>(depth.pixels);
  const auto* colourPx = static_cast<const uint8_t*>(rgb.pixels);

  uint64_t sum = 0, count = 0;
  for (int j = 0; j < 5; ++j) {
    for (int k = 0; k < 5; ++k) {
      const int block = j * 5 + k;
      uint64_t lumaSum = 0;
      const uint32_t row0 = startHeight + j * heightBlock, col0 = startWidth + k * widethBlock;
      for (uint32_t y = row0; y < row0 + heightBlock; ++y) {
        const uint16_t* drow = depthPx + static_cast<size_t>(y) * w;
        const uint8_t* crow = colourPx + static_cast<size_t>(y) * w * 3;
        for (uint32_t x = col0; x < col0 + widethBlock; ++x) {
          const uint16_t dv = drow[x];
          if (dv < 300 || dv > 1199) continue;
          ++depthPropDistCount[block];
          lumaSum += Bt601Luma(crow[3 * x], crow[3 * x + 1], crow[3 * x + 2]);
          sum += dv;
          ++count;
        }
      }
      if (depthPropDistCount[block] != 0)
        rgbLumaAver[block] = static_cast<uint32_t>(lumaSum / depthPropDistCount[block]);
    }
  }
  *depthSum = sum;
  *depthCount = count;
}

// Sends the weight matrix from a detached thread of its own, with its own
// copy of the 25 bytes. Such threads are counted; the engine's destructor
// waits for them (waitWeightMatrixSenders), since they use its command channel.
void AutoExposure::startWeightMatrixSender(const unsigned char* weights) {
  std::array<unsigned char, 25> copy{};
  std::memcpy(copy.data(), weights, copy.size());
  {
    std::lock_guard<std::mutex> lock(mWeightSenderMutex);
    ++mWeightSenders;
  }
  try {
    std::thread([this, copy]() mutable {
      try {
        gSetDeviceRgbWeightMatrix(&mEngine, mEngine.streamCtrl(), copy.data(), static_cast<int>(copy.size()));
      } catch (...) {
        MAPLOG("weight matrix thread failed");
      }
      std::lock_guard<std::mutex> lock(mWeightSenderMutex);
      --mWeightSenders;
      mWeightSenderCond.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    MAPLOG("weight matrix thread not started: %s", e.what());
    std::lock_guard<std::mutex> lock(mWeightSenderMutex);
    --mWeightSenders;
  }
}

void AutoExposure::waitWeightMatrixSenders() {
  std::unique_lock<std::mutex> lock(mWeightSenderMutex);
  mWeightSenderCond.wait(lock, [this] { return mWeightSenders == 0; });
}

uint32_t AutoExposure::gainLevel() const {
  std::lock_guard<std::mutex> lock(mBoxTestMutex);
  return gGammLevel;
}

uint16_t AutoExposure::blockDepthCount(int block) const {
  std::lock_guard<std::mutex> lock(mBoxTestMutex);
  return block >= 0 && block < 25 ? depthPropDistCount[block] : 0;
}

uint32_t AutoExposure::blockLuma(int block) const {
  std::lock_guard<std::mutex> lock(mBoxTestMutex);
  return block >= 0 && block < 25 ? rgbLumaAver[block] : 0;
}

}  // namespace tarnel
