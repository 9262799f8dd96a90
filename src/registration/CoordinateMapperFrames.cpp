// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Table-based frame mapping: colour onto depth with occlusion test, depth and IR onto colour.
//
// Both operations run in passes which give exactly what a single row-major
// loop over the depth image gives, on the mapper's own helper threads
// (StripeWorkers), which sleep between passes. Colour onto depth: see
// mapDepthFrameToRGBSpace_.
// Depth and IR onto colour: the landing grid (LandingGrid.h), which ranks
// candidates by (depth, row-major position), the order in which the plain
// loop lets a pixel win.
#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "registration/ColourOntoDepthRow.h"
#include "registration/CoordinateMapper.h"
#include "registration/LandingGrid.h"
#include "registration/RegistrationGlobals.h"
#include "registration/StripeWorkers.h"

namespace tarnel {

namespace {

constexpr int kDepthLevels = 65536;
constexpr uint32_t kSpareCells =
    8;  // the cells colourLandRow gives pixels that do not land, after the picture's

// Gives `m` a buffer of its own of rows x cols and `type`, as a newly created
// image would have. The old buffer is recycled when `m` is its only holder, so
// nobody else can observe the reuse and no frame pays for an allocation.
void freshImage(cv::Mat& m, int rows, int cols, int type) {
  const bool sole = m.u != nullptr && m.u->refcount == 1 && m.dims == 2 && m.rows == rows && m.cols == cols &&
                    m.type() == type && m.isContinuous() && m.data == m.datastart;
  if (!sole) {
    m.release();
    m.create(rows, cols, type);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARNEL_ZBUFFER_AVX2 1
bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

__attribute__((target("avx2"))) inline __m256i load16(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// min3 for the first n - n % 16 values; returns how many it did.
__attribute__((target("avx2"))) int min3Avx2(const uint16_t* a, const uint16_t* b, const uint16_t* c,
                                             uint16_t* out, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_min_epu16(_mm256_min_epu16(load16(a + i), load16(b + i)), load16(c + i)));
  _mm256_zeroupper();
  return i;
}

// slidingMin5 for the first n - n % 16 values; returns how many it did.
__attribute__((target("avx2"))) int slidingMin5Avx2(const uint16_t* in, uint16_t* out, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i m01 = _mm256_min_epu16(load16(in + i), load16(in + i + 1));
    const __m256i m23 = _mm256_min_epu16(load16(in + i + 2), load16(in + i + 3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_min_epu16(_mm256_min_epu16(m01, m23), load16(in + i + 4)));
  }
  _mm256_zeroupper();
  return i;
}
#endif

// out[i] = min(a[i], b[i], c[i]) for i < n.
void min3(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint16_t* out, int n) {
  int i = 0;
#ifdef TARNEL_ZBUFFER_AVX2
  if (haveAvx2()) i = min3Avx2(a, b, c, out, n);
#endif
#if CV_SIMD128
  for (; i + 8 <= n; i += 8)
    cv::v_store(out + i, cv::v_min(cv::v_min(cv::v_load(a + i), cv::v_load(b + i)), cv::v_load(c + i)));
#endif
  for (; i < n; ++i) out[i] = std::min(std::min(a[i], b[i]), c[i]);
}

// out[i] = min(in[i .. i + 4]) for i < n; `in` holds n + 4 values.
void slidingMin5(const uint16_t* in, uint16_t* out, int n) {
  int i = 0;
#ifdef TARNEL_ZBUFFER_AVX2
  if (haveAvx2()) i = slidingMin5Avx2(in, out, n);
#endif
#if CV_SIMD128
  for (; i + 8 <= n; i += 8) {
    const cv::v_uint16x8 m01 = cv::v_min(cv::v_load(in + i), cv::v_load(in + i + 1));
    const cv::v_uint16x8 m23 = cv::v_min(cv::v_load(in + i + 2), cv::v_load(in + i + 3));
    cv::v_store(out + i, cv::v_min(cv::v_min(m01, m23), cv::v_load(in + i + 4)));
  }
#endif
  for (; i < n; ++i)
    out[i] = std::min(std::min(std::min(in[i], in[i + 1]), std::min(in[i + 2], in[i + 3])), in[i + 4]);
}

// zbuf rows [b0, b1) (cols wide, of an image of `rows` rows) = the minimum
// over the 3 x 5 block of cells centred on each pixel, clipped at the image
// border. `strip` holds the cells of rows max(b0 - 1, 0) .. min(b1, rows - 1)
// inclusive, starting with row h0; vmin has room for cols + 4 values.
void neighbourhoodMin(const uint16_t* strip, int h0, int b0, int b1, int rows, int cols, uint16_t* vmin,
                      uint16_t* zbuf) {
  // Column minima of three rows into vmin[2 .. cols + 1], with two columns
  // of 65535 on either side standing for the clipped border.
  vmin[0] = vmin[1] = vmin[cols + 2] = vmin[cols + 3] = 65535;
  for (int r = b0; r < b1; ++r) {
    const uint16_t* above = strip + static_cast<size_t>(std::max(r - 1, 0) - h0) * cols;
    const uint16_t* mid = strip + static_cast<size_t>(r - h0) * cols;
    const uint16_t* below = strip + static_cast<size_t>(std::min(r + 1, rows - 1) - h0) * cols;
    min3(above, mid, below, vmin + 2, cols);
    slidingMin5(vmin, zbuf + static_cast<size_t>(r) * cols, cols);
  }
}

// Helper threads of the mappings, beside the calling thread:
// one per four cores up to eight cores (a phone's four to eight, half of them
// slow, are shared with the depth/IR, colour and delivery stages and the
// application), five from twelve cores (the landing grid's most parts). The
// registration sits on the path every frame waits for: each helper shortens
// it and costs a wake-up, the grid rows its landings reach and its share of
// cold caches in CPU time.
int defaultStripeHelpers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores >= 12 ? LandingGrid::kMaxParts - 1 : cores >= 8 ? 3 : cores >= 4 ? 2 : (cores >= 2 ? 1 : 0);
}

}  // namespace

cv::Size CoordinateMapper::tableSize() const {
  if (!table_stale_) return register_table_.size();
  const bool portrait = depth_orientation_ == 1 || depth_orientation_ == 3;
  return portrait ? cv::Size(480, 640) : cv::Size(640, 480);
}

void CoordinateMapper::prepareTables() {
  if (table_stale_) {
    table_stale_ = false;
    InitRegisterParam();
  }
  // shift / d for every depth: the only depth-dependent term of the table projection.
  const double shifts[2] = {shift_x_, shift_y_};
  if (depthShiftValid_ && std::memcmp(shifts, shiftsFor_, sizeof shifts) == 0) return;
  depthShift_.resize(2 * kDepthLevels);
  for (int d = 0; d < kDepthLevels; ++d) {
    const double inv = 1.0 / d;
    depthShift_[2 * d] = shift_x_ * inv;
    depthShift_[2 * d + 1] = shift_y_ * inv;
  }
  std::memcpy(shiftsFor_, shifts, sizeof shifts);
  depthShiftValid_ = true;
}

// Colour image in depth geometry: every depth pixel with min_depth_ < d <
// max_depth_ (both strict) takes the colour at its table projection; pixels
// outside the bounds or landing outside `input_rgb` stay black. With use_filter
// set, a pixel is blacked out when another depth pixel landing within one row
// and two columns of its colour position is closer by more than
// occlusion_ratio_ of its depth (zbuffer_ keeps that 3x5 neighbourhood
// minimum, rgb_coords_ the landing positions).
//   input_depth  CV_16UC1 (mm), the size of the registration table
//   input_rgb    CV_8UC3, any size
//   output       becomes a new CV_8UC3 image of the depth size
// Returns 1. Argument errors raise cv::Exception (cv::Error::StsAssert) before
// anything changes. Shares its passes with the mapper's helper threads
// (setStripeHelpers); with none, all of it runs on the calling thread.
//
// The passes give exactly what the single row-major loop gives:
//   A. per stripe of depth rows: the landing cell of every depth pixel
//      (colourLandRow, which projects as TableProjection does) and its
//      position; without the filter also its colour, and that is all;
//   B. the z-buffer: the smallest depth that landed on each colour cell,
//      then the 3 x 5 minimum over those cells, separably (three rows, then
//      five columns). A minimum does not depend on the order of its
//      candidates, so the 15 read-modify-writes per depth pixel of the plain
//      loop become one per depth pixel and a few per colour pixel. On the
//      calling thread alone the cells are filled in pass A; with helpers each
//      band of colour rows gathers the depth rows that reach it;
//   C. per stripe of depth rows: the output (colourOccludeRow), the colour
//      of each landing pixel that the occlusion test keeps, black for the
//      rest; neighbouring pixels take their z-buffer values and colours
//      from shared loads. (d - z) / d > ratio, in float, holds exactly from
//      a difference on that depends on d alone (the quotient grows with the
//      difference), so the plain form is one comparison with a per-depth
//      step; the vector form divides as the plain loop does.
// Kept in one piece: the passes share the tables, the stripe split and the
// scratch rows set up at its top, and read in order as the steps above.
int CoordinateMapper::mapDepthFrameToRGBSpace_(cv::Mat input_depth, cv::Mat input_rgb, cv::Mat& output) {
  CV_Assert(!input_depth.empty() && input_depth.type() == CV_16UC1);
  CV_Assert(!input_rgb.empty() && input_rgb.type() == CV_8UC3);
  CV_Assert(input_depth.size() == tableSize());              // the table is indexed by depth pixel
  CV_Assert(input_rgb.total() <= UINT32_MAX - kSpareCells);  // landing cells are 32-bit indices

  const bool filter = use_filter;
  prepareTables();

  const int dRows = input_depth.rows, dCols = input_depth.cols;
  const int cRows = input_rgb.rows, cCols = input_rgb.cols;
  const uint32_t cells = static_cast<uint32_t>(cRows) * static_cast<uint32_t>(cCols);
  freshImage(output, dRows, dCols, CV_8UC3);
  freshImage(zbuffer_, cRows, cCols, CV_16UC1);
  freshImage(rgb_coords_, dRows, dCols, CV_32SC2);

  StripeWorkers& workers = stripeWorkers();
  const int parts = std::max(1, std::min(workers.helpers() + 1, dRows));
  const bool alone = parts == 1;
  const unsigned lo = min_depth_, hi = max_depth_;
  const unsigned span = hi > lo + 1u ? hi - lo - 1u : 0u;  // lo < d < hi
  const double* const shift = depthShift_.data();
  rowScratch_.resize(static_cast<size_t>(parts) * dCols);
  if (filter) {
    landing_.resize(static_cast<size_t>(dRows) * dCols);
    rowMinY_.resize(dRows);
    rowMaxY_.resize(dRows);
    prepareOcclusionSteps(occlusion_ratio_, lo, hi);
    if (alone) zcells_.assign(static_cast<size_t>(cells) + kSpareCells, uint16_t(65535));
  }
  cv::Mat out = output;  // the passes write through a header of their own
  // Depth row y's projection, colour and output; the caller adds where the cells and the rest go.
  auto landingRow = [&](int y) {
    return ColourLandingRow{input_depth.ptr<uint16_t>(y),
                            register_table_.ptr<double>(y),
                            shift,
                            dCols,
                            cCols,
                            cRows,
                            lo,
                            span,
                            input_rgb.data,
                            input_rgb.step[0],
                            nullptr,
                            out.ptr<uint8_t>(y),
                            nullptr,
                            nullptr};
  };
  auto rowsOf = [dRows, parts](int part) {
    return cv::Range(static_cast<int>(static_cast<int64_t>(dRows) * part / parts),
                     static_cast<int>(static_cast<int64_t>(dRows) * (part + 1) / parts));
  };

  if (!filter) {
    workers.run(parts, [&](int part) {
      uint32_t* const rowCells = &rowScratch_[static_cast<size_t>(dCols) * part];
      const cv::Range rows = rowsOf(part);
      for (int y = rows.start; y < rows.end; ++y) {
        ColourLandingRow row = landingRow(y);
        row.cells = rowCells;
        colourLandRow(row);
        std::memset(rgb_coords_.ptr<int32_t>(y), 0, sizeof(int32_t) * 2 * dCols);
      }
    });
    zbuffer_.setTo(cv::Scalar(65535));
    return 1;
  }

  // Pass A.
  workers.run(parts, [&](int part) {
    const cv::Range rows = rowsOf(part);
    for (int y = rows.start; y < rows.end; ++y) {
      ColourLandingRow row = landingRow(y);
      row.cells = &landing_[static_cast<size_t>(y) * dCols];
      row.coords = rgb_coords_.ptr<int32_t>(y);
      row.dst = nullptr;                        // pass C writes the output
      if (alone) row.nearest = zcells_.data();  // spare cells absorb misses
      colourLandRow(row);
      rowMinY_[y] = row.minY;  // not kept with row.nearest, and not read then
      rowMaxY_[y] = row.maxY;
    }
  });

  // Pass B, per band of colour rows [b0, b1).
  const int bands = std::max(1, std::min(cRows, parts));
  const int bandRows = (cRows + bands - 1) / bands;
  const size_t stripSize = alone ? 0 : static_cast<size_t>(bandRows + 2) * cCols;
  const size_t vminSize = static_cast<size_t>(cCols) + 4;
  bandScratch_.resize((stripSize + vminSize) * bands);
  uint16_t* const zbuf = zbuffer_.ptr<uint16_t>(0);
  workers.run(bands, [&](int band) {
    const int b0 = band * bandRows, b1 = std::min(cRows, b0 + bandRows);
    if (b0 >= b1) return;
    uint16_t* const vmin = &bandScratch_[stripSize * bands + vminSize * band];
    if (alone) {
      neighbourhoodMin(zcells_.data(), 0, b0, b1, cRows, cCols, vmin, zbuf);
      return;
    }
    // The band's rows plus one halo row on either side, from the depth rows that reach them.
    const int h0 = std::max(b0 - 1, 0), h1 = std::min(b1 + 1, cRows);
    uint16_t* const strip = &bandScratch_[stripSize * band];
    const size_t first = static_cast<size_t>(h0) * cCols;
    const size_t count = static_cast<size_t>(h1 - h0) * cCols;
    std::fill(strip, strip + count, uint16_t(65535));
    for (int y = 0; y < dRows; ++y) {
      if (rowMaxY_[y] < h0 || rowMinY_[y] >= h1) continue;
      const uint16_t* const depth = input_depth.ptr<uint16_t>(y);
      const uint32_t* const land = &landing_[static_cast<size_t>(y) * dCols];
      for (int x = 0; x < dCols; ++x) {
        const size_t at = static_cast<size_t>(land[x]) - first;  // wraps for cells above the strip
        if (at < count) strip[at] = std::min(strip[at], depth[x]);
      }
    }
    neighbourhoodMin(strip, h0, b0, b1, cRows, cCols, vmin, zbuf);
  });

  // Pass C.
  const OcclusionTest test{zbuf, cells, occlusionFrom_.data(), occlusion_ratio_};
  const ColourSource source{input_rgb.data, input_rgb.step[0], cCols};
  workers.run(parts, [&](int part) {
    const cv::Range rows = rowsOf(part);
    for (int y = rows.start; y < rows.end; ++y)
      colourOccludeRow(test, source, &landing_[static_cast<size_t>(y) * dCols], rgb_coords_.ptr<int32_t>(y),
                       input_depth.ptr<uint16_t>(y), dCols, out.ptr<uint8_t>(y));
  });
  return 1;
}

// occlusionFrom_[d] for lo < d < hi: the smallest difference diff >= 0 with
// float(diff) / float(d) > ratio (INT_MAX if none), i.e. the occlusion test
// of the plain loop for the depth differences 0 .. d it meets.
void CoordinateMapper::prepareOcclusionSteps(float ratio, unsigned lo, unsigned hi) {
  uint32_t bits;
  std::memcpy(&bits, &ratio, sizeof bits);
  if (occlusionStepsValid_ && bits == stepsRatioBits_ && lo == stepsLo_ && hi == stepsHi_) return;
  occlusionFrom_.resize(kDepthLevels);
  for (unsigned u = lo + 1u; u < hi && u < static_cast<unsigned>(kDepthLevels); ++u) {
    const int d = static_cast<int>(u);
    const float fd = static_cast<float>(d);
    auto occluded = [&](int diff) { return static_cast<float>(diff) / fd > ratio; };
    int from = INT_MAX;  // ratio >= 1 (diff / d never exceeds 1) or NaN
    if (ratio < 1.0f) {
      from = ratio > 0.0f ? std::min(static_cast<int>(ratio * fd), d) : 0;
      while (from > 0 && occluded(from - 1)) --from;
      while (!occluded(from)) ++from;  // ends at d at the latest: d / d = 1 > ratio
    }
    occlusionFrom_[u] = from;
  }
  stepsRatioBits_ = bits;
  stepsLo_ = lo;
  stepsHi_ = hi;
  occlusionStepsValid_ = true;
}

// Depth and IR in colour geometry: every depth pixel with min_depth_ < d <=
// max_depth_ (upper bound inclusive) writes d and its IR value into the 2 x 2
// colour block of rows Y-1, Y and columns X-1, X around its table projection
// (X, Y), clipped so that the last colour row and column are never written.
// The nearest depth wins; on equal depth the earlier depth pixel in row-major
// order keeps the colour pixel; IR comes from the surviving pixel. Colour
// pixels nobody reached read depth 0 and IR 0. rgb_coords_ receives each depth
// pixel's landing position, (-1, -1) where it has none.
//   input_depth  CV_16UC1 (mm), the size of the registration table
//   input_ir     CV_16UC1, the size of input_depth
//   input_rgb    CV_8UC3, gives the output size; its pixels are not read
//   depthOut, irOut  become new CV_16UC1 images of the colour size
// The sixth argument is not read. Argument errors raise cv::Exception
// (cv::Error::StsAssert) before anything changes. Runs on the calling thread.
void CoordinateMapper::mapRGBFrameToDepthIRSpace(cv::Mat input_depth, cv::Mat input_ir, cv::Mat input_rgb,
                                                 cv::Mat& depthOut, cv::Mat& irOut, cv::Mat) {
  CV_Assert(!input_depth.empty() && input_depth.type() == CV_16UC1);
  CV_Assert(!input_ir.empty() && input_ir.type() == CV_16UC1);
  CV_Assert(!input_rgb.empty() && input_rgb.type() == CV_8UC3);
  CV_Assert(input_depth.size() == tableSize());      // the table is indexed by depth pixel
  CV_Assert(input_ir.size() == input_depth.size());  // IR is read at every depth pixel

  prepareTables();
  const int cRows = input_rgb.rows, cCols = input_rgb.cols;
  freshImage(depthOut, cRows, cCols, CV_16UC1);
  freshImage(irOut, cRows, cCols, CV_16UC1);
  splatDepthIr(input_depth, input_ir, depthOut.ptr<uint16_t>(0), irOut.ptr<uint16_t>(0), cCols, cRows,
               SplatMode::Helpers);
}

// mapRGBFrameToDepthIRSpace for a colour picture of colourSize (its pixels
// are not read anyway), with the results written into depthOut and irOut,
// which must already be CV_16UC1 images of that size without row gaps (e.g.
// headers over the caller's buffers); nothing is allocated for them. The same
// checks on the depth and IR images, then on the rest; the same results.
// SplatMode::Lean runs the splat on the calling thread alone and leaves
// rgb_coords_ as it is (its 2.4 MB are neither written nor read back): the
// least CPU time and memory traffic, for a caller that has the time and does
// not read the landing positions. The helper threads shorten the wall time
// and cost each a wake-up and cold caches: Paired takes one of them (about
// half the time for little more CPU time), Helpers all.
void CoordinateMapper::mapRGBFrameToDepthIRSpaceInto(cv::Mat input_depth, cv::Mat input_ir,
                                                     cv::Size colourSize, cv::Mat depthOut, cv::Mat irOut,
                                                     SplatMode mode) {
  CV_Assert(!input_depth.empty() && input_depth.type() == CV_16UC1);
  CV_Assert(!input_ir.empty() && input_ir.type() == CV_16UC1);
  CV_Assert(colourSize.width > 0 && colourSize.height > 0);
  CV_Assert(input_depth.size() == tableSize());
  CV_Assert(input_ir.size() == input_depth.size());
  CV_Assert(depthOut.type() == CV_16UC1 && depthOut.size() == colourSize && depthOut.isContinuous());
  CV_Assert(irOut.type() == CV_16UC1 && irOut.size() == colourSize && irOut.isContinuous());

  prepareTables();
  splatDepthIr(input_depth, input_ir, depthOut.ptr<uint16_t>(0), irOut.ptr<uint16_t>(0), colourSize.width,
               colourSize.height, mode);
}

// The splat of mapRGBFrameToDepthIRSpace into depth and IR images of cols x
// rows without row gaps (`depth`, `ir`), through the landing grid
// (LandingGrid.h). The result is the plain loop's: every depth pixel in
// row-major order writes its 2 x 2 block where its depth is strictly smaller
// than what the colour pixel holds. Depth 65535 never beats the unreached
// value 65535 the plain rule starts from: it lands (rgb_coords_) but does not
// splat.
// Lean: on the calling thread alone, rgb_coords_ left alone; else with one
// (Paired) or all (Helpers) of the mapper's helper threads, rgb_coords_
// filled.
void CoordinateMapper::splatDepthIr(const cv::Mat& input_depth, const cv::Mat& input_ir, uint16_t* depth,
                                    uint16_t* ir, int cols, int rows, SplatMode mode) {
  const unsigned lo = min_depth_;
  const unsigned span = max_depth_ > min_depth_ ? max_depth_ - min_depth_ : 0u;  // lo < d <= hi
  if (mode == SplatMode::Lean) {
    landingGrid_.splat(input_depth, input_ir, register_table_, depthShift_.data(), lo, span, cols, rows,
                       depth, ir);
    return;
  }
  freshImage(rgb_coords_, input_depth.rows, input_depth.cols, CV_32SC2);
  // The helper threads start with the first splat that uses them.
  landingGrid_.splat(input_depth, input_ir, register_table_, depthShift_.data(), lo, span, cols, rows, depth,
                     ir, &stripeWorkers(), &rgb_coords_,
                     mode == SplatMode::Paired ? 2 : LandingGrid::kMaxParts);
}

void CoordinateMapper::setStripeHelpers(int helpers) {
  workers_ = std::make_unique<StripeWorkers>(std::max(helpers, 0));
}

StripeWorkers& CoordinateMapper::stripeWorkers() {
  if (!workers_) workers_ = std::make_unique<StripeWorkers>(defaultStripeHelpers());
  return *workers_;
}

}  // namespace tarnel
