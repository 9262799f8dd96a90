// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Filter0301: the depth filter pipeline and its measuring-range state.
#include "filters/Filter0301.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "filters/ConvertImage.h"
#include "filters/ResizeNearest.h"

namespace tarnel {
namespace {

// Mode-dependent pipeline parameters: modes 0 and 1 have their own rows, the
// farther modes (2..9) share the last one.
struct ModeParameters {
  float timeFilterThreshold;
  int boxThreshold;
  int scale;
  float timeFilterWeight;
  int minNeighbours;
};
constexpr ModeParameters kModeParameters[3] = {
    {20.0f, 30, 2, 0.4f, 6},
    {40.0f, 40, 2, 0.4f, 6},
    {60.0f, 60, 2, 0.4f, 6},
};

// Exact unsigned division by 1..13 through a 32-bit reciprocal: for a
// dividend below 2^20 (13 * 65535 < 2^20) floor(n * (floor(2^32 / d) + 1) / 2^32)
// equals n / d, and it avoids a hardware divide per pixel.
struct Reciprocals {
  uint64_t m[14];
  constexpr Reciprocals() : m{} {
    for (int d = 1; d < 14; ++d) m[d] = (uint64_t{1} << 32) / static_cast<uint64_t>(d) + 1;
  }
};
constexpr Reciprocals kReciprocals;

inline uint32_t DivSmall(uint32_t n, uint32_t d) {
  return static_cast<uint32_t>((static_cast<uint64_t>(n) * kReciprocals.m[d]) >> 32);
}

// 16-bit product of a depth and its correction factor, truncated toward zero
// and saturated (NaN and negative products give 0).
inline uint16_t CorrectDepth(float factor, uint16_t v) {
  const float p = factor * static_cast<float>(v);
  if (!(p > 0.0f)) return 0;
  if (p >= 65535.0f) return 65535;
  return static_cast<uint16_t>(p);
}

}  // namespace

Filter0301::Filter0301() {
  for (unsigned g = 0; g < kRangeGroupCount; ++g) mRanges[g] = DefaultMeasuringRange(g);
}

void Filter0301::SetMode(CameraMode m) {
  const unsigned mode = static_cast<unsigned>(m);
  if (mode > CAMERA_MODE_CUSTOM) return;
  if (mode < CAMERA_MODE_CUSTOM) {
    const MeasuringRange_& range = mRanges[RangeGroupOf(m)];
    mMaxDepth = range.depthMax[RangeIndexOf(m)];
    mMinDepth = range.rangeMin[RangeIndexOf(m)];
  }
  const ModeParameters& p = kModeParameters[mode < 2 ? mode : 2];
  mTimeFilterThreshold = p.timeFilterThreshold;
  mBoxThreshold = p.boxThreshold;
  mScale = p.scale;
  mTimeFilterWeight = p.timeFilterWeight;
  mMinNeighbours = p.minNeighbours;
  mInvalidValue = 0;
  mMode = m;
}

void Filter0301::SetMeasuringRange(MeasuringRange_& range) { SetMeasuringRange(0, range); }

void Filter0301::SetMeasuringRange(unsigned char group, MeasuringRange_& range) {
  if (group >= kRangeGroupCount) return;
  mRanges[group] = range;
  // The filter bounds a handed-in group from 0: the device's lower bound is
  // applied by ImageFilters only.
  for (uint16_t& v : mRanges[group].rangeMin) v = 0;
}

void Filter0301::SetRangeValue(CameraMode m, int minDepth, int maxDepth) {
  const unsigned mode = static_cast<unsigned>(m);
  if (mode > CAMERA_MODE_CUSTOM) return;
  if (mode < CAMERA_MODE_CUSTOM) {
    MeasuringRange_& range = mRanges[RangeGroupOf(m)];
    range.depthMax[RangeIndexOf(m)] = static_cast<uint16_t>(maxDepth);
    range.rangeMin[RangeIndexOf(m)] = static_cast<uint16_t>(minDepth);
  }
  mMaxDepth = static_cast<uint16_t>(maxDepth);
  mMinDepth = static_cast<uint16_t>(minDepth);
  mMode = m;
}

MeasuringRange_ Filter0301::GetMeasuringRange(CameraMode m) {
  // No group behind modes 9 and above: an all-zero record.
  MeasuringRange_ out{};
  const unsigned mode = static_cast<unsigned>(m);
  if (mode < CAMERA_MODE_CUSTOM) out = mRanges[RangeGroupOf(m)];
  return out;
}

void Filter0301::InitFilterData(double fx, double fy, double cx, double cy, cv::Mat map1, cv::Mat map2,
                                cv::Mat realDepthMap) {
  mInvFx = 1.0 / fx;
  mInvFy = 1.0 / fy;
  mCx = cx;
  mCy = cy;
  map1.copyTo(mUndistortMap1);
  map2.copyTo(mUndistortMap2);
  realDepthMap.copyTo(mRealDepthMap);
}

void Filter0301::Run(cv::Mat& depth, bool depthUndistortionEnabled, bool realDepthByMapEnabled,
                     bool filterEnabled, bool timeFilterEnabled, bool removeEdgeEnabled) {
  CV_Assert(!depth.empty() && depth.type() == CV_16UC1);

  if (filterEnabled) {
    ResizeNearest(depth, mWork1, 1.0 / mScale);
    if (depthUndistortionEnabled) {
      cv::remap(mWork1, mRemapOut, mUndistortMap1, mUndistortMap2, cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                cv::Scalar(0));
      std::swap(mWork1, mRemapOut);
    }
    if (realDepthByMapEnabled) ComputeRealDepthByMap(mWork1, mRealDepthMap);
    mRemoveEdge = removeEdgeEnabled;
    adaptive_box_filtering(mWork1, mWork2, static_cast<unsigned short>(3 * mBoxThreshold));
    adaptive_box_filtering(mWork2, mWork1, static_cast<unsigned short>(mBoxThreshold));
    ResizeNearest(mWork1, depth, mScale);
    ClampAndTimeFilter(depth, timeFilterEnabled);
    return;
  }

  // No filtering: corrections run at a fixed half resolution.
  if (depthUndistortionEnabled) {
    ResizeNearest(depth, mWork1, 0.5);
    cv::remap(mWork1, mWork2, mUndistortMap1, mUndistortMap2, cv::INTER_NEAREST, cv::BORDER_CONSTANT,
              cv::Scalar(0));
    if (realDepthByMapEnabled) ComputeRealDepthByMap(mWork2, mRealDepthMap);
    ResizeNearest(mWork2, depth, 2.0);
  } else if (realDepthByMapEnabled) {
    ResizeNearest(depth, mWork1, 0.5);
    ComputeRealDepthByMap(mWork1, mRealDepthMap);
    ResizeNearest(mWork1, depth, 2.0);
  }
}

// Range clamp, then (optionally) the time filter, in bands of rows. The
// history is seeded from the unclamped frame whenever it is missing or its
// size no longer matches.
void Filter0301::ClampAndTimeFilter(cv::Mat& depth, bool timeFilterEnabled) {
  const uint16_t lo = mMinDepth;
  const uint16_t hi = mMaxDepth;
  const uint16_t invalid = mInvalidValue;
  if (!timeFilterEnabled) {
    mBands.run(depth.rows, [&](int begin, int end) {
      for (int y = begin; y < end; ++y) {
        uint16_t* d = depth.ptr<uint16_t>(y);
        for (int x = 0; x < depth.cols; ++x) {
          if (d[x] < lo || d[x] >= hi) d[x] = invalid;
        }
      }
    });
    return;
  }
  if (mHistory.empty() || mHistory.rows != depth.rows || mHistory.cols != depth.cols) {
    convertImage(depth, mHistory, CV_32F, 1.0f, 0.0f);
  }
  const float threshold = mTimeFilterThreshold;
  const float weight = mTimeFilterWeight;
  const float keep = 1.0f - weight;
  mBands.run(depth.rows, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      uint16_t* d = depth.ptr<uint16_t>(y);
      float* h = mHistory.ptr<float>(y);
      int x = 0;
#if CV_SIMD128
      // Eight pixels at a time; the float operations are the scalar ones, in
      // the same order, so the results are identical.
      const cv::v_uint16x8 vlo = cv::v_setall_u16(lo), vhi = cv::v_setall_u16(hi);
      const cv::v_uint16x8 vinvalid = cv::v_setall_u16(invalid);
      const cv::v_float32x4 vthr = cv::v_setall_f32(threshold);
      const cv::v_float32x4 vweight = cv::v_setall_f32(weight), vkeep = cv::v_setall_f32(keep);
      auto blend = [&](const cv::v_float32x4& s, const cv::v_float32x4& hist) {
        const cv::v_float32x4 near = cv::v_abs(hist - s) < vthr;
        return cv::v_select(near, vweight * s + vkeep * hist, s);
      };
      for (; x + 8 <= depth.cols; x += 8) {
        cv::v_uint16x8 v = cv::v_load(d + x);
        v = cv::v_select((v < vlo) | (v >= vhi), vinvalid, v);
        cv::v_uint32x4 a, b;
        cv::v_expand(v, a, b);
        const cv::v_float32x4 s0 = blend(cv::v_cvt_f32(cv::v_reinterpret_as_s32(a)), cv::v_load(h + x));
        const cv::v_float32x4 s1 = blend(cv::v_cvt_f32(cv::v_reinterpret_as_s32(b)), cv::v_load(h + x + 4));
        cv::v_store(h + x, s0);
        cv::v_store(h + x + 4, s1);
        cv::v_store(d + x, cv::v_pack_u(cv::v_trunc(s0), cv::v_trunc(s1)));
      }
#endif
      for (; x < depth.cols; ++x) {
        uint16_t v = d[x];
        if (v < lo || v >= hi) v = invalid;
        float s = static_cast<float>(v);
        if (std::fabs(h[x] - s) < threshold) s = weight * s + keep * h[x];
        h[x] = s;
        d[x] = static_cast<uint16_t>(s);
      }
    }
  });
}

void Filter0301::ComputeRealDepthByMap(cv::Mat& mDepth, cv::Mat& mMapDepth) {
  CV_Assert(mDepth.size() == mMapDepth.size());
  const int type = mDepth.type();
  if (type != CV_16UC1 && type != CV_32FC1) return;
  // The factors are read as floats; any other map would be read past its end.
  CV_Assert(mMapDepth.type() == CV_32FC1);
  if (type == CV_16UC1) {
    const uint16_t lo = mMinDepth;
    const uint16_t hi = mMaxDepth;
    mBands.run(mDepth.rows, [&](int begin, int end) {
      for (int y = begin; y < end; ++y) {
        uint16_t* d = mDepth.ptr<uint16_t>(y);
        const float* f = mMapDepth.ptr<float>(y);
        for (int x = 0; x < mDepth.cols; ++x) {
          d[x] = (d[x] < lo || d[x] >= hi) ? 0 : CorrectDepth(f[x], d[x]);
        }
      }
    });
  } else {
    // Float depth is a fraction of the full scale.
    const float lo = static_cast<float>(mMinDepth) / static_cast<float>(mMaxDepth);
    for (int y = 0; y < mDepth.rows; ++y) {
      float* d = mDepth.ptr<float>(y);
      const float* f = mMapDepth.ptr<float>(y);
      for (int x = 0; x < mDepth.cols; ++x) {
        d[x] = (d[x] < lo || d[x] > 1.0f) ? 0.0f : d[x] * f[x];
      }
    }
  }
}

// Kept in one piece: the vector loop and its plain tail compute the same
// diamond rule over the same row pointers, and are read side by side.
void Filter0301::adaptive_box_filtering(cv::Mat input, cv::Mat& output, unsigned short threshold) {
  CV_Assert(!input.empty() && input.type() == CV_16UC1);
  if (!(output.dims == 2 && output.type() == CV_16UC1 && output.rows == input.rows &&
        output.cols == input.cols && output.data != nullptr)) {
    // A new image gets a defined (zero) border: the passes never write the two
    // outermost rows and columns, yet the next pass reads them.
    output.create(input.rows, input.cols, CV_16UC1);
    output.setTo(cv::Scalar(0));
  }
  if (input.rows < 5 || input.cols < 5) return;
  // Reading the image being written would make the result depend on the
  // order of the row tasks.
  if (input.datastart == output.datastart) input = input.clone();

  const int cols = input.cols;
  const int thr = threshold;
  const int minNeighbours = mMinNeighbours;
  const bool removeEdge = mRemoveEdge;
  // Rows 2 .. rows - 3, in bands.
  mBands.run(input.rows - 4, [&](int begin, int end) {
    for (int y = begin + 2; y < end + 2; ++y) {
      const uint16_t* r0 = input.ptr<uint16_t>(y - 2);
      const uint16_t* r1 = input.ptr<uint16_t>(y - 1);
      const uint16_t* r2 = input.ptr<uint16_t>(y);
      const uint16_t* r3 = input.ptr<uint16_t>(y + 1);
      const uint16_t* r4 = input.ptr<uint16_t>(y + 2);
      uint16_t* out = output.ptr<uint16_t>(y);
      int x = 2;
#if CV_SIMD128
      // Eight centres at a time. The average is taken in float: sum / count
      // (count 1..13, quotient at most 65535) is either an integer or at
      // least 1/13 away from the integers on both sides. Adding 0.03 before
      // truncating therefore gives the exact integer quotient for any float
      // division within 0.03 of the truth (exact division is within 0.002;
      // the reciprocal-based division of 32-bit ARM is within a few ulps).
      const cv::v_uint16x8 vthr = cv::v_setall_u16(static_cast<uint16_t>(thr));
      const cv::v_int16x8 vmin = cv::v_setall_s16(static_cast<short>(std::clamp(minNeighbours, -1, 13)));
      const cv::v_uint16x8 one = cv::v_setall_u16(1);
      for (; x + 8 <= cols - 2; x += 8) {
        const cv::v_uint16x8 c = cv::v_load(r2 + x);
        cv::v_uint16x8 count = one;
        cv::v_uint32x4 sumLo, sumHi;
        cv::v_expand(c, sumLo, sumHi);
        auto add = [&](const uint16_t* p) {
          const cv::v_uint16x8 n = cv::v_load(p);
          const cv::v_uint16x8 near = cv::v_absdiff(n, c) < vthr;
          count += near & one;
          cv::v_uint32x4 lo, hi;
          cv::v_expand(n & near, lo, hi);
          sumLo += lo;
          sumHi += hi;
        };
        add(r1 + x - 1);
        add(r1 + x);
        add(r1 + x + 1);
        add(r2 + x - 1);
        add(r2 + x + 1);
        add(r3 + x - 1);
        add(r3 + x);
        add(r3 + x + 1);
        add(r0 + x);
        add(r4 + x);
        add(r2 + x - 2);
        add(r2 + x + 2);
        cv::v_uint32x4 countLo, countHi;
        cv::v_expand(count, countLo, countHi);
        const cv::v_float32x4 qLo =
            cv::v_cvt_f32(cv::v_reinterpret_as_s32(sumLo)) / cv::v_cvt_f32(cv::v_reinterpret_as_s32(countLo));
        const cv::v_float32x4 qHi =
            cv::v_cvt_f32(cv::v_reinterpret_as_s32(sumHi)) / cv::v_cvt_f32(cv::v_reinterpret_as_s32(countHi));
        const cv::v_float32x4 bias = cv::v_setall_f32(0.03f);
        const cv::v_uint16x8 mean = cv::v_pack_u(cv::v_trunc(qLo + bias), cv::v_trunc(qHi + bias));
        const cv::v_uint16x8 isolated = removeEdge ? cv::v_setzero_u16() : c;
        const cv::v_uint16x8 enough = cv::v_reinterpret_as_u16(cv::v_reinterpret_as_s16(count) > vmin);
        cv::v_store(out + x, cv::v_select(enough, mean, isolated));
      }
#endif
      for (; x < cols - 2; ++x) {
        const int v = r2[x];
        // The diamond of radius 2 around (y, x), centre excluded.
        const int n[12] = {r1[x - 1], r1[x],     r1[x + 1], r2[x - 1], r2[x + 1], r3[x - 1],
                           r3[x],     r3[x + 1], r0[x],     r4[x],     r2[x - 2], r2[x + 2]};
        uint32_t count = 1;
        uint32_t sum = static_cast<uint32_t>(v);
        for (int k = 0; k < 12; ++k) {
          const int diff = n[k] - v;
          const uint32_t near = (diff < 0 ? -diff : diff) < thr;
          count += near;
          sum += near * static_cast<uint32_t>(n[k]);
        }
        if (static_cast<int>(count) > minNeighbours) {
          out[x] = static_cast<uint16_t>(DivSmall(sum, count));
        } else {
          out[x] = removeEdge ? 0 : static_cast<uint16_t>(v);
        }
      }
    }
  });
}

void Filter0301::adaptive_box_filter(unsigned short value, unsigned short* neighbours, unsigned short& out,
                                     unsigned short threshold) {
  if (neighbours == nullptr) return;
  unsigned count = 1;
  unsigned sum = value;
  for (int k = 0; k < 12; ++k) {
    const int diff = static_cast<int>(neighbours[k]) - static_cast<int>(value);
    if (std::abs(diff) < static_cast<int>(threshold)) {
      ++count;
      sum += neighbours[k];
    }
  }
  if (static_cast<int>(count) > mMinNeighbours) {
    out = static_cast<unsigned short>(sum / count);
  } else {
    out = mRemoveEdge ? 0 : value;
  }
}

void Filter0301::Compute3dCoord(int row, int column, unsigned short depth, cv::Point3d& point) {
  point.z = depth;
  point.x = (column - mCx) * depth * mInvFx;
  point.y = (mCy - row) * depth * mInvFy;
}

}  // namespace tarnel
