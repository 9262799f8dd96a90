// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Table-based frame mapping: colour onto depth with occlusion test, depth and IR onto colour.
//
// Both operations run in parallel passes which give exactly what a single
// row-major loop over the depth image gives. Colour onto depth:
//   - per depth row: project every pixel with the registration table (the
//     per-pixel work is independent) and record the landing rows of the row;
//   - per band of colour rows: gather the projected pixels that reach the
//     band, skipping depth rows whose landing rows miss it. The z-buffer is a
//     plain minimum, so its order does not matter.
// Depth and IR onto colour: the landing grid (LandingGrid.h), which ranks
// candidates by (depth, row-major position), the order in which the plain
// loop lets a pixel win.
#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>

#include "registration/CoordinateMapper.h"
#include "registration/LandingGrid.h"
#include "registration/RegistrationGlobals.h"
#include "registration/StripeWorkers.h"
#include "registration/TableProjection.h"

namespace tarnel {

namespace {

constexpr uint32_t kNoLanding = UINT32_MAX;
constexpr int kDepthLevels = 65536;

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

#if defined(__SANITIZE_THREAD__)
#define TARNEL_SERIAL_PASSES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNEL_SERIAL_PASSES 1
#endif
#endif

// Runs body over `range` on OpenCV's workers. Under ThreadSanitizer the pool's
// own synchronisation is invisible (it is not instrumented), so the passes run
// on the calling thread there; the results are the same either way.
template <class Body>
void forEachStripe(const cv::Range& range, const Body& body, double stripes) {
#ifdef TARNEL_SERIAL_PASSES
  (void)stripes;
  body(range);
#else
  cv::parallel_for_(range, body, stripes);
#endif
}

// Threads a mapping pass uses at most, the calling thread included. The frame
// mapping thread shares the device with the depth/IR, colour and delivery
// stages and the application; on a phone (four to eight cores, half of them
// slow) a pass that woke every core for each frame would take them from those
// stages, and OpenCV's workers spin for a while after each pass. A pass is
// split into exactly this many parts, so no further worker joins in.
constexpr int kMaxMappingThreads = 4;

int mappingThreads() { return std::max(1, std::min(cv::getNumThreads(), kMaxMappingThreads)); }

// Number of colour-row bands the splat passes use: one per mapping thread, at
// most one per row.
int bandCount(int colourRows) { return std::max(1, std::min(colourRows, mappingThreads())); }

// Row stripes handed to the per-depth-row passes: one per mapping thread.
double rowStripes(int rows) { return std::min<double>(rows, mappingThreads()); }

// out[i] = min(a[i], b[i], c[i]) for i < n.
void min3(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint16_t* out, int n) {
  int i = 0;
#if CV_SIMD128
  for (; i + 8 <= n; i += 8)
    cv::v_store(out + i, cv::v_min(cv::v_min(cv::v_load(a + i), cv::v_load(b + i)), cv::v_load(c + i)));
#endif
  for (; i < n; ++i) out[i] = std::min(std::min(a[i], b[i]), c[i]);
}

// out[i] = min(in[i .. i + 4]) for i < n; `in` holds n + 4 values.
void slidingMin5(const uint16_t* in, uint16_t* out, int n) {
  int i = 0;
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

// Helper threads of the depth-onto-colour splat, beside the calling thread:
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
// anything changes. Runs its passes on OpenCV's worker threads.
int CoordinateMapper::mapDepthFrameToRGBSpace_(cv::Mat input_depth, cv::Mat input_rgb, cv::Mat& output) {
  CV_Assert(!input_depth.empty() && input_depth.type() == CV_16UC1);
  CV_Assert(!input_rgb.empty() && input_rgb.type() == CV_8UC3);
  CV_Assert(input_depth.size() == tableSize());  // the table is indexed by depth pixel
  CV_Assert(input_rgb.total() < kNoLanding);     // landing positions are 32-bit indices

  const bool filter = use_filter;
  prepareTables();

  const int dRows = input_depth.rows, dCols = input_depth.cols;
  const int cRows = input_rgb.rows, cCols = input_rgb.cols;
  freshImage(output, dRows, dCols, CV_8UC3);
  freshImage(zbuffer_, cRows, cCols, CV_16UC1);
  freshImage(rgb_coords_, dRows, dCols, CV_32SC2);
  if (filter) {
    landing_.resize(static_cast<size_t>(dRows) * dCols);
    rowMinY_.assign(dRows, INT_MAX);
    rowMaxY_.assign(dRows, INT_MIN);
  }

  const int lo = min_depth_, hi = max_depth_;
  const TableProjection project(depthShift_.data(), cCols, cRows);
  cv::Mat out = output;  // the lambdas write through a header of their own

  // Pass 1, per depth row: colour lookup, landing positions. Everything the
  // loop reads is copied into locals first: the byte stores into `output`
  // could otherwise alias them and force reloads on every pixel.
  const uint8_t* const rgbData = input_rgb.data;
  const size_t rgbStep = input_rgb.step[0];
  forEachStripe(cv::Range(0, dRows), [&, project, filter, lo, hi, rgbData, rgbStep](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      const uint16_t* const depth = input_depth.ptr<uint16_t>(y);
      const double* const table = register_table_.ptr<double>(y);
      uint8_t* const dst = out.ptr<uint8_t>(y);
      int32_t* const coords = rgb_coords_.ptr<int32_t>(y);
      uint32_t* const land = filter ? &landing_[static_cast<size_t>(y) * dCols] : nullptr;
      const int cols = dCols;
      const uint32_t colourCols = static_cast<uint32_t>(cCols);
      int minY = INT_MAX, maxY = INT_MIN;
      if (!filter) std::memset(coords, 0, sizeof(int32_t) * 2 * cols);
      for (int x = 0; x < cols; ++x) {
        const int d = depth[x];
        int X, Y;
        if (d > lo && d < hi && project(table + 2 * x, d, X, Y)) {
          const uint8_t* src = rgbData + rgbStep * Y + 3 * X;
          dst[3 * x] = src[0];
          dst[3 * x + 1] = src[1];
          dst[3 * x + 2] = src[2];
          if (filter) {
            coords[2 * x] = X;
            coords[2 * x + 1] = Y;
            land[x] = static_cast<uint32_t>(Y) * colourCols + static_cast<uint32_t>(X);
            minY = std::min(minY, Y);
            maxY = std::max(maxY, Y);
          }
          continue;
        }
        dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = 0;
        if (filter) {
          coords[2 * x] = coords[2 * x + 1] = 0;
          land[x] = kNoLanding;
        }
      }
      if (filter) {
        rowMinY_[y] = minY;
        rowMaxY_[y] = maxY;
      }
    }
  }, rowStripes(dRows));

  if (!filter) {
    zbuffer_.setTo(cv::Scalar(65535));
    return 1;
  }

  // Pass 2, per band of colour rows [b0, b1):
  //   - zbuffer_ rows of the band = minimum landing depth over the 3 x 5 block
  //     centred on each colour pixel, clipped at the image border, taken from
  //     the landing depths of the band's rows plus one halo row on either side;
  //   - the occlusion test of every depth pixel landing in the band, which
  //     reads only those finished zbuffer_ rows. Each depth pixel lands in one
  //     band, so the bands write disjoint output pixels. Pixels that do not
  //     land are black already and cannot change.
  const int bands = bandCount(cRows);
  const int bandRows = (cRows + bands - 1) / bands;
  const size_t stripSize = static_cast<size_t>(bandRows + 2) * cCols;
  const size_t vminSize = static_cast<size_t>(cCols) + 4;
  bandScratch_.resize((stripSize + vminSize) * bands);
  const float ratio = occlusion_ratio_;
  uint16_t* const zbuf = zbuffer_.ptr<uint16_t>(0);
  forEachStripe(cv::Range(0, bands), [&, ratio, zbuf](const cv::Range& range) {
    for (int band = range.start; band < range.end; ++band) {
      const int b0 = band * bandRows, b1 = std::min(cRows, b0 + bandRows);
      if (b0 >= b1) continue;
      const int h0 = std::max(b0 - 1, 0), h1 = std::min(b1 + 1, cRows);
      uint16_t* strip = &bandScratch_[stripSize * band];
      uint16_t* vmin = &bandScratch_[stripSize * bands + vminSize * band];
      const size_t first = static_cast<size_t>(h0) * cCols;
      const size_t count = static_cast<size_t>(h1 - h0) * cCols;
      std::fill(strip, strip + count, uint16_t(65535));
      for (int y = 0; y < dRows; ++y) {
        if (rowMaxY_[y] < h0 || rowMinY_[y] >= h1) continue;
        const uint16_t* depth = input_depth.ptr<uint16_t>(y);
        const uint32_t* land = &landing_[static_cast<size_t>(y) * dCols];
        for (int x = 0; x < dCols; ++x) {
          const size_t at = static_cast<size_t>(land[x]) - first;  // wraps for rows above the strip
          if (land[x] != kNoLanding && at < count) strip[at] = std::min(strip[at], depth[x]);
        }
      }
      // Column minima of three rows into vmin[2 .. cCols + 1], with two
      // columns of 65535 on either side standing for the clipped border.
      vmin[0] = vmin[1] = vmin[cCols + 2] = vmin[cCols + 3] = 65535;
      for (int r = b0; r < b1; ++r) {
        const uint16_t* above = strip + static_cast<size_t>(std::max(r - 1, 0) - h0) * cCols;
        const uint16_t* mid = strip + static_cast<size_t>(r - h0) * cCols;
        const uint16_t* below = strip + static_cast<size_t>(std::min(r + 1, cRows - 1) - h0) * cCols;
        min3(above, mid, below, vmin + 2, cCols);
        slidingMin5(vmin, zbuf + static_cast<size_t>(r) * cCols, cCols);
      }
      const size_t bandFirst = static_cast<size_t>(b0) * cCols;
      const size_t bandCells = static_cast<size_t>(b1 - b0) * cCols;
      for (int y = 0; y < dRows; ++y) {
        if (rowMaxY_[y] < b0 || rowMinY_[y] >= b1) continue;
        const uint16_t* const depth = input_depth.ptr<uint16_t>(y);
        const uint32_t* const land = &landing_[static_cast<size_t>(y) * dCols];
        uint8_t* const dst = out.ptr<uint8_t>(y);
        for (int x = 0; x < dCols; ++x) {
          const uint32_t at = land[x];
          if (at == kNoLanding || static_cast<size_t>(at) - bandFirst >= bandCells) continue;
          const int d = depth[x];
          const int z = zbuf[at];
          if (static_cast<float>(d - z) / d > ratio) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = 0;
        }
      }
    }
  }, bands);
  return 1;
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
  CV_Assert(input_depth.size() == tableSize());     // the table is indexed by depth pixel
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
void CoordinateMapper::mapRGBFrameToDepthIRSpaceInto(cv::Mat input_depth, cv::Mat input_ir, cv::Size colourSize,
                                                     cv::Mat depthOut, cv::Mat irOut, SplatMode mode) {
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
    landingGrid_.splat(input_depth, input_ir, register_table_, depthShift_.data(), lo, span, cols, rows, depth, ir);
    return;
  }
  freshImage(rgb_coords_, input_depth.rows, input_depth.cols, CV_32SC2);
  // The helper threads start with the first splat that uses them.
  landingGrid_.splat(input_depth, input_ir, register_table_, depthShift_.data(), lo, span, cols, rows, depth, ir,
                     &stripeWorkers(), &rgb_coords_, mode == SplatMode::Paired ? 2 : LandingGrid::kMaxParts);
}

void CoordinateMapper::setStripeHelpers(int helpers) {
  workers_ = std::make_unique<StripeWorkers>(std::max(helpers, 0));
}

StripeWorkers& CoordinateMapper::stripeWorkers() {
  if (!workers_) workers_ = std::make_unique<StripeWorkers>(defaultStripeHelpers());
  return *workers_;
}

}  // namespace tarnel
