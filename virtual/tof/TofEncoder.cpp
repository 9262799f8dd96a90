// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The device model's ToF encoder: packs depth and IR code planes into the ToF block payload.
#include "tof/TofEncoder.h"

#include <algorithm>
#include <cstring>

#include "depth/DepthDecoder.h"

namespace tarnel::virt {
namespace {

constexpr int kPlaneBytes = kTofWidth * kTofHeight * 3 / 2;  // 460,800: 12 bits a pixel
constexpr int kHalfBytes = kPlaneBytes / 2;                  // 230,400: A and B halves
constexpr int kChunkBytes = 960;
constexpr int kHalfChunkBytes = 480;
static_assert(kPlaneBytes * 2 == static_cast<int>(kTofPayloadBytes), "two planes fill the payload");

// One plane of codes into its 460,800 bytes: half A then half B. Four pixels
// p0..p3 pack into a0 a1 a2 (A) and b0 b1 b2 (B) as
//   a0 = p0 >> 4, a1 = (p0 & 15) | (p1 & 15) << 4, a2 = p3 >> 4,
//   b0 = p1 >> 4, b1 = p2 >> 4, b2 = (p2 & 15) | (p3 & 15) << 4.
void PackPlane(const uint16_t* codes, uint8_t* plane) {
  uint8_t* a = plane;
  uint8_t* b = plane + kHalfBytes;
  const int groups = kTofWidth * kTofHeight / 4;
  for (int k = 0; k < groups; ++k, codes += 4, a += 3, b += 3) {
    const unsigned p0 = codes[0] & 0xFFF, p1 = codes[1] & 0xFFF;
    const unsigned p2 = codes[2] & 0xFFF, p3 = codes[3] & 0xFFF;
    a[0] = static_cast<uint8_t>(p0 >> 4);
    a[1] = static_cast<uint8_t>((p0 & 0x0F) | ((p1 & 0x0F) << 4));
    a[2] = static_cast<uint8_t>(p3 >> 4);
    b[0] = static_cast<uint8_t>(p1 >> 4);
    b[1] = static_cast<uint8_t>(p2 >> 4);
    b[2] = static_cast<uint8_t>((p2 & 0x0F) | ((p3 & 0x0F) << 4));
  }
}

}  // namespace

std::vector<uint8_t> EncodeTofPayload(const uint16_t* depthCodes, const uint16_t* irCodes) {
  std::vector<uint8_t> depthPlane(kPlaneBytes, 0), irPlane(kPlaneBytes, 0);
  if (depthCodes) PackPlane(depthCodes, depthPlane.data());
  if (irCodes) PackPlane(irCodes, irPlane.data());
  // Row split: chunk j carries 480 bytes of the depth plane, then 480 of the IR plane.
  std::vector<uint8_t> payload(kTofPayloadBytes);
  for (int j = 0; j < kPlaneBytes / kHalfChunkBytes; ++j) {
    std::memcpy(&payload[j * kChunkBytes], &depthPlane[j * kHalfChunkBytes], kHalfChunkBytes);
    std::memcpy(&payload[j * kChunkBytes + kHalfChunkBytes], &irPlane[j * kHalfChunkBytes], kHalfChunkBytes);
  }
  return payload;
}

// The table is monotonic (non-decreasing), so the closest entry is found by
// bisection; on a tie the lower code wins. The last table is kept per thread
// because the device model asks for every pixel of a frame.
uint16_t DepthCodeFor(uint16_t mm, uint16_t maxDepth) {
  if (maxDepth == 0) return 0;
  thread_local uint16_t cachedMax = 0;
  thread_local uint16_t table[DepthDecoder::kTableEntries];
  if (cachedMax != maxDepth) {
    DepthDecoder::BuildDepthDecodeTable(maxDepth, table);
    cachedMax = maxDepth;
  }
  const uint16_t* begin = table;
  const uint16_t* end = begin + DepthDecoder::kTableEntries;
  const uint16_t* hit = std::lower_bound(begin, end, mm);  // first entry >= mm
  uint16_t best;
  if (hit == end) {
    best = end[-1];
  } else if (hit != begin && (mm - hit[-1]) <= (*hit - mm)) {
    best = hit[-1];
  } else {
    best = *hit;
  }
  // the first code of the chosen value's run
  return static_cast<uint16_t>(std::lower_bound(begin, end, best) - begin);
}

}  // namespace tarnel::virt
