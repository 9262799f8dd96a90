// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Straightforward reference of the ToF decode (temporary planes, one step at a time) for the tests.
#include "TofReference.h"

#include <cmath>
#include <cstring>

namespace tarnel::test {

// Builds the expected results for the ToF decoding tests with plain loops. A payload is split into
// a depth plane and an IR plane, each plane is unpacked into 12-bit codes, and the depth codes are
// then looked up in a table that the caller has built for one maximum depth. Rotation, random
// payloads and work frames are separate helpers.
std::vector<uint16_t> ReferenceTable(uint16_t m) {
  std::vector<uint16_t> t(4096);
  // volatile stores each intermediate as a float, so extra precision or a fused multiply-add
  // cannot change a rounding.
  volatile float s = static_cast<float>(m * 4) * std::ldexp(1.0f, -14);
  volatile float cf = static_cast<float>(m) * 0.004f;
  const int c = static_cast<int>(cf);
  for (int i = 0; i < 4096; ++i) {
    volatile float p = s * static_cast<float>(i);
    volatile float q = p + 0.5f;
    const uint16_t v = static_cast<uint16_t>(static_cast<int>(q));
    // With m = 1000, c is 4: code 2048 gives 500 and stays, while code 4078 gives 996, and 4 + 996
    // is not below 1000, so the entry becomes 1000.
    t[i] = static_cast<unsigned>(c + v) < m ? v : m;
  }
  return t;
}

namespace {
void UnpackPlane(const std::vector<uint8_t>& plane, const uint16_t* table, std::vector<uint16_t>& out) {
  // Byte split: P[2i] = A[i], P[2i+1] = B[i]; then two pixels per three bytes of P.
  const size_t half = plane.size() / 2;
  std::vector<uint8_t> p(plane.size());
  for (size_t i = 0; i < half; ++i) {
    p[2 * i] = plane[i];
    p[2 * i + 1] = plane[half + i];
  }
  out.assign(kTofPixels, 0);
  for (size_t q = 0, px = 0; px < out.size(); q += 3, px += 2) {
    // Bytes 0x12, 0x34, 0x56 give 0x126 and 0x345; the third byte holds both low nibbles.
    const unsigned first = p[q] * 16u + (p[q + 2] & 0x0F);
    const unsigned second = p[q + 1] * 16u + (p[q + 2] >> 4);
    out[px] = static_cast<uint16_t>(table ? table[first] : first);
    out[px + 1] = static_cast<uint16_t>(table ? table[second] : second);
  }
}
}  // namespace

void ReferenceDecode(const uint8_t* payload, const uint16_t* table, std::vector<uint16_t>& depth,
                     std::vector<uint16_t>& ir) {
  // 960 chunks of 480 bytes fill each 460,800-byte plane.
  const int chunks = kTofW + kTofW / 2, half = kTofH;
  std::vector<uint8_t> depthPlane(kTofPayload / 2), irPlane(kTofPayload / 2);
  for (int j = 0; j < chunks; ++j) {
    std::memcpy(&depthPlane[j * half], payload + j * 2 * half, half);
    std::memcpy(&irPlane[j * half], payload + j * 2 * half + half, half);
  }
  UnpackPlane(depthPlane, table, depth);
  UnpackPlane(irPlane, nullptr, ir);
}

std::vector<uint16_t> ReferenceRotateCcw(const std::vector<uint16_t>& in, int w, int h) {
  std::vector<uint16_t> out(in.size());
  for (int i = 0; i < w; ++i)
    for (int j = 0; j < h; ++j)
      out[static_cast<size_t>(i) * h + j] = in[static_cast<size_t>(j) * w + (w - 1 - i)];
  return out;
}

std::vector<uint8_t> RandomPayload(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(kTofPayload);
  for (auto& b : p) b = static_cast<uint8_t>(rng());
  return p;
}

WorkFrame::WorkFrame(size_t bytes, uint8_t fill) : buffer(bytes, fill) {
  frame.data = buffer.data();
  frame.data_bytes = bytes;
  frame.actual_bytes = bytes;
  frame.library_owns_data = 1;
}

}  // namespace tarnel::test
