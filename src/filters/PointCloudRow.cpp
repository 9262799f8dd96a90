// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Row kernels of the point cloud: one sampled depth row to packed points.
#include "filters/PointCloudRow.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARNEL_CLOUD_AVX512 1
#define TARNEL_VBMI_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))
// GCC's AVX-512 headers start some results from an undefined vector, which
// its flow analysis takes for an uninitialised read.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

bool HaveVbmi() {
  static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                           __builtin_cpu_supports("avx512vbmi");
  return have;
}

// Lane indices of the permutations of LevelsVbmi.
//   Colour map: the B, G, R planes of 64 pixels as 192 interleaved bytes,
//   byte l of output vector j being byte 64 j + l: plane (64 j + l) % 3 of
//   pixel (64 j + l) / 3 (B and G by one two-source permutation, R merged).
//   Points: pairs (x, y), (z, r), (g, b) of eight points as the 64-bit lanes
//   of one vector each (half h: points 8 h .. 8 h + 7), then the 48 floats of
//   eight points as three vectors of eight 64-bit lanes, lane l of vector j
//   being pair (8 j + l) % 3 of point (8 j + l) / 3.
struct VbmiLayout {
  uint8_t bg[3][64];
  uint8_t r[3][64];
  uint64_t rLanes[3];
  int32_t pair[2][16];  // the first source's lane p for the first float, the second's for the second
  int64_t xyzr[3][8];   // (x, y) pair p: lane p of the first source; (z, r): lane p of the second
  int64_t gb[3][8];     // (g, b) pair p: lane p
  uint8_t gbLanes[3];
  VbmiLayout() {
    for (int j = 0; j < 3; ++j) {
      rLanes[j] = 0;
      for (int l = 0; l < 64; ++l) {
        const int b = 64 * j + l, p = b / 3, c = b % 3;
        bg[j][l] = static_cast<uint8_t>(c == 1 ? 64 + p : p);
        r[j][l] = static_cast<uint8_t>(p);
        if (c == 2) rLanes[j] |= uint64_t{1} << l;
      }
      gbLanes[j] = 0;
      for (int l = 0; l < 8; ++l) {
        const int q = 8 * j + l, p = q / 3, c = q % 3;
        xyzr[j][l] = c == 1 ? 8 + p : p;
        gb[j][l] = p;
        if (c == 2) gbLanes[j] = static_cast<uint8_t>(gbLanes[j] | 1u << l);
      }
    }
    for (int h = 0; h < 2; ++h) {
      for (int l = 0; l < 16; ++l) pair[h][l] = (l % 2 == 0 ? 0 : 16) + 8 * h + l / 2;
    }
  }
};
const VbmiLayout kVbmiLayout;

// c / 255 of sixteen bytes (one per 32-bit lane), as UnitOf.
TARNEL_VBMI_TARGET inline __m512 UnitOf16(__m128i bytes) {
  const __m512 f = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes));
  return _mm512_add_ps(_mm512_mul_ps(f, _mm512_set1_ps(1.0f / 256.0f)),
                       _mm512_mul_ps(f, _mm512_set1_ps(1.0f / 65280.0f)));
}

// One plane of 64 levels' rainbow bytes: the 256-byte table as two 128-byte
// halves, looked up by the level's low seven bits, its high bit choosing.
TARNEL_VBMI_TARGET inline __m512i Plane(const __m512i* table, __m512i g, __mmask64 high) {
  return _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(table[0], g, table[1]),
                                _mm512_permutex2var_epi8(table[2], g, table[3]));
}

// Bytes `c` of rainbow words 64 h .. 64 h + 63.
TARNEL_VBMI_TARGET inline __m512i PlaneQuarter(const uint32_t* rainbow, int c, int h) {
  __m128i bytes[4];
  for (int w = 0; w < 4; ++w) {
    const __m512i words = _mm512_loadu_si512(rainbow + 64 * h + 16 * w);
    bytes[w] = _mm512_cvtepi32_epi8(_mm512_srli_epi32(words, 8 * c));
  }
  const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(bytes[0]), bytes[1], 1);
  const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(bytes[2]), bytes[3], 1);
  return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

// 64 pixels a block, sixteen a group, every lane of a group computed and the
// valid ones packed to the front:
//   - the levels' rainbow bytes by table lookups, in three planes; the colour
//     map as the planes interleaved (the block's bytes past the row masked);
//   - per group the positions (as in LevelsSimd128) and the colours (as
//     UnitOf from the plane bytes: the levels' unit colours when the unit
//     table is the rainbow over 255, as CloudLevelsRowInput has it); the
//     valid pixels' lane numbers packed by the group's mask, and by them the
//     points laid out as 96 floats (sixteen slots, those past the valid
//     points garbage the next group or row overwrites) and stored as six
//     whole vectors.
// A last group of fewer than sixteen pixels reads by masks and stores its
// points' floats alone (whole vectors would pass the row's room), so the
// loop takes the whole row.
// Kept in one piece: the block's planes feed its four groups.
TARNEL_VBMI_TARGET float* LevelsVbmi(const CloudLevelsRowInput& in, float* o, int& at) {
  // The row's fields and position as locals: the vector stores may alias
  // anything, so fields read through `in` would be read again after each.
  const int cols = in.cols, stop = cols - 1;
  const uint16_t* const depth = in.depth;
  const uint8_t* const levels = in.levels;
  const float* const cf = in.columnFactor;
  uint8_t* const colourRow = in.colourRow;
  int x = at;
  if (x + 16 > stop) return o;
  __m512i table[3][4];
  for (int c = 0; c < 3; ++c) {
    for (int h = 0; h < 4; ++h)
      table[c][h] = in.planes ? _mm512_loadu_si512(in.planes[c] + 64 * h) : PlaneQuarter(in.rainbow, c, h);
  }
  const __m512i lo = _mm512_set1_epi32(in.lo), hi = _mm512_set1_epi32(in.hi);
  const __m512 rowFactor = _mm512_set1_ps(in.rowFactor);
  const __m512i negate = _mm512_set1_epi32(static_cast<int>(0x80000000u));
  // Pair h lane l: point 8 h + l / 2, of the first source (x, z, g) for even
  // l, of the second (y, r, b) for odd l.
  const __m512i fifteen = _mm512_set1_epi32(15), sixteen = _mm512_set1_epi32(16);
  const __m512i pairLo = _mm512_and_si512(_mm512_loadu_si512(kVbmiLayout.pair[0]), fifteen),
                pairHi = _mm512_and_si512(_mm512_loadu_si512(kVbmiLayout.pair[1]), fifteen);
  const __m512i secondSource = _mm512_and_si512(_mm512_loadu_si512(kVbmiLayout.pair[0]), sixteen);
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m512i xyzrIndex[3], gbIndex[3];
  __mmask8 gbLanes[3];
  for (int j = 0; j < 3; ++j) {
    xyzrIndex[j] = _mm512_loadu_si512(kVbmiLayout.xyzr[j]);
    gbIndex[j] = _mm512_loadu_si512(kVbmiLayout.gb[j]);
    gbLanes[j] = kVbmiLayout.gbLanes[j];
  }
  while (x < cols) {
    const int left = cols - x;
    const __mmask64 inRow = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    const __m512i g = _mm512_maskz_loadu_epi8(inRow, levels + x);
    const __mmask64 high = _mm512_movepi8_mask(g);
    __m512i plane[3] = {Plane(table[0], g, high), Plane(table[1], g, high), Plane(table[2], g, high)};
    for (int j = 0; j < 3; ++j) {
      const __m512i two = _mm512_permutex2var_epi8(plane[0], _mm512_loadu_si512(kVbmiLayout.bg[j]), plane[1]);
      const __m512i all = _mm512_mask_permutexvar_epi8(two, kVbmiLayout.rLanes[j],
                                                       _mm512_loadu_si512(kVbmiLayout.r[j]), plane[2]);
      const int bytes = 3 * left - 64 * j;
      const __mmask64 keep = bytes >= 64 ? ~__mmask64{0} : bytes <= 0 ? 0 : (__mmask64{1} << bytes) - 1;
      _mm512_mask_storeu_epi8(colourRow + 3 * x + 64 * j, keep, all);
    }
    for (int q = 0; q < 4 && x < cols; ++q, x += 16) {
      // A group short of the row's end reads and keeps its pixels in the row
      // and stores its points' floats alone.
      const bool whole = x + 16 <= cols;
      const __mmask16 inGroup = whole ? __mmask16{0xffff} : static_cast<__mmask16>((1u << (cols - x)) - 1);
      const __m512i d = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(inGroup, depth + x));
      const __mmask16 valid = _mm512_cmpge_epi32_mask(d, lo) & _mm512_cmplt_epi32_mask(d, hi) & inGroup;
      const __m512 z = _mm512_cvtepi32_ps(d);
      const __m512 px = _mm512_mul_ps(_mm512_maskz_loadu_ps(inGroup, cf + x), z);
      const __m512 py = _mm512_mul_ps(rowFactor, z);
      const __m512 pz = _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(z), negate));
      __m512 colour[3];
      for (int c = 0; c < 3; ++c) {
        // Plane 2 is R, the point's first colour float.
        colour[c] = UnitOf16(_mm512_extracti32x4_epi32(plane[2 - c], 0));
        plane[2 - c] = _mm512_alignr_epi32(plane[2 - c], plane[2 - c], 4);
      }
      // The valid pixels' lanes packed to the front, read by the pair permutations.
      const __m512i packed = _mm512_maskz_compress_epi32(valid, lanes);
      const int floats = 6 * __builtin_popcount(valid);
      __m512d out[6];
      for (int h = 0; h < 2; ++h) {
        const __m512i index =
            _mm512_or_si512(_mm512_permutexvar_epi32(h == 0 ? pairLo : pairHi, packed), secondSource);
        const __m512d xy = _mm512_castps_pd(_mm512_permutex2var_ps(px, index, py));
        const __m512d zr = _mm512_castps_pd(_mm512_permutex2var_ps(pz, index, colour[0]));
        const __m512d gb = _mm512_castps_pd(_mm512_permutex2var_ps(colour[1], index, colour[2]));
        for (int j = 0; j < 3; ++j) {
          out[3 * h + j] = _mm512_mask_permutexvar_pd(_mm512_permutex2var_pd(xy, xyzrIndex[j], zr),
                                                      gbLanes[j], gbIndex[j], gb);
        }
      }
      if (whole) {
        for (int j = 0; j < 6; ++j) _mm512_storeu_pd(o + 16 * j, out[j]);
      } else {
        for (int j = 0; j < 6 && 16 * j < floats; ++j) {
          const int keep = floats - 16 * j;
          _mm512_mask_storeu_ps(o + 16 * j,
                                keep >= 16 ? __mmask16{0xffff} : static_cast<__mmask16>((1u << keep) - 1),
                                _mm512_castpd_ps(out[j]));
        }
      }
      o += floats;
    }
  }
  at = x;
  return o;
}
// LevelsRowFused for sixteen pixels a step, the row's end by masks.
TARNEL_VBMI_TARGET inline __m128i LevelsOf16(__m256i depth16, __m512 scale, __m512 shift) {
  const __m512 z = _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(depth16));
  // Rounded to nearest even as convertTo's conversion; out of range and NaN
  // give INT_MIN there too, which the saturation makes 0.
  const __m512i v = _mm512_cvtps_epi32(_mm512_fmadd_ps(z, scale, shift));
  return _mm512_cvtusepi32_epi8(_mm512_max_epi32(v, _mm512_setzero_si512()));
}

TARNEL_VBMI_TARGET void LevelsRowAvx512(const uint16_t* depth, int cols, float scale, float shift,
                                        uint8_t* out) {
  const __m512 a = _mm512_set1_ps(scale), b = _mm512_set1_ps(shift);
  int x = 0;
  for (; x + 16 <= cols; x += 16) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(depth + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), LevelsOf16(d, a, b));
  }
  if (x < cols) {
    const __mmask16 inRow = static_cast<__mmask16>((1u << (cols - x)) - 1);
    _mm_mask_storeu_epi8(out + x, inRow, LevelsOf16(_mm256_maskz_loadu_epi16(inRow, depth + x), a, b));
  }
}

#pragma GCC diagnostic pop
#endif

}  // namespace

bool CloudLevelsLoopAvailable(CloudLevelsLoop loop) {
  switch (loop) {
    case CloudLevelsLoop::kPortable:
      return true;
    case CloudLevelsLoop::kSimd128:
#ifdef TARNEL_CLOUD_SIMD128
      return true;
#else
      return false;
#endif
    case CloudLevelsLoop::kVbmi:
#ifdef TARNEL_CLOUD_AVX512
      return HaveVbmi();
#else
      return false;
#endif
  }
  return false;
}

int CloudRowFromLevelsWith(CloudLevelsLoop loop, const CloudLevelsRowInput& in, float* out) {
  if (in.cols <= 0) return 0;
  int x = 0;
  float* o = out;
  (void)loop;  // builds with no vector loop have one loop only
#ifdef TARNEL_CLOUD_AVX512
  if (loop == CloudLevelsLoop::kVbmi) o = LevelsVbmi(in, o, x);
#endif
#ifdef TARNEL_CLOUD_SIMD128
  if (loop != CloudLevelsLoop::kPortable) o = LevelsSimd128(in, o, x);
#endif
  if (x < in.cols) o = LevelsLastPixel(in, LevelsPixels(in, x, o));
  return static_cast<int>((o - out) / 6);
}

int CloudRowFromLevels(const CloudLevelsRowInput& in, float* out) {
  static const CloudLevelsLoop best =
      CloudLevelsLoopAvailable(CloudLevelsLoop::kVbmi)      ? CloudLevelsLoop::kVbmi
      : CloudLevelsLoopAvailable(CloudLevelsLoop::kSimd128) ? CloudLevelsLoop::kSimd128
                                                            : CloudLevelsLoop::kPortable;
  return CloudRowFromLevelsWith(best, in, out);
}

int CloudRowFromLevelsPortable(const CloudLevelsRowInput& in, float* out) {
  return CloudRowFromLevelsWith(CloudLevelsLoop::kPortable, in, out);
}

bool LevelsRowFused(const uint16_t* depth, int cols, float scale, float shift, uint8_t* out) {
#ifdef TARNEL_CLOUD_AVX512
  if (!HaveVbmi()) return false;
  LevelsRowAvx512(depth, cols, scale, shift, out);
  return true;
#else
  (void)depth, (void)cols, (void)scale, (void)shift, (void)out;
  return false;
#endif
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
