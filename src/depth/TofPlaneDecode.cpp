// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Fast kernels of the ToF decode: row unpacking (portable, SSSE3, AVX2, NEON), depth mapping, portrait turn.
#include "depth/TofPlaneDecode.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "platform/Log.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define TARNEL_TOF_X86 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define TARNEL_TOF_NEON 1
#endif

namespace tarnel::tof {
namespace {

constexpr int kGroupsPerRow = kWidth / 4;  // 160 groups of 3 A + 3 B bytes
constexpr int kTableEntries = 4096;
static_assert(kGroupsPerRow * 3 == kHalfChunkBytes, "one image row fills one half-chunk of A and of B");

// Rows decoded ahead of the portrait turn: 32 rows x 640 pixels = 40 KiB, so the
// strip stays near the core while its columns go out as 64-byte runs.
constexpr int kStripRows = 32;

std::atomic<bool> gForceScalar{false};

inline const uint8_t* RowA(const uint8_t* payload, Plane plane, int y) {
  return payload + y * kChunkBytes + static_cast<int>(plane) * kHalfChunkBytes;
}
inline const uint8_t* RowB(const uint8_t* payload, Plane plane, int y) {
  return payload + (y + kHeight) * kChunkBytes + static_cast<int>(plane) * kHalfChunkBytes;
}

// One image row of 640 codes from its 480 A bytes and 480 B bytes.
void UnpackRowScalar(const uint8_t* a, const uint8_t* b, uint16_t* out) {
  for (int g = 0; g < kGroupsPerRow; ++g, a += 3, b += 3, out += 4) {
    out[0] = static_cast<uint16_t>((a[0] << 4) | (a[1] & 0x0F));
    out[1] = static_cast<uint16_t>((b[0] << 4) | (a[1] >> 4));
    out[2] = static_cast<uint16_t>((b[1] << 4) | (b[2] & 0x0F));
    out[3] = static_cast<uint16_t>((a[2] << 4) | (b[2] >> 4));
  }
}

// Codes are 12-bit by construction, so they always index inside the table.
// Separate code and output rows let the loads run ahead of the stores.
inline void LookupRow(const uint16_t* __restrict table, const uint16_t* __restrict codes,
                      uint16_t* __restrict out) {
  for (int x = 0; x < kWidth; ++x) out[x] = table[codes[x]];
}

void DecodeRowScalar(const uint8_t* a, const uint8_t* b, const DepthMap* map, uint16_t* out) {
  if (!map) {
    UnpackRowScalar(a, b, out);
    return;
  }
  alignas(64) uint16_t codes[kWidth];
  UnpackRowScalar(a, b, codes);
  LookupRow(map->table, codes, out);
}

// Writes rows y0..y0+rows-1 of a w-wide image (`src`, row stride `srcStride`
// pixels) into the portrait image `out` (h wide): out(w-1-x, y) = src(y, x).
void TurnRowsScalar(const uint16_t* src, int srcStride, int rows, int w, int h, int y0, uint16_t* out) {
  for (int x = 0; x < w; ++x) {
    uint16_t* o = out + static_cast<size_t>(w - 1 - x) * h + y0;
    for (int r = 0; r < rows; ++r) o[r] = src[static_cast<size_t>(r) * srcStride + x];
  }
}

// Where output lines start: out(i, j) begins a 64-byte line for every row i
// when (phase + j) % 32 == 0. Returns -1 when rows do not all share one
// phase (row length not a whole number of lines) or the lines cannot start
// at a multiple of 8 pixels (out not 16-byte aligned).
inline int LinePhase(const uint16_t* out, int h) {
  const uintptr_t addr = reinterpret_cast<uintptr_t>(out);
  if (h % 32 != 0 || addr % 16 != 0) return -1;
  return static_cast<int>((addr / 2) % 32);
}

// Output columns y0..y0+rows-1 cut where output lines start (at most 32 per
// piece, so each piece fills whole lines of every output row it touches), or
// in pieces of 32 from the end when lines cannot be matched. Pieces come
// last first: the rows decoded last are the ones most likely still in cache.
// rows and y0 are multiples of 8.
template <typename Fn>
inline void ForEachPieceLastFirst(int y0, int rows, int phase, Fn&& fn) {
  int end = y0 + rows;
  while (end > y0) {
    int len = 32;
    if (phase >= 0 && (phase + end) % 32 != 0) len = (phase + end) % 32;
    const int start = end - len > y0 ? end - len : y0;
    fn(start, end - start);
    end = start;
  }
}

#ifdef TARNEL_TOF_X86

// Turns one 8x8 block: rows r0..r0+7, columns x0..x0+7 of `src` become
// output rows w-1-x0 down to w-8-x0, columns y0+r0..y0+r0+7. Written out in
// full (no arrays) so that the compiler keeps all sixteen vectors in registers.
inline void TurnBlock8x8(const uint16_t* src, size_t srcStride, uint16_t* dst, size_t dstStride) {
  auto ld = [src, srcStride](int k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k * srcStride));
  };
  const __m128i r0 = ld(0), r1 = ld(1), r2 = ld(2), r3 = ld(3);
  const __m128i r4 = ld(4), r5 = ld(5), r6 = ld(6), r7 = ld(7);
  const __m128i t0 = _mm_unpacklo_epi16(r0, r1), t1 = _mm_unpackhi_epi16(r0, r1);
  const __m128i t2 = _mm_unpacklo_epi16(r2, r3), t3 = _mm_unpackhi_epi16(r2, r3);
  const __m128i t4 = _mm_unpacklo_epi16(r4, r5), t5 = _mm_unpackhi_epi16(r4, r5);
  const __m128i t6 = _mm_unpacklo_epi16(r6, r7), t7 = _mm_unpackhi_epi16(r6, r7);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
  const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
  const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
  const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
  // column c of the block goes to `dst - c * dstStride` (dst is output row w-1-x0)
  auto st = [dst, dstStride](int c, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst - c * dstStride), v);
  };
  st(0, _mm_unpacklo_epi64(u0, u4));
  st(1, _mm_unpackhi_epi64(u0, u4));
  st(2, _mm_unpacklo_epi64(u1, u5));
  st(3, _mm_unpackhi_epi64(u1, u5));
  st(4, _mm_unpacklo_epi64(u2, u6));
  st(5, _mm_unpackhi_epi64(u2, u6));
  st(6, _mm_unpacklo_epi64(u3, u7));
  st(7, _mm_unpackhi_epi64(u3, u7));
}

// SSE2 version of TurnRowsScalar for rows % 8 == 0 and w % 8 == 0. Works in
// column bands of 32 input pixels, so that each band reads one cache line per
// input row and fills 32 output rows front to back.
void TurnRowsSse2(const uint16_t* src, int srcStride, int rows, int w, int h, int y0, uint16_t* out) {
  constexpr int kBand = 32;
  constexpr int kPrefetchRows = 16;
  for (int xb = 0; xb < w; xb += kBand) {
    const int xe = (xb + kBand < w) ? xb + kBand : w;
    for (int r0 = 0; r0 < rows; r0 += 8) {
      const uint16_t* in = src + static_cast<size_t>(r0) * srcStride;
      // The band's input lines are a stride-srcStride stream per row, which
      // the hardware does not follow; fetch the block rows two steps ahead.
      if (r0 + kPrefetchRows + 8 <= rows) {
        for (int k = 0; k < 8; ++k)
          _mm_prefetch(
              reinterpret_cast<const char*>(in + (kPrefetchRows + k) * static_cast<size_t>(srcStride) + xb),
              _MM_HINT_T0);
      }
      for (int x0 = xb; x0 < xe; x0 += 8)
        TurnBlock8x8(in + x0, static_cast<size_t>(srcStride),
                     out + static_cast<size_t>(w - 1 - x0) * h + y0 + r0, static_cast<size_t>(h));
    }
  }
}

// Turns 16 rows by 8 columns: rows k and k + 8 share a vector (low and high
// lane), so one transpose of eight vectors gives each of the eight output rows
// 16 consecutive pixels. Column c of the block goes to `dst - c * dstStride`.
// With kStream the output goes past the caches (dst 32-byte aligned).
template <bool kStream>
__attribute__((target("avx2"))) inline void TurnBlock16x8Avx2(const uint16_t* src, size_t srcStride,
                                                              uint16_t* dst, size_t dstStride) {
#define TOF_LD(k)                                                                                     \
  _mm256_inserti128_si256(                                                                            \
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (k)*srcStride))), \
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + ((k) + 8) * srcStride)), 1)
  const __m256i r0 = TOF_LD(0), r1 = TOF_LD(1), r2 = TOF_LD(2), r3 = TOF_LD(3);
  const __m256i r4 = TOF_LD(4), r5 = TOF_LD(5), r6 = TOF_LD(6), r7 = TOF_LD(7);
#undef TOF_LD
  const __m256i t0 = _mm256_unpacklo_epi16(r0, r1), t1 = _mm256_unpackhi_epi16(r0, r1);
  const __m256i t2 = _mm256_unpacklo_epi16(r2, r3), t3 = _mm256_unpackhi_epi16(r2, r3);
  const __m256i t4 = _mm256_unpacklo_epi16(r4, r5), t5 = _mm256_unpackhi_epi16(r4, r5);
  const __m256i t6 = _mm256_unpacklo_epi16(r6, r7), t7 = _mm256_unpackhi_epi16(r6, r7);
  const __m256i u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi32(t1, t3), u3 = _mm256_unpackhi_epi32(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi32(t4, t6), u5 = _mm256_unpackhi_epi32(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi32(t5, t7), u7 = _mm256_unpackhi_epi32(t5, t7);
#define TOF_ST(c, v)                                               \
  do {                                                             \
    __m256i* to = reinterpret_cast<__m256i*>(dst - (c)*dstStride); \
    if constexpr (kStream)                                         \
      _mm256_stream_si256(to, (v));                                \
    else                                                           \
      _mm256_storeu_si256(to, (v));                                \
  } while (0)
  TOF_ST(0, _mm256_unpacklo_epi64(u0, u4));
  TOF_ST(1, _mm256_unpackhi_epi64(u0, u4));
  TOF_ST(2, _mm256_unpacklo_epi64(u1, u5));
  TOF_ST(3, _mm256_unpackhi_epi64(u1, u5));
  TOF_ST(4, _mm256_unpacklo_epi64(u2, u6));
  TOF_ST(5, _mm256_unpackhi_epi64(u2, u6));
  TOF_ST(6, _mm256_unpacklo_epi64(u3, u7));
  TOF_ST(7, _mm256_unpackhi_epi64(u3, u7));
#undef TOF_ST
}

// One piece of at most 32 rows (a multiple of 8), walked left to right in
// steps of 8 columns: the source rows are read front to back, and each step
// writes 2 * rows bytes to each of eight output rows, one whole line when the
// piece follows LinePhase.
template <bool kStream>
__attribute__((target("avx2"))) void TurnPieceAvx2(const uint16_t* src, size_t srcStride, int rows, int w,
                                                   size_t h, uint16_t* out) {
  for (int x0 = 0; x0 < w; x0 += 8) {
    uint16_t* dst = out + static_cast<size_t>(w - 1 - x0) * h;
    int r = 0;
    for (; r + 16 <= rows; r += 16)
      TurnBlock16x8Avx2<kStream>(src + r * srcStride + x0, srcStride, dst + r, h);
    if (r < rows) TurnBlock8x8(src + r * srcStride + x0, srcStride, dst + r, h);
  }
}

// The same for the camera's 640 x 480 images, with the strides known to the
// compiler (they then fit the addressing instead of taking registers).
template <bool kStream>
__attribute__((target("avx2"))) void TurnPieceAvx2Vga(const uint16_t* src, int rows, uint16_t* out) {
  constexpr size_t kSrc = kWidth, kOut = kHeight;
  for (int x0 = 0; x0 < kWidth; x0 += 8) {
    uint16_t* dst = out + static_cast<size_t>(kWidth - 1 - x0) * kOut;
    if (rows == 32) {
      TurnBlock16x8Avx2<kStream>(src + x0, kSrc, dst, kOut);
      TurnBlock16x8Avx2<kStream>(src + 16 * kSrc + x0, kSrc, dst + 16, kOut);
    } else {
      int r = 0;
      for (; r + 16 <= rows; r += 16) TurnBlock16x8Avx2<kStream>(src + r * kSrc + x0, kSrc, dst + r, kOut);
      if (r < rows) TurnBlock8x8(src + r * kSrc + x0, kSrc, dst + r, kOut);
    }
  }
}

// AVX2 version of TurnRowsScalar for rows % 8 == 0 and w % 8 == 0.
__attribute__((target("avx2"))) void TurnRowsAvx2(const uint16_t* src, int srcStride, int rows, int w, int h,
                                                  int y0, uint16_t* out) {
  const int phase = LinePhase(out, h);
  const bool vga = srcStride == kWidth && w == kWidth && h == kHeight;
  ForEachPieceLastFirst(y0, rows, phase, [&](int start, int len) {
    const uint16_t* from = src + static_cast<size_t>(start - y0) * srcStride;
    if (vga)
      TurnPieceAvx2Vga<false>(from, len, out + start);
    else
      TurnPieceAvx2<false>(from, static_cast<size_t>(srcStride), len, w, static_cast<size_t>(h), out + start);
  });
}

// AVX-512 form of TurnBlock16x8Avx2 for 32 rows: rows k, k + 8, k + 16 and
// k + 24 share a vector (its four 128-bit lanes), so the same transpose gives
// each of the eight output rows 32 consecutive pixels, one 64-byte store.
#define TARNEL_TOF_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl")))
// GCC's AVX-512 headers start some results from an undefined vector, which
// its flow analysis takes for an uninitialised read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Eight pixels of rows 0, 8, 16 and 24 from `src` on, one row a 128-bit lane.
TARNEL_TOF_AVX512_TARGET inline __m512i Rows4(const uint16_t* src, size_t srcStride) {
  const __m512i r = _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
  const __m512i r8 =
      _mm512_inserti32x4(r, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8 * srcStride)), 1);
  const __m512i r16 =
      _mm512_inserti32x4(r8, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * srcStride)), 2);
  return _mm512_inserti32x4(r16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 24 * srcStride)), 3);
}

TARNEL_TOF_AVX512_TARGET inline void TurnBlock32x8Avx512(const uint16_t* src, size_t srcStride, uint16_t* dst,
                                                         size_t dstStride) {
  const __m512i r0 = Rows4(src, srcStride), r1 = Rows4(src + srcStride, srcStride);
  const __m512i r2 = Rows4(src + 2 * srcStride, srcStride), r3 = Rows4(src + 3 * srcStride, srcStride);
  const __m512i r4 = Rows4(src + 4 * srcStride, srcStride), r5 = Rows4(src + 5 * srcStride, srcStride);
  const __m512i r6 = Rows4(src + 6 * srcStride, srcStride), r7 = Rows4(src + 7 * srcStride, srcStride);
  const __m512i t0 = _mm512_unpacklo_epi16(r0, r1), t1 = _mm512_unpackhi_epi16(r0, r1);
  const __m512i t2 = _mm512_unpacklo_epi16(r2, r3), t3 = _mm512_unpackhi_epi16(r2, r3);
  const __m512i t4 = _mm512_unpacklo_epi16(r4, r5), t5 = _mm512_unpackhi_epi16(r4, r5);
  const __m512i t6 = _mm512_unpacklo_epi16(r6, r7), t7 = _mm512_unpackhi_epi16(r6, r7);
  const __m512i u0 = _mm512_unpacklo_epi32(t0, t2), u1 = _mm512_unpackhi_epi32(t0, t2);
  const __m512i u2 = _mm512_unpacklo_epi32(t1, t3), u3 = _mm512_unpackhi_epi32(t1, t3);
  const __m512i u4 = _mm512_unpacklo_epi32(t4, t6), u5 = _mm512_unpackhi_epi32(t4, t6);
  const __m512i u6 = _mm512_unpacklo_epi32(t5, t7), u7 = _mm512_unpackhi_epi32(t5, t7);
  _mm512_storeu_si512(dst, _mm512_unpacklo_epi64(u0, u4));
  _mm512_storeu_si512(dst - 1 * dstStride, _mm512_unpackhi_epi64(u0, u4));
  _mm512_storeu_si512(dst - 2 * dstStride, _mm512_unpacklo_epi64(u1, u5));
  _mm512_storeu_si512(dst - 3 * dstStride, _mm512_unpackhi_epi64(u1, u5));
  _mm512_storeu_si512(dst - 4 * dstStride, _mm512_unpacklo_epi64(u2, u6));
  _mm512_storeu_si512(dst - 5 * dstStride, _mm512_unpackhi_epi64(u2, u6));
  _mm512_storeu_si512(dst - 6 * dstStride, _mm512_unpacklo_epi64(u3, u7));
  _mm512_storeu_si512(dst - 7 * dstStride, _mm512_unpackhi_epi64(u3, u7));
}
#pragma GCC diagnostic pop

// TurnRowsAvx2 with pieces of 32 rows turned 32 x 8 at a time (the others as there).
TARNEL_TOF_AVX512_TARGET void TurnRowsAvx512(const uint16_t* src, int srcStride, int rows, int w, int h,
                                             int y0, uint16_t* out) {
  const int phase = LinePhase(out, h);
  const bool vga = srcStride == kWidth && w == kWidth && h == kHeight;
  ForEachPieceLastFirst(y0, rows, phase, [&](int start, int len) {
    const uint16_t* from = src + static_cast<size_t>(start - y0) * srcStride;
    if (len == 32) {
      for (int x0 = 0; x0 < w; x0 += 8) {
        uint16_t* dst = out + static_cast<size_t>(w - 1 - x0) * h + start;
        if (vga)
          TurnBlock32x8Avx512(from + x0, kWidth, dst, kHeight);
        else
          TurnBlock32x8Avx512(from + x0, static_cast<size_t>(srcStride), dst, static_cast<size_t>(h));
      }
    } else if (vga) {
      TurnPieceAvx2Vga<false>(from, len, out + start);
    } else {
      TurnPieceAvx2<false>(from, static_cast<size_t>(srcStride), len, w, static_cast<size_t>(h), out + start);
    }
  });
}

// The table's arithmetic on eight codes at once, with the same IEEE single
// operations as the table build (convert, multiply, add 0.5, truncate), then
// the saturation: M when c + v >= M (unsigned; a saturating add is enough
// because v + c can only pass 65535 when it is above M anyway).
struct MapVectors {
  __m128 scale, half;
  __m128i sat, max, bias;
};

inline MapVectors LoadMap(const DepthMap& m) {
  return {_mm_set1_ps(m.scale), _mm_set1_ps(0.5f), _mm_set1_epi16(static_cast<short>(m.saturation)),
          _mm_set1_epi16(static_cast<short>(m.maxDepth)), _mm_set1_epi32(32768)};
}

inline __m128i MapCodes(__m128i codes, const MapVectors& k) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_cvttps_epi32(
      _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(codes, zero)), k.scale), k.half));
  const __m128i hi = _mm_cvttps_epi32(
      _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(codes, zero)), k.scale), k.half));
  // 0..65535 to 16 bits: shift into the signed range, pack, shift back.
  const __m128i v = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(lo, k.bias), _mm_sub_epi32(hi, k.bias)),
                                  _mm_set1_epi16(-32768));
  const __m128i below = _mm_subs_epu16(k.max, _mm_adds_epu16(v, k.sat));  // non-zero iff c + v < M
  const __m128i saturate = _mm_cmpeq_epi16(below, zero);
  return _mm_or_si128(_mm_and_si128(saturate, k.max), _mm_andnot_si128(saturate, v));
}

// Shuffles of 4 groups (12 A bytes, 12 B bytes, starting at byte `o` of the
// loaded 16) into 16-bit lanes holding (nibble byte | high byte << 8) for
// pixels 0..7 (groups 0, 1) or 8..15 (groups 2, 3). -1 zeroes a byte.
#define TOF_A_MASK(o)                                                                                      \
  _mm_setr_epi8((o) + 1, (o) + 0, (o) + 1, -1, -1, -1, -1, (o) + 2, (o) + 4, (o) + 3, (o) + 4, -1, -1, -1, \
                -1, (o) + 5)
#define TOF_B_MASK(o)                                                                                      \
  _mm_setr_epi8(-1, -1, -1, (o) + 0, (o) + 2, (o) + 1, (o) + 2, -1, -1, -1, -1, (o) + 3, (o) + 5, (o) + 4, \
                (o) + 5, -1)

__attribute__((target("ssse3"))) inline __m128i Assemble(__m128i lane) {
  // Even lanes take the low nibble of their nibble byte, odd lanes the high one:
  // (lane >> 4) gives high*16 + (nib >> 4); even lanes swap that nibble for nib & 15.
  const __m128i keepHigh = _mm_setr_epi16(-16, -1, -16, -1, -16, -1, -16, -1);  // 0xFFF0 / 0xFFFF
  const __m128i lowNib = _mm_setr_epi16(15, 0, 15, 0, 15, 0, 15, 0);
  return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(lane, 4), keepHigh), _mm_and_si128(lane, lowNib));
}

// Step s (0..39) of a row: 16 pixels from 12 A bytes and 12 B bytes, as two
// vectors of eight codes. A 16-byte load at the last step would run 4 bytes
// past the last half-chunk of the payload, so that step loads 4 bytes earlier
// and shuffles from offset 4.
constexpr int kSteps = kHalfChunkBytes / 12;  // 40

__attribute__((target("ssse3"))) inline void Unpack16(const uint8_t* a, const uint8_t* b, int s, __m128i* lo,
                                                      __m128i* hi) {
  const bool last = s == kSteps - 1;
  const int back = last ? 4 : 0;
  const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 12 * s - back));
  const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 12 * s - back));
  const __m128i ma0 = last ? TOF_A_MASK(4) : TOF_A_MASK(0), mb0 = last ? TOF_B_MASK(4) : TOF_B_MASK(0);
  const __m128i ma1 = last ? TOF_A_MASK(10) : TOF_A_MASK(6), mb1 = last ? TOF_B_MASK(10) : TOF_B_MASK(6);
  *lo = Assemble(_mm_or_si128(_mm_shuffle_epi8(va, ma0), _mm_shuffle_epi8(vb, mb0)));
  *hi = Assemble(_mm_or_si128(_mm_shuffle_epi8(va, ma1), _mm_shuffle_epi8(vb, mb1)));
}

__attribute__((target("ssse3"))) void DecodeRowSsse3(const uint8_t* a, const uint8_t* b, const DepthMap* map,
                                                     uint16_t* out) {
  __m128i lo, hi;
  if (!map) {
    for (int s = 0; s < kSteps; ++s) {
      Unpack16(a, b, s, &lo, &hi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * s), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * s + 8), hi);
    }
  } else if (map->arithmeticExact) {
    const MapVectors k = LoadMap(*map);
    for (int s = 0; s < kSteps; ++s) {
      Unpack16(a, b, s, &lo, &hi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * s), MapCodes(lo, k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * s + 8), MapCodes(hi, k));
    }
  } else {
    alignas(64) uint16_t codes[kWidth];
    for (int s = 0; s < kSteps; ++s) {
      Unpack16(a, b, s, &lo, &hi);
      _mm_store_si128(reinterpret_cast<__m128i*>(codes + 16 * s), lo);
      _mm_store_si128(reinterpret_cast<__m128i*>(codes + 16 * s + 8), hi);
    }
    LookupRow(map->table, codes, out);
  }
}

// The table's arithmetic on sixteen codes (two vectors of eight), 8 float
// lanes at a time; the same operations as MapCodes. `limit` is M - c - 1:
// an entry saturates when c + v >= M, that is v > limit.
struct MapVectorsAvx2 {
  __m256 scale, half;
  __m256i sat, max, limit;
};

__attribute__((target("avx2"))) inline MapVectorsAvx2 LoadMapAvx2(const DepthMap& m) {
  return {_mm256_set1_ps(m.scale), _mm256_set1_ps(0.5f), _mm256_set1_epi16(static_cast<short>(m.saturation)),
          _mm256_set1_epi16(static_cast<short>(m.maxDepth)),
          _mm256_set1_epi16(static_cast<short>(static_cast<int>(m.maxDepth) - m.saturation - 1))};
}

__attribute__((target("avx2"))) inline __m256i MapCodesAvx2(__m128i lo, __m128i hi, const MapVectorsAvx2& k) {
  const __m256i vlo = _mm256_cvttps_epi32(
      _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(lo)), k.scale), k.half));
  const __m256i vhi = _mm256_cvttps_epi32(
      _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(hi)), k.scale), k.half));
  // packus works per 128-bit lane: restore the pixel order afterwards.
  const __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi32(vlo, vhi), 0xD8);
  const __m256i below = _mm256_subs_epu16(k.max, _mm256_adds_epu16(v, k.sat));  // non-zero iff c + v < M
  const __m256i saturate = _mm256_cmpeq_epi16(below, _mm256_setzero_si256());
  return _mm256_blendv_epi8(v, k.max, saturate);
}

__attribute__((target("avx2"))) inline __m256i MapCodes16Avx2(__m256i codes, const MapVectorsAvx2& k) {
  return MapCodesAvx2(_mm256_castsi256_si128(codes), _mm256_extracti128_si256(codes, 1), k);
}

// The integer form of the table (DepthMap::integerExact) on sixteen codes:
// code * M / 4096 rounded half up is (8 code * M + 2^14) >> 15, which one
// rounding multiply gives while M < 32768 (8 code < 32768 always). Then the
// saturation to M where v > limit.
__attribute__((target("avx2"))) inline __m256i MapCodesIntAvx2(__m256i codes, const MapVectorsAvx2& k) {
  const __m256i v = _mm256_mulhrs_epi16(_mm256_slli_epi16(codes, 3), k.max);
  return _mm256_blendv_epi8(v, k.max, _mm256_cmpgt_epi16(v, k.limit));
}

// The same for M >= 32768: the product 16 code * M split into its high and
// low 16 bits, the high half rounded up when the low half is 0.5 or more.
__attribute__((target("avx2"))) inline __m256i MapCodesIntWideAvx2(__m256i codes, const MapVectorsAvx2& k) {
  const __m256i x = _mm256_slli_epi16(codes, 4);
  const __m256i v =
      _mm256_add_epi16(_mm256_mulhi_epu16(x, k.max), _mm256_srli_epi16(_mm256_mullo_epi16(x, k.max), 15));
  const __m256i below = _mm256_subs_epu16(k.max, _mm256_adds_epu16(v, k.sat));  // non-zero iff c + v < M
  return _mm256_blendv_epi8(v, k.max, _mm256_cmpeq_epi16(below, _mm256_setzero_si256()));
}

// Step s (0..39) of a row: 16 pixels from 12 A bytes and 12 B bytes. Both
// 128-bit lanes hold the same 16 loaded bytes (a broadcast load, no shuffle
// unit), the low lane shuffles groups 0-1 (pixels 0..7), the high lane
// groups 2-3 (pixels 8..15), so the codes come out in order. As in Unpack16,
// the last step loads 4 bytes early.
template <bool last>
__attribute__((target("avx2"))) inline __m256i Unpack16Avx2(const uint8_t* a, const uint8_t* b, int s) {
  constexpr int back = last ? 4 : 0;
  const __m256i va =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 12 * s - back)));
  const __m256i vb =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 12 * s - back)));
  const __m256i ma = _mm256_set_m128i(TOF_A_MASK(6 + back), TOF_A_MASK(back));
  const __m256i mb = _mm256_set_m128i(TOF_B_MASK(6 + back), TOF_B_MASK(back));
  const __m256i keepHigh = _mm256_set1_epi32(static_cast<int>(0xFFFFFFF0u));  // 0xFFF0 / 0xFFFF lanes
  const __m256i lowNib = _mm256_set1_epi32(15);
  const __m256i lane = _mm256_or_si256(_mm256_shuffle_epi8(va, ma), _mm256_shuffle_epi8(vb, mb));
  return _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(lane, 4), keepHigh),
                         _mm256_and_si256(lane, lowNib));
}

// How a row's codes are stored: as they are, mapped by the integer (M below
// 32768 or not) or the float arithmetic, or into a scratch row for lookups.
enum class RowMap { Codes, Integer, IntegerWide, Float, Scratch };

template <RowMap mode>
__attribute__((target("avx2"))) inline void Store16(uint16_t* out, int at, __m256i v,
                                                    const MapVectorsAvx2& k) {
  if constexpr (mode == RowMap::Integer) v = MapCodesIntAvx2(v, k);
  if constexpr (mode == RowMap::IntegerWide) v = MapCodesIntWideAvx2(v, k);
  if constexpr (mode == RowMap::Float) v = MapCodes16Avx2(v, k);
  if constexpr (mode == RowMap::Scratch)
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + at), v);
  else
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), v);
}

// The 40 steps of a row; the last one is peeled so that every other step
// uses constant masks.
template <RowMap mode>
__attribute__((target("avx2"))) void DecodeRowAvx2As(const uint8_t* a, const uint8_t* b,
                                                     const MapVectorsAvx2& k, uint16_t* out) {
  for (int s = 0; s < kSteps - 1; ++s) Store16<mode>(out, 16 * s, Unpack16Avx2<false>(a, b, s), k);
  Store16<mode>(out, 16 * (kSteps - 1), Unpack16Avx2<true>(a, b, kSteps - 1), k);
}

inline bool NarrowInteger(const DepthMap& m) { return m.maxDepth < 32768; }

__attribute__((target("avx2"))) void DecodeRowAvx2(const uint8_t* a, const uint8_t* b, const DepthMap* map,
                                                   uint16_t* out) {
  if (!map) {
    DecodeRowAvx2As<RowMap::Codes>(a, b, MapVectorsAvx2{}, out);
  } else if (map->integerExact) {
    if (NarrowInteger(*map))
      DecodeRowAvx2As<RowMap::Integer>(a, b, LoadMapAvx2(*map), out);
    else
      DecodeRowAvx2As<RowMap::IntegerWide>(a, b, LoadMapAvx2(*map), out);
  } else if (map->arithmeticExact) {
    DecodeRowAvx2As<RowMap::Float>(a, b, LoadMapAvx2(*map), out);
  } else {
    alignas(64) uint16_t codes[kWidth];
    DecodeRowAvx2As<RowMap::Scratch>(a, b, MapVectorsAvx2{}, codes);
    LookupRow(map->table, codes, out);
  }
}

// AVX-512 VBMI form of DecodeRowAvx2: 32 pixels a step from 24 A and 24 B
// bytes (masked loads, so the row's last step reads nothing past its
// half-chunks), one byte permutation giving each pixel's 16-bit lane its two
// bytes as Unpack16Avx2's shuffles do, and its nibble picked by one bitwise
// select. The mapping as in the AVX2 kernel, 32 lanes at once (the float
// arithmetic sixteen).
#define TARNEL_TOF_VBMI_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
#pragma GCC diagnostic push  // the undefined vectors of the AVX-512 headers, as above
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

struct VbmiUnpack {
  uint8_t index[64];
  VbmiUnpack() {
    // Per pixel of a group: its low byte (the nibble's) and high byte; B's
    // bytes are 64 on in the permutation.
    static constexpr int kLow[4] = {1, 1, 64 + 2, 64 + 2}, kHigh[4] = {0, 64 + 0, 64 + 1, 2};
    for (int p = 0; p < 32; ++p) {
      const int g = 3 * (p / 4);
      index[2 * p] = static_cast<uint8_t>(kLow[p % 4] + g);
      index[2 * p + 1] = static_cast<uint8_t>(kHigh[p % 4] + g);
    }
  }
};
const VbmiUnpack kVbmiUnpack;

TARNEL_TOF_VBMI_TARGET inline __m512i Unpack32Vbmi(const uint8_t* a, const uint8_t* b, int s, __m512i index) {
  constexpr __mmask32 k24 = 0xFFFFFF;
  const __m512i va = _mm512_zextsi256_si512(_mm256_maskz_loadu_epi8(k24, a + 24 * s));
  const __m512i vb = _mm512_zextsi256_si512(_mm256_maskz_loadu_epi8(k24, b + 24 * s));
  const __m512i lane = _mm512_permutex2var_epi8(va, index, vb);
  // Even lanes: the high byte times 16 and the low byte's low nibble; odd
  // lanes: the whole lane shifted down by 4.
  const __m512i keepHigh = _mm512_set1_epi32(static_cast<int>(0xFFFFFFF0u));
  return _mm512_ternarylogic_epi32(keepHigh, _mm512_srli_epi16(lane, 4), lane, 0xCA);
}

template <RowMap mode>
TARNEL_TOF_VBMI_TARGET void DecodeRowVbmiAs(const uint8_t* a, const uint8_t* b, const DepthMap& m,
                                            uint16_t* out) {
  const __m512i index = _mm512_loadu_si512(kVbmiUnpack.index);
  const __m512i max = _mm512_set1_epi16(static_cast<short>(m.maxDepth));
  const __m512i sat = _mm512_set1_epi16(static_cast<short>(m.saturation));
  const __m512i limit =
      _mm512_set1_epi16(static_cast<short>(static_cast<int>(m.maxDepth) - m.saturation - 1));
  const __m512 scale = _mm512_set1_ps(m.scale), half = _mm512_set1_ps(0.5f);
  for (int s = 0; s < kWidth / 32; ++s) {
    __m512i v = Unpack32Vbmi(a, b, s, index);
    if constexpr (mode == RowMap::Integer) {
      v = _mm512_mulhrs_epi16(_mm512_slli_epi16(v, 3), max);
      v = _mm512_mask_blend_epi16(_mm512_cmpgt_epi16_mask(v, limit), v, max);
    } else if constexpr (mode == RowMap::IntegerWide || mode == RowMap::Float) {
      if constexpr (mode == RowMap::IntegerWide) {
        const __m512i x = _mm512_slli_epi16(v, 4);
        v = _mm512_add_epi16(_mm512_mulhi_epu16(x, max), _mm512_srli_epi16(_mm512_mullo_epi16(x, max), 15));
      } else {
        // MapCodesAvx2's operations, sixteen lanes at a time.
        const __m512i lo = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(v));
        const __m512i hi = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(v, 1));
        const __m512i vlo =
            _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(lo), scale), half));
        const __m512i vhi =
            _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(hi), scale), half));
        v = _mm512_inserti64x4(_mm512_zextsi256_si512(_mm512_cvtusepi32_epi16(vlo)),
                               _mm512_cvtusepi32_epi16(vhi), 1);
      }
      const __m512i below = _mm512_subs_epu16(max, _mm512_adds_epu16(v, sat));  // non-zero iff c + v < M
      v = _mm512_mask_blend_epi16(_mm512_cmpeq_epi16_mask(below, _mm512_setzero_si512()), v, max);
    }
    _mm512_storeu_si512(out + 32 * s, v);
  }
}

// The lookups stay with the AVX2 kernel.
TARNEL_TOF_VBMI_TARGET void DecodeRowVbmi(const uint8_t* a, const uint8_t* b, const DepthMap* map,
                                          uint16_t* out) {
  if (!map)
    DecodeRowVbmiAs<RowMap::Codes>(a, b, DepthMap{}, out);
  else if (map->integerExact && NarrowInteger(*map))
    DecodeRowVbmiAs<RowMap::Integer>(a, b, *map, out);
  else if (map->integerExact)
    DecodeRowVbmiAs<RowMap::IntegerWide>(a, b, *map, out);
  else if (map->arithmeticExact)
    DecodeRowVbmiAs<RowMap::Float>(a, b, *map, out);
  else
    DecodeRowAvx2(a, b, map, out);
}
#pragma GCC diagnostic pop

#undef TOF_A_MASK
#undef TOF_B_MASK

// Whether the integer form the AVX2 kernel uses for this M gives table[i]
// for every code i.
__attribute__((target("avx2"))) bool IntegerMatchesAvx2(const DepthMap& m) {
  const MapVectorsAvx2 k = LoadMapAvx2(m);
  for (int i = 0; i < kTableEntries; i += 16) {
    const __m256i codes =
        _mm256_add_epi16(_mm256_set1_epi16(static_cast<short>(i)),
                         _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    alignas(32) uint16_t got[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(got),
                       NarrowInteger(m) ? MapCodesIntAvx2(codes, k) : MapCodesIntWideAvx2(codes, k));
    if (std::memcmp(got, m.table + i, sizeof got) != 0) return false;
  }
  return true;
}

bool IntegerMatches(const DepthMap& m) { return __builtin_cpu_supports("avx2") && IntegerMatchesAvx2(m); }

// Whether MapCodes (and MapCodesAvx2, where the CPU has it) give table[i]
// for every code i.
__attribute__((target("avx2"))) bool ArithmeticMatchesAvx2(const DepthMap& m) {
  const MapVectorsAvx2 k = LoadMapAvx2(m);
  for (int i = 0; i < kTableEntries; i += 16) {
    const __m128i lo =
        _mm_add_epi16(_mm_set1_epi16(static_cast<short>(i)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    const __m128i hi = _mm_add_epi16(lo, _mm_set1_epi16(8));
    alignas(32) uint16_t got[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(got), MapCodesAvx2(lo, hi, k));
    if (std::memcmp(got, m.table + i, sizeof got) != 0) return false;
  }
  return true;
}

bool ArithmeticMatches(const DepthMap& m) {
  const MapVectors k = LoadMap(m);
  for (int i = 0; i < kTableEntries; i += 8) {
    const __m128i codes =
        _mm_add_epi16(_mm_set1_epi16(static_cast<short>(i)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    alignas(16) uint16_t got[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(got), MapCodes(codes, k));
    if (std::memcmp(got, m.table + i, sizeof got) != 0) return false;
  }
  return !__builtin_cpu_supports("avx2") || ArithmeticMatchesAvx2(m);
}

#endif  // TARNEL_TOF_X86

#ifdef TARNEL_TOF_NEON

// The table's arithmetic on eight codes, as MapCodes: convert, multiply,
// add 0.5, truncate (FCVTZU), cut to 16 bits, saturate.
struct MapVectorsNeon {
  float32x4_t scale, half;
  uint16x8_t sat, max;
};

inline MapVectorsNeon LoadMapNeon(const DepthMap& m) {
  return {vdupq_n_f32(m.scale), vdupq_n_f32(0.5f), vdupq_n_u16(m.saturation), vdupq_n_u16(m.maxDepth)};
}

inline uint32x4_t MapHalf(uint16x4_t codes, const MapVectorsNeon& k) {
  const float32x4_t prod = vmulq_f32(vcvtq_f32_u32(vmovl_u16(codes)), k.scale);
  return vcvtq_u32_f32(vaddq_f32(prod, k.half));
}

inline uint16x8_t MapCodesNeon(uint16x8_t codes, const MapVectorsNeon& k) {
  const uint16x8_t v =
      vcombine_u16(vmovn_u32(MapHalf(vget_low_u16(codes), k)), vmovn_u32(MapHalf(vget_high_u16(codes), k)));
  const uint16x8_t below = vcltq_u16(vqaddq_u16(v, k.sat), k.max);  // c + v < M
  return vbslq_u16(below, v, k.max);
}

// One row: 16 groups (48 A bytes, 48 B bytes) per step, de-interleaved by vld3.
void DecodeRowNeon(const uint8_t* a, const uint8_t* b, const DepthMap* map, uint16_t* out) {
  alignas(16) uint16_t codes[kWidth];
  const bool lookup = map && !map->arithmeticExact;
  uint16_t* dst = lookup ? codes : out;
  MapVectorsNeon k{};
  if (map && map->arithmeticExact) k = LoadMapNeon(*map);
  const uint8x16_t m15 = vdupq_n_u8(15);
  for (int g = 0; g < kGroupsPerRow; g += 16) {
    const uint8x16x3_t va = vld3q_u8(a + 3 * g);
    const uint8x16x3_t vb = vld3q_u8(b + 3 * g);
    const uint8x16_t a1lo = vandq_u8(va.val[1], m15), a1hi = vshrq_n_u8(va.val[1], 4);
    const uint8x16_t b2lo = vandq_u8(vb.val[2], m15), b2hi = vshrq_n_u8(vb.val[2], 4);
    uint16x8x4_t lo, hi;  // pixels 4g+0..3 of groups g..g+7 and g+8..g+15
    lo.val[0] = vorrq_u16(vshll_n_u8(vget_low_u8(va.val[0]), 4), vmovl_u8(vget_low_u8(a1lo)));
    lo.val[1] = vorrq_u16(vshll_n_u8(vget_low_u8(vb.val[0]), 4), vmovl_u8(vget_low_u8(a1hi)));
    lo.val[2] = vorrq_u16(vshll_n_u8(vget_low_u8(vb.val[1]), 4), vmovl_u8(vget_low_u8(b2lo)));
    lo.val[3] = vorrq_u16(vshll_n_u8(vget_low_u8(va.val[2]), 4), vmovl_u8(vget_low_u8(b2hi)));
    hi.val[0] = vorrq_u16(vshll_n_u8(vget_high_u8(va.val[0]), 4), vmovl_u8(vget_high_u8(a1lo)));
    hi.val[1] = vorrq_u16(vshll_n_u8(vget_high_u8(vb.val[0]), 4), vmovl_u8(vget_high_u8(a1hi)));
    hi.val[2] = vorrq_u16(vshll_n_u8(vget_high_u8(vb.val[1]), 4), vmovl_u8(vget_high_u8(b2lo)));
    hi.val[3] = vorrq_u16(vshll_n_u8(vget_high_u8(va.val[2]), 4), vmovl_u8(vget_high_u8(b2hi)));
    if (map && map->arithmeticExact) {
      for (int i = 0; i < 4; ++i) {
        lo.val[i] = MapCodesNeon(lo.val[i], k);
        hi.val[i] = MapCodesNeon(hi.val[i], k);
      }
    }
    vst4q_u16(dst + 4 * g, lo);
    vst4q_u16(dst + 4 * g + 32, hi);
  }
  if (lookup) LookupRow(map->table, codes, out);
}

// As TurnBlock8x8 (x86): column c of the block goes to dst - c * dstStride.
inline void TurnBlock8x8Neon(const uint16_t* src, size_t srcStride, uint16_t* dst, size_t dstStride) {
  const uint16x8x2_t t01 = vtrnq_u16(vld1q_u16(src), vld1q_u16(src + srcStride));
  const uint16x8x2_t t23 = vtrnq_u16(vld1q_u16(src + 2 * srcStride), vld1q_u16(src + 3 * srcStride));
  const uint16x8x2_t t45 = vtrnq_u16(vld1q_u16(src + 4 * srcStride), vld1q_u16(src + 5 * srcStride));
  const uint16x8x2_t t67 = vtrnq_u16(vld1q_u16(src + 6 * srcStride), vld1q_u16(src + 7 * srcStride));
  auto w32 = [](uint16x8_t v) { return vreinterpretq_u32_u16(v); };
  // u02: columns 0|4 and 2|6 of rows 0-3; u13: columns 1|5 and 3|7; u46, u57 the same for rows 4-7
  const uint32x4x2_t u02 = vtrnq_u32(w32(t01.val[0]), w32(t23.val[0]));
  const uint32x4x2_t u13 = vtrnq_u32(w32(t01.val[1]), w32(t23.val[1]));
  const uint32x4x2_t u46 = vtrnq_u32(w32(t45.val[0]), w32(t67.val[0]));
  const uint32x4x2_t u57 = vtrnq_u32(w32(t45.val[1]), w32(t67.val[1]));
  auto low = [](uint32x4_t x, uint32x4_t y) {
    return vcombine_u16(vget_low_u16(vreinterpretq_u16_u32(x)), vget_low_u16(vreinterpretq_u16_u32(y)));
  };
  auto high = [](uint32x4_t x, uint32x4_t y) {
    return vcombine_u16(vget_high_u16(vreinterpretq_u16_u32(x)), vget_high_u16(vreinterpretq_u16_u32(y)));
  };
  vst1q_u16(dst, low(u02.val[0], u46.val[0]));
  vst1q_u16(dst - 1 * dstStride, low(u13.val[0], u57.val[0]));
  vst1q_u16(dst - 2 * dstStride, low(u02.val[1], u46.val[1]));
  vst1q_u16(dst - 3 * dstStride, low(u13.val[1], u57.val[1]));
  vst1q_u16(dst - 4 * dstStride, high(u02.val[0], u46.val[0]));
  vst1q_u16(dst - 5 * dstStride, high(u13.val[0], u57.val[0]));
  vst1q_u16(dst - 6 * dstStride, high(u02.val[1], u46.val[1]));
  vst1q_u16(dst - 7 * dstStride, high(u13.val[1], u57.val[1]));
}

void TurnRowsNeon(const uint16_t* src, int srcStride, int rows, int w, int h, int y0, uint16_t* out) {
  constexpr int kBand = 32;
  for (int xb = 0; xb < w; xb += kBand) {
    const int xe = (xb + kBand < w) ? xb + kBand : w;
    for (int r0 = 0; r0 < rows; r0 += 8) {
      const uint16_t* in = src + static_cast<size_t>(r0) * srcStride;
      for (int x0 = xb; x0 < xe; x0 += 8)
        TurnBlock8x8Neon(in + x0, static_cast<size_t>(srcStride),
                         out + static_cast<size_t>(w - 1 - x0) * h + y0 + r0, static_cast<size_t>(h));
    }
  }
}

bool ArithmeticMatches(const DepthMap& m) {
  const MapVectorsNeon k = LoadMapNeon(m);
  static const uint16_t kLanes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  for (int i = 0; i < kTableEntries; i += 8) {
    const uint16x8_t codes = vaddq_u16(vdupq_n_u16(static_cast<uint16_t>(i)), vld1q_u16(kLanes));
    alignas(16) uint16_t got[8];
    vst1q_u16(got, MapCodesNeon(codes, k));
    if (std::memcmp(got, m.table + i, sizeof got) != 0) return false;
  }
  return true;
}

#endif  // TARNEL_TOF_NEON

using DecodeRowFn = void (*)(const uint8_t*, const uint8_t*, const DepthMap*, uint16_t*);
using TurnRowsFn = void (*)(const uint16_t*, int, int, int, int, int, uint16_t*);

struct Kernels {
  DecodeRowFn decodeRow;
  TurnRowsFn turnRows;  // needs rows % 8 == 0 and w % 8 == 0
  const char* name;
};

constexpr Kernels kPortable{DecodeRowScalar, TurnRowsScalar, "scalar"};

Kernels DetectKernels() {
#if defined(TARNEL_TOF_X86)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"))
    return {DecodeRowVbmi, TurnRowsAvx512, "avx512"};
  if (__builtin_cpu_supports("avx2")) return {DecodeRowAvx2, TurnRowsAvx2, "avx2"};
  if (__builtin_cpu_supports("ssse3")) return {DecodeRowSsse3, TurnRowsSse2, "ssse3"};
  return {DecodeRowScalar, TurnRowsSse2, "sse2"};
#elif defined(TARNEL_TOF_NEON)
  return {DecodeRowNeon, TurnRowsNeon, "neon"};
#else
  return kPortable;
#endif
}

// Runs the vector kernels once against the portable ones on pseudo-random
// rows and a 16x16 image: a kernel that disagrees (a miscompiled or
// mis-dispatched variant) must never reach the images.
bool AgreesWithPortable(const Kernels& k) {
  uint8_t a[kHalfChunkBytes], b[kHalfChunkBytes];
  uint32_t x = 0x9E3779B9u;
  for (int i = 0; i < kHalfChunkBytes; ++i) {
    x = x * 1664525u + 1013904223u;
    a[i] = static_cast<uint8_t>(x >> 24);
    b[i] = static_cast<uint8_t>(x >> 16);
  }
  uint16_t got[kWidth], want[kWidth];
  k.decodeRow(a, b, nullptr, got);
  DecodeRowScalar(a, b, nullptr, want);
  if (std::memcmp(got, want, sizeof got) != 0) return false;
  uint16_t turnedGot[16 * 16], turnedWant[16 * 16];
  k.turnRows(got, 16, 16, 16, 16, 0, turnedGot);
  TurnRowsScalar(got, 16, 16, 16, 16, 0, turnedWant);
  if (std::memcmp(turnedGot, turnedWant, sizeof turnedGot) != 0) return false;
  // The camera's own size takes a path of its own: 24 rows (a block of 16
  // and one of 8) of a 640-wide strip into a 480 x 640 image.
  constexpr int kRows = 24;
  std::unique_ptr<uint16_t[]> buf(new (std::nothrow) uint16_t[kRows * kWidth + 2 * kPixels]());
  if (!buf) return true;  // no memory for the check: the small one above stands
  uint16_t* strip = buf.get();
  uint16_t* vgaGot = strip + kRows * kWidth;
  uint16_t* vgaWant = vgaGot + kPixels;
  for (int i = 0; i < kRows * kWidth; ++i) strip[i] = static_cast<uint16_t>(got[i % kWidth] + i / kWidth);
  k.turnRows(strip, kWidth, kRows, kWidth, kHeight, 8, vgaGot);
  TurnRowsScalar(strip, kWidth, kRows, kWidth, kHeight, 8, vgaWant);
  return std::memcmp(vgaGot, vgaWant, kPixels * sizeof(uint16_t)) == 0;
}

Kernels PickKernels() {
  if (gForceScalar.load(std::memory_order_relaxed)) return kPortable;
  static const Kernels chosen = [] {
    const Kernels k = DetectKernels();
    if (k.decodeRow == kPortable.decodeRow && k.turnRows == kPortable.turnRows) return k;
    if (AgreesWithPortable(k)) return k;
    LOGE("Fn:%s %s ToF kernels disagree with the portable ones; using the portable kernels.", "PickKernels",
         k.name);
    return kPortable;
  }();
  return chosen;
}

inline void DecodeRow(const Kernels& k, const uint8_t* payload, Plane plane, const DepthMap* map, int y,
                      uint16_t* out) {
  k.decodeRow(RowA(payload, plane, y), RowB(payload, plane, y), map, out);
}

}  // namespace

void ForceScalarKernels(bool on) { gForceScalar.store(on, std::memory_order_relaxed); }

const char* KernelName() { return PickKernels().name; }

DepthMap MakeDepthMap(const uint16_t* table, uint16_t maxDepth) {
  DepthMap m;
  m.table = table;
  m.maxDepth = maxDepth;
  const float scaled = static_cast<float>(static_cast<unsigned>(maxDepth) * 4);
  m.scale = scaled * (1.0f / 16384.0f);
  const float c = static_cast<float>(maxDepth) * 0.004f;
  m.saturation = static_cast<uint16_t>(static_cast<int>(c));
#if defined(TARNEL_TOF_X86) || defined(TARNEL_TOF_NEON)
  m.arithmeticExact = table != nullptr && ArithmeticMatches(m);
#endif
#if defined(TARNEL_TOF_X86)
  m.integerExact = table != nullptr && IntegerMatches(m);
#endif
  return m;
}

void DecodeTofPlane(const uint8_t* payload, Plane plane, const DepthMap* map, uint16_t* out) {
  const Kernels k = PickKernels();
  for (int y = 0; y < kHeight; ++y)
    DecodeRow(k, payload, plane, map, y, out + static_cast<size_t>(y) * kWidth);
}

void DecodeTofPlaneCcw90(const uint8_t* payload, Plane plane, const DepthMap* map, uint16_t* out) {
  const Kernels k = PickKernels();
  alignas(64) uint16_t strip[kStripRows * kWidth];
  // Strips end where output lines start, so that each strip's turn writes whole lines.
  const int phase = LinePhase(out, kHeight);
  for (int y0 = 0; y0 < kHeight;) {
    int rows = phase >= 0 ? kStripRows - (phase + y0) % kStripRows : kStripRows;
    if (y0 + rows > kHeight) rows = kHeight - y0;
    for (int r = 0; r < rows; ++r) DecodeRow(k, payload, plane, map, y0 + r, strip + r * kWidth);
    k.turnRows(strip, kWidth, rows, kWidth, kHeight, y0, out);
    y0 += rows;
  }
}

void DecodeTofPayload(const uint8_t* payload, const DepthMap* map, uint16_t* depth, uint16_t* ir,
                      bool irCcw90) {
  const Kernels k = PickKernels();
  if (!irCcw90) {
    for (int y = 0; y < kHeight; ++y) {
      DecodeRow(k, payload, Plane::Ir, nullptr, y, ir + static_cast<size_t>(y) * kWidth);
      DecodeRow(k, payload, Plane::Depth, map, y, depth + static_cast<size_t>(y) * kWidth);
    }
    return;
  }
  alignas(64) uint16_t strip[kStripRows * kWidth];
  const int phase = LinePhase(ir, kHeight);
  for (int y0 = 0; y0 < kHeight;) {
    int rows = phase >= 0 ? kStripRows - (phase + y0) % kStripRows : kStripRows;
    if (y0 + rows > kHeight) rows = kHeight - y0;
    for (int r = 0; r < rows; ++r) {
      DecodeRow(k, payload, Plane::Ir, nullptr, y0 + r, strip + r * kWidth);
      DecodeRow(k, payload, Plane::Depth, map, y0 + r, depth + static_cast<size_t>(y0 + r) * kWidth);
    }
    k.turnRows(strip, kWidth, rows, kWidth, kHeight, y0, ir);
    y0 += rows;
  }
}

void RotateCcw90U16(const uint16_t* in, int w, int h, uint16_t* out) {
  if (!in || !out || w <= 0 || h <= 0) return;
  if (w % 8 == 0 && h % 8 == 0)
    PickKernels().turnRows(in, w, h, w, h, 0, out);
  else
    TurnRowsScalar(in, w, h, w, h, 0, out);
}

}  // namespace tarnel::tof
