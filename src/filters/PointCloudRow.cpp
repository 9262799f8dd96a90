// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Row kernels of the point cloud: one sampled depth row to packed points.
#include "filters/PointCloudRow.h"

#include <cstring>

// The universal intrinsics (their plain C++ form where the processor has
// none) lean on declarations of the core header.
#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace tarnel {
namespace {

// c / 255.0f for every byte value: the colour of a point without a division.
struct UnitColours {
  float v[256];
  UnitColours() {
    for (int c = 0; c < 256; ++c) v[c] = static_cast<float>(c) / 255.0f;
  }
};
const UnitColours kUnit;

inline int Valid(int d, int lo, int hi) { return static_cast<int>(d >= lo) & static_cast<int>(d < hi); }

// Pixels [x, cols) of the row at `step`, one point at a time; returns the
// end of the points written.
float* RowTail(const CloudRowInput& in, int x, float* out) {
  const float* unit = kUnit.v;
  for (; x < in.cols; x += in.step) {
    const int d = in.depth[x];
    const float z = static_cast<float>(d);
    const uint8_t* c = in.bgr + 3 * x;
    out[0] = in.columnFactor[x] * z;
    out[1] = in.rowFactor * z;
    out[2] = -z;
    out[3] = unit[c[2]];
    out[4] = unit[c[1]];
    out[5] = unit[c[0]];
    // Written either way; only a valid pixel keeps its slot.
    out += 6 * Valid(d, in.lo, in.hi);
  }
  return out;
}

#if CV_SIMD128
#define TARNEL_CLOUD_SIMD128 1

// c / 255 of four bytes (one per 32-bit lane) as c / 256 + c * fl(1 / 65280):
// the first product is exact and the second within a 2^-24 share of c / 65280,
// and for every byte value the sum rounds to the float nearest c / 255, as
// the division does (the tests check all 256).
inline cv::v_float32x4 UnitOf(const cv::v_uint32x4& c) {
  const cv::v_float32x4 f = cv::v_cvt_f32(cv::v_reinterpret_as_s32(c));
  return f * cv::v_setall_f32(1.0f / 256.0f) + f * cv::v_setall_f32(1.0f / 65280.0f);
}

// Step 1, 16 pixels per round: the positions and colours are computed four
// lanes at a time and stored point by point (16 + 8 bytes), each point's
// slot kept only when its pixel is valid.
float* RowSimd128(const CloudRowInput& in, float* out, int& x) {
  using namespace cv;
  const v_int32x4 lo = v_setall_s32(in.lo), hi = v_setall_s32(in.hi);
  const v_float32x4 rowFactor = v_setall_f32(in.rowFactor);
  const v_uint32x4 sign = v_setall_u32(0x80000000u);
  for (; x + 16 <= in.cols; x += 16) {
    v_uint8x16 b8, g8, r8;
    v_load_deinterleave(in.bgr + 3 * x, b8, g8, r8);
    v_uint16x8 b16[2], g16[2], r16[2];
    v_expand(b8, b16[0], b16[1]);
    v_expand(g8, g16[0], g16[1]);
    v_expand(r8, r16[0], r16[1]);
    v_uint32x4 b32[4], g32[4], r32[4];
    for (int h = 0; h < 2; ++h) {
      v_expand(b16[h], b32[2 * h], b32[2 * h + 1]);
      v_expand(g16[h], g32[2 * h], g32[2 * h + 1]);
      v_expand(r16[h], r32[2 * h], r32[2 * h + 1]);
    }
    for (int q = 0; q < 4; ++q) {
      const int i = x + 4 * q;
      const v_int32x4 d = v_reinterpret_as_s32(v_load_expand(in.depth + i));
      const int valid = v_signmask((d >= lo) & (d < hi));
      const v_float32x4 z = v_cvt_f32(d);
      const v_float32x4 px = v_load(in.columnFactor + i) * z;
      const v_float32x4 py = rowFactor * z;
      // -z by its sign bit, as the scalar negation (0 gives -0).
      const v_float32x4 pz = v_reinterpret_as_f32(v_reinterpret_as_u32(z) ^ sign);
      v_float32x4 p0, p1, p2, p3;
      v_transpose4x4(px, py, pz, UnitOf(r32[q]), p0, p1, p2, p3);
      v_float32x4 gb01, gb23;
      v_zip(UnitOf(g32[q]), UnitOf(b32[q]), gb01, gb23);
      v_store(out, p0);
      v_store_low(out + 4, gb01);
      out += 6 * (valid & 1);
      v_store(out, p1);
      v_store_high(out + 4, gb01);
      out += 6 * ((valid >> 1) & 1);
      v_store(out, p2);
      v_store_low(out + 4, gb23);
      out += 6 * ((valid >> 2) & 1);
      v_store(out, p3);
      v_store_high(out + 4, gb23);
      out += 6 * ((valid >> 3) & 1);
    }
  }
  return out;
}
#endif

}  // namespace

int CloudRowPortable(const CloudRowInput& in, float* out) {
  return static_cast<int>((RowTail(in, 0, out) - out) / 6);
}

int CloudRow(const CloudRowInput& in, float* out) {
#ifdef TARNEL_CLOUD_SIMD128
  if (in.step == 1) {
    int x = 0;
    float* end = RowSimd128(in, out, x);
    return static_cast<int>((RowTail(in, x, end) - out) / 6);
  }
#endif
  return CloudRowPortable(in, out);
}

namespace {

// CloudRowFromLevels for pixels [x, cols - 1), one point at a time: the
// position's 16 bytes (the fourth float the colour's first overwrites), then
// the colour's 16 bytes (the fourth float the next point overwrites); the
// colour-map bytes as four, the next pixel overwriting the fourth.
float* LevelsPixels(const CloudLevelsRowInput& in, int x, float* o) {
  const uint16_t* const depth = in.depth;
  const uint8_t* const levels = in.levels;
  const float* const cf = in.columnFactor;
  const float(*const unit)[4] = in.unit;
  const uint32_t* const rainbow = in.rainbow;
  uint8_t* const colourRow = in.colourRow;
  const float rf = in.rowFactor;
  const int lo = in.lo, hi = in.hi, last = in.cols - 1;
  for (; x < last; ++x) {
    const int d = depth[x];
    const unsigned g = levels[x];
    const float z = static_cast<float>(d);
    const float p[4] = {cf[x] * z, rf * z, -z, 0.0f};
    std::memcpy(o, p, sizeof p);
    std::memcpy(o + 3, unit[g], 4 * sizeof(float));
    std::memcpy(colourRow + 3 * x, &rainbow[g], 4);
    o += 6 * Valid(d, lo, hi);
  }
  return o;
}

// The row's last pixel, which writes exactly its own bytes.
float* LevelsLastPixel(const CloudLevelsRowInput& in, float* o) {
  const int last = in.cols - 1;
  const int d = in.depth[last];
  const unsigned g = in.levels[last];
  const float z = static_cast<float>(d);
  o[0] = in.columnFactor[last] * z;
  o[1] = in.rowFactor * z;
  o[2] = -z;
  std::memcpy(o + 3, in.unit[g], 3 * sizeof(float));
  std::memcpy(in.colourRow + 3 * last, &in.rainbow[g], 3);
  return o + 6 * Valid(d, in.lo, in.hi);
}

#ifdef TARNEL_CLOUD_SIMD128
// Offsets in floats of the four points of a group from the group's first
// slot, by the group's valid mask (bit k: pixel k valid), and the floats the
// group advances by.
struct GroupOffsets {
  int at[16][5];
  GroupOffsets() {
    for (int m = 0; m < 16; ++m) {
      int o = 0;
      for (int k = 0; k < 4; ++k) {
        at[m][k] = o;
        o += 6 * ((m >> k) & 1);
      }
      at[m][4] = o;
    }
  }
};
const GroupOffsets kGroupOffsets;

// Four pixels a group: the positions four lanes at a time (column factor and
// row factor times the depth, its negation by the sign bit, as the scalar
// negation), turned into one (x, y, z, -) vector per point; then per point
// its 16 position bytes and its level's 16 colour bytes as in LevelsPixels,
// at offsets from the group's valid mask.
float* LevelsSimd128(const CloudLevelsRowInput& in, float* o, int& x) {
  using namespace cv;
  const uint16_t* const depth = in.depth;
  const uint8_t* const levels = in.levels;
  const float* const cf = in.columnFactor;
  const float(*const unit)[4] = in.unit;
  const uint32_t* const rainbow = in.rainbow;
  uint8_t* const colourRow = in.colourRow;
  const v_int32x4 lo = v_setall_s32(in.lo), hi = v_setall_s32(in.hi);
  const v_float32x4 rowFactor = v_setall_f32(in.rowFactor);
  const v_uint32x4 signBit = v_setall_u32(0x80000000u);
  const int end = in.cols - 1;  // the last pixel writes exactly its bytes
  for (; x + 4 <= end; x += 4) {
    const v_int32x4 d = v_reinterpret_as_s32(v_load_expand(depth + x));
    const int valid = v_signmask((d >= lo) & (hi > d));
    const v_float32x4 z = v_cvt_f32(d);
    const v_float32x4 px = v_load(cf + x) * z;
    const v_float32x4 py = rowFactor * z;
    const v_float32x4 pz = v_reinterpret_as_f32(v_reinterpret_as_u32(z) ^ signBit);
    v_float32x4 p[4];
    v_transpose4x4(px, py, pz, pz, p[0], p[1], p[2], p[3]);
    const int* const at = kGroupOffsets.at[valid];
    const unsigned g[4] = {levels[x], levels[x + 1], levels[x + 2], levels[x + 3]};
    for (int k = 0; k < 4; ++k) {
      float* const q = o + at[k];
      v_store(q, p[k]);
      v_store(q + 3, v_load(unit[g[k]]));
    }
    // Two pixels' colour-map bytes an 8-byte store, the last two bytes
    // overwritten by the next store (the group's last by the next pixel).
    const uint64_t first = (rainbow[g[0]] & 0xffffffu) | uint64_t{rainbow[g[1]]} << 24;
    const uint64_t second = (rainbow[g[2]] & 0xffffffu) | uint64_t{rainbow[g[3]]} << 24;
    std::memcpy(colourRow + 3 * x, &first, 8);
    std::memcpy(colourRow + 3 * x + 6, &second, 8);
    o += at[4];
  }
  return o;
}

#endif

}  // namespace

int CloudRowFromLevels(const CloudLevelsRowInput& in, float* out) {
  if (in.cols <= 0) return 0;
  int x = 0;
  float* o = out;
#ifdef TARNEL_CLOUD_SIMD128
  o = LevelsSimd128(in, o, x);
#endif
  o = LevelsLastPixel(in, LevelsPixels(in, x, o));
  return static_cast<int>((o - out) / 6);
}

int CloudRowFromLevelsPortable(const CloudLevelsRowInput& in, float* out) {
  if (in.cols <= 0) return 0;
  return static_cast<int>((LevelsLastPixel(in, LevelsPixels(in, 0, out)) - out) / 6);
}

int CloudRowCount(const CloudRowInput& in) {
  int n = 0;
  for (int x = 0; x < in.cols; x += in.step) n += Valid(in.depth[x], in.lo, in.hi);
  return n;
}

const char* CloudRowKernel() {
#ifdef TARNEL_CLOUD_SIMD128
  return "simd128";
#else
  return "portable";
#endif
}

}  // namespace tarnel
