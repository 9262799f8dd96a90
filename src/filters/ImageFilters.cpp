// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// ImageFilters: the implementation behind the exported filter interface.
#include "filters/ImageFilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include <opencv2/imgproc.hpp>

#include "filters/PointCloudRow.h"

namespace tarnel {
namespace {

// Single-channel images with 2-byte pixels are read as 16-bit depth; anything
// else would be read past its end, so the utilities leave it alone.
bool Is16Bit(const cv::Mat& m) { return !m.empty() && m.dims == 2 && m.elemSize() == 2; }

// Covers `depth` with 16-bit pixels (the IR image and the shading mask).
bool Covers(const cv::Mat& m, const cv::Mat& depth) {
  // A larger image is accepted; callers then read just its top-left part, at the same row and
  // column as the depth pixel.
  return Is16Bit(m) && m.rows >= depth.rows && m.cols >= depth.cols;
}

// Gradient weight of the normal shading, per unit of summed depth difference.
constexpr float kNormalGradient = -0.011666667f;
// sin(~2 degrees): |P . n| below this share of |P| |n| marks a grazing angle.
constexpr double kGrazingSine = 0.03567764;

}  // namespace

ImageFilters::ImageFilters() {
  for (unsigned g = 0; g < kRangeGroupCount; ++g) mRanges[g] = DefaultMeasuringRange(g);
  cv::Mat ramp(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) ramp.at<uint8_t>(0, i) = static_cast<uint8_t>(i);
  cv::Mat rainbow;
  cv::applyColorMap(ramp, rainbow, cv::COLORMAP_RAINBOW);
  // B, G, R in the first three bytes as they lie in memory, the fourth 0.
  for (int i = 0; i < 256; ++i) {
    const cv::Vec3b c = rainbow.at<cv::Vec3b>(0, i);
    const uint8_t bytes[4] = {c[0], c[1], c[2], 0};
    std::memcpy(&mRainbow32[i], bytes, 4);
    for (int k = 0; k < 3; ++k) mRainbowPlanes[k][i] = bytes[k];
    // The cloud's colour of the level: R, G, B over 255.
    mUnitColour[i][0] = static_cast<float>(c[2]) / 255.0f;
    mUnitColour[i][1] = static_cast<float>(c[1]) / 255.0f;
    mUnitColour[i][2] = static_cast<float>(c[0]) / 255.0f;
    mUnitColour[i][3] = 0.0f;
  }
  // Three levels (300, 100, 50) at 500, 1000 and 2000 mm, linear between.
  const double slopeNear = (300.0 - 100.0) / (1000.0 - 500.0);
  const double slopeFar = (100.0 - 50.0) / (2000.0 - 1000.0);
  for (int i = 0; i < kIrThresholdSize; ++i) {
    if (i < 500) {
      mIrThreshold[i] = 300;
    } else if (i < 1000) {
      mIrThreshold[i] = static_cast<uint16_t>(300 - static_cast<int>(slopeNear * (i - 500)));
    } else {
      mIrThreshold[i] = static_cast<uint16_t>(100 - static_cast<int>(slopeFar * (i - 1000)));
    }
  }
}

ImageFilters::~ImageFilters() = default;

void ImageFilters::SetWorkerThreads(int threads) {
  mBands.setThreads(threads);
  mFilter.SetWorkerThreads(threads);
}

int ImageFilters::WorkerThreads() { return mBands.threads(); }

// ---- Mode and measuring-range model -------------------------------------

void ImageFilters::SetMode(CameraMode mode) {
  // The custom mode has no range group to read, so it is refused here together with negative
  // values, which become large when unsigned. Neither this object nor the filter changes then.
  if (static_cast<unsigned>(mode) >= CAMERA_MODE_CUSTOM) return;
  // The lock also spans the filter call, so the two sets of limits change together for callers
  // that take the mutex.
  std::lock_guard<std::mutex> lock(mRangeMutex);
  const MeasuringRange_& range = mRanges[RangeGroupOf(mode)];
  // The upper limit here is rangeMax, while the filter's SetMode takes depthMax, so the two
  // objects can hold different limits for the same mode.
  mMaxDepth = range.rangeMax[RangeIndexOf(mode)];
  mMinDepth = range.rangeMin[RangeIndexOf(mode)];
  mFilter.SetMode(mode);
}

// Stores the range as group 0. The limits in force stay as they are until the next SetMode picks
// them from the group.
void ImageFilters::SetMeasuringRange(MeasuringRange_& range) {
  std::lock_guard<std::mutex> lock(mRangeMutex);
  mRanges[0] = range;
  // The filter clears the lower bounds in its own copy; mRanges keeps them for SetMode.
  mFilter.SetMeasuringRange(range);
}

void ImageFilters::SetMeasuringRange(unsigned char group, MeasuringRange_& range) {
  std::lock_guard<std::mutex> lock(mRangeMutex);
  // The group is checked before indexing; the filter makes the same check, so a group out of range
  // changes nothing.
  if (group < kRangeGroupCount) mRanges[group] = range;
  mFilter.SetMeasuringRange(group, range);
}

void ImageFilters::SetRangeValue(CameraMode mode, int minDepth, int maxDepth) {
  std::lock_guard<std::mutex> lock(mRangeMutex);
  // This reaches the filter's limits and range table alone. mMinDepth and mMaxDepth, which
  // ComputeRealDepth reads, keep their values.
  mFilter.SetRangeValue(mode, minDepth, maxDepth);
}

MeasuringRange_ ImageFilters::GetMeasuringRange(CameraMode mode) {
  std::lock_guard<std::mutex> lock(mRangeMutex);
  // The answer comes from the filter's table, so it includes SetRangeValue changes, and a group
  // set through SetMeasuringRange shows lower bounds of 0 until SetRangeValue alters them.
  return mFilter.GetMeasuringRange(mode);
}

// Keeps 80 percent of the given depth, so 5000 becomes a limit of 4000. It applies to
// ComputeRealDepth and ApplyNormalMap until the next accepted SetMode overwrites it; the filter's
// own limit is untouched.
void ImageFilters::setMaxDepth(unsigned int depth) {
  std::lock_guard<std::mutex> lock(mRangeMutex);
  mMaxDepth = static_cast<uint32_t>(depth * 0.8);
}

// ---- Pipeline, forwarded ------------------------------------------------

void ImageFilters::InitFilterData(double fx, double fy, double cx, double cy, cv::Mat map1, cv::Mat map2,
                                  cv::Mat realDepthMap) {
  mFilter.InitFilterData(fx, fy, cx, cy, map1, map2, realDepthMap);
}

// Uses the intrinsics from InitFilterData; before that call the inverse focal lengths are 0, so x
// and y come out as 0.
void ImageFilters::Compute3dCoord(int row, int column, unsigned short depth, cv::Point3d& point) {
  mFilter.Compute3dCoord(row, column, depth, point);
}

void ImageFilters::Run(cv::Mat& depth, bool depthUndistortionEnabled, bool realDepthByMapEnabled,
                       bool filterEnabled, bool timeFilterEnabled, bool removeEdgeEnabled) {
  mFilter.Run(depth, depthUndistortionEnabled, realDepthByMapEnabled, filterEnabled, timeFilterEnabled,
              removeEdgeEnabled);
}

// ---- Depth analysis utilities -------------------------------------------

void ImageFilters::ComputeRealDepth(cv::Mat& depth, float fx, float fy, float cx, float cy) {
  if (!Is16Bit(depth)) return;
  const float a = fx == 0.0f ? 1.0f : 1.0f / fx;
  const float b = fy == 0.0f ? 1.0f : 1.0f / fy;
  uint32_t lo, hi;
  {
    std::lock_guard<std::mutex> lock(mRangeMutex);
    lo = mMinDepth;
    hi = mMaxDepth;
  }
  const uint16_t invalid = static_cast<uint16_t>(mInvalidDepth);
  mBands.run(depth.rows, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      uint16_t* d = depth.ptr<uint16_t>(i);
      const float dy = cy - static_cast<float>(i);
      const float by2 = b * b * (dy * dy);
      for (int j = 0; j < depth.cols; ++j) {
        const uint32_t v = d[j];
        if (v < lo || v > hi) {
          d[j] = invalid;
          continue;
        }
        const float dx = static_cast<float>(j) - cx;
        const float root = std::sqrt(a * a * (dx * dx) + by2 + 1.0f);
        d[j] = static_cast<uint16_t>(static_cast<float>(v) / root);
      }
    }
  });
}

void ImageFilters::ApplyIRFilter(cv::Mat& depth, const cv::Mat& ir, int strength) {
  if (!Is16Bit(depth) || !Covers(ir, depth)) return;
  cv::blur(depth, mIrBlur, cv::Size(3, 3));
  double maxValue = 0.0;
  cv::minMaxLoc(depth, nullptr, &maxValue);
  const uint16_t top = static_cast<uint16_t>(static_cast<int>(maxValue));
  const float k = static_cast<float>(strength) / 225.0f;
  mBands.run(depth.rows, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      uint16_t* d = depth.ptr<uint16_t>(y);
      const uint16_t* blurred = mIrBlur.ptr<uint16_t>(y);
      const uint16_t* amp = ir.ptr<uint16_t>(y);
      for (int x = 0; x < depth.cols; ++x) {
        const uint16_t bv = blurred[x];
        const int t = bv < kIrThresholdSize ? mIrThreshold[bv] : 50;
        const unsigned need = static_cast<unsigned>(static_cast<int>(k * static_cast<float>(t)));
        if (amp[x] < need) d[x] = top;
      }
    }
  });
}

cv::Mat& ImageFilters::ApplyColorMap(const cv::Mat& depth, double minDepth, double maxDepth) {
  if (depth.empty()) {
    mColorMap.release();
    return mColorMap;
  }
  ColorMapLevels(depth, minDepth, maxDepth);
  // cv::applyColorMap is a per-value table lookup; the table was taken from
  // it once, so this is its exact result without its per-call conversions.
  // Two pixels are one 8-byte store whose last two bytes the next store
  // overwrites; the last pixel of a row stores its 3 bytes alone, so no
  // store crosses into a row another band writes. (Little-endian byte
  // order of the table words, as on every processor the library targets.)
  const int cols = mColorMap8u.cols;
  mBands.run(mColorMap8u.rows, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uint8_t* g = mColorMap8u.ptr<uint8_t>(y);
      uint8_t* out = mColorMap.ptr<uint8_t>(y);
      int x = 0;
      for (; x + 3 < cols; x += 2) {
        const uint64_t two = mRainbow32[g[x]] | (uint64_t{mRainbow32[g[x + 1]]} << 24);
        std::memcpy(out + 3 * x, &two, 8);
      }
      for (; x + 1 < cols; ++x) std::memcpy(out + 3 * x, &mRainbow32[g[x]], 4);
      std::memcpy(out + 3 * (cols - 1), &mRainbow32[g[cols - 1]], 3);
    }
  });
  return mColorMap;
}

// Compares convertTo's levels with LevelsRowFused's on every depth value once
// (bounds 500 and 3000 mm, where a multiply and an add rounded apart give other
// bytes than one fused multiply-add).
bool ImageFilters::FusedLevelsAgree() {
  static const bool agree = [] {
    cv::Mat depth(1, 65536, CV_16UC1), opencv;
    for (int d = 0; d < 65536; ++d) depth.at<uint16_t>(0, d) = static_cast<uint16_t>(d);
    const double minDepth = 500.0, span = 2500.0;
    depth.convertTo(opencv, CV_8U, 255.0 / span, -255.0 * minDepth / span);
    std::vector<uint8_t> fused(65536);
    if (!LevelsRowFused(depth.ptr<uint16_t>(0), 65536, static_cast<float>(255.0 / span),
                        static_cast<float>(-255.0 * minDepth / span), fused.data()))
      return false;
    return std::memcmp(fused.data(), opencv.ptr<uint8_t>(0), fused.size()) == 0;
  }();
  return agree;
}

// The first half of ApplyColorMap: mColorMap8u made, mColorMap given its size
// but not its colours.
cv::Mat& ImageFilters::ColorMapLevels(const cv::Mat& depth, double minDepth, double maxDepth) {
  const double span = minDepth < maxDepth ? maxDepth - minDepth : 1.0;
  depth.convertTo(mColorMap8u, CV_8U, 255.0 / span, -255.0 * minDepth / span);
  mColorMap.create(mColorMap8u.rows, mColorMap8u.cols, CV_8UC3);
  return mColorMap;
}

cv::Mat& ImageFilters::ApplyNormalMap(cv::Mat& mask, const cv::Mat& depth) {
  if (!Is16Bit(depth)) return mNormalMap;
  cv::copyMakeBorder(depth, mNormalBorder, 1, 1, 1, 1, cv::BORDER_REPLICATE);
  cv::blur(mNormalBorder, mNormalPadded, cv::Size(3, 3));
  mNormalMap.create(depth.rows, depth.cols, CV_8UC3);
  // A mask that does not cover the image leaves the uncovered pixels unshaded.
  const bool maskOk = Is16Bit(mask);
  uint32_t limit;
  {
    std::lock_guard<std::mutex> lock(mRangeMutex);
    limit = mMaxDepth;
  }
  mBands.run(depth.rows, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const uint16_t* top = mNormalPadded.ptr<uint16_t>(r);
      const uint16_t* mid = mNormalPadded.ptr<uint16_t>(r + 1);
      const uint16_t* bottom = mNormalPadded.ptr<uint16_t>(r + 2);
      const uint16_t* m = (maskOk && r < mask.rows) ? mask.ptr<uint16_t>(r) : nullptr;
      const int maskCols = m != nullptr ? mask.cols : 0;
      uint8_t* out = mNormalMap.ptr<uint8_t>(r);
      for (int c = 0; c < depth.cols; ++c, out += 3) {
        const bool shaded = c == 0 || (c < maskCols && m[c] < limit);
        if (!shaded) {
          out[0] = out[1] = out[2] = 0;
          continue;
        }
        // Padded column c + k is image column c + k - 1.
        const int left = top[c] + mid[c] + bottom[c];
        const int right = top[c + 2] + mid[c + 2] + bottom[c + 2];
        const int upper = top[c] + top[c + 1] + top[c + 2];
        const int lower = bottom[c] + bottom[c + 1] + bottom[c + 2];
        const float gx = static_cast<float>(right - left) * kNormalGradient;
        const float gy = static_cast<float>(lower - upper) * kNormalGradient;
        const float s = (gx + gy) / std::sqrt(gx * gx + gy * gy + 1.0f) + 1.5f;
        out[0] = static_cast<uint8_t>(57.75 * s + 80.0);
        out[1] = static_cast<uint8_t>(67.65 * s + 50.0);
        out[2] = static_cast<uint8_t>(74.25 * s + 30.0);
      }
    }
  });
  return mNormalMap;
}

void ImageFilters::ApplyAngleFilter(cv::Mat& depth, float invFx, float invFy, float cx, float cy, int step) {
  // A step below 1 would never advance the grid.
  if (!Is16Bit(depth) || step < 1) return;
  double maxValue = 0.0;
  cv::minMaxLoc(depth, nullptr, &maxValue);
  const uint16_t top = static_cast<uint16_t>(static_cast<int>(maxValue));
  cv::blur(depth, mAngleBlur, cv::Size(3, 3));
  mAngleMask.create(depth.rows, depth.cols, CV_8UC1);
  mAngleMask.setTo(cv::Scalar(0));
  if (depth.rows < 3 || depth.cols < 3) return;

  // Back-projection of blurred pixel (r, c), y up: (kx[c] z, ky[r] z, z) with
  // the per-column and per-row factors computed once per call.
  mAngleColumnFactor.resize(static_cast<size_t>(depth.cols));
  mAngleRowFactor.resize(static_cast<size_t>(depth.rows));
  for (int c = 0; c < depth.cols; ++c) mAngleColumnFactor[c] = invFx * (static_cast<float>(c) - cx);
  for (int r = 0; r < depth.rows; ++r) mAngleRowFactor[r] = invFy * (cy - static_cast<float>(r));
  const float* kx = mAngleColumnFactor.data();
  const float* ky = mAngleRowFactor.data();
  struct P3 {
    float x, y, z;
  };
  const int gridRows = (depth.rows - 2) / step;  // m = step .. while m < rows - 1
  mBands.run(gridRows, [&](int begin, int end) {
    for (int g = begin; g < end; ++g) {
      const int m = (g + 1) * step;
      const uint16_t* above = mAngleBlur.ptr<uint16_t>(m - 1);
      const uint16_t* row = mAngleBlur.ptr<uint16_t>(m);
      const uint16_t* below = mAngleBlur.ptr<uint16_t>(m + 1);
      uint8_t* mask = mAngleMask.ptr<uint8_t>(m);
      for (int w = step; w < depth.cols - 1; w += step) {
        auto at = [&](const uint16_t* blurredRow, int r, int c) {
          const float z = static_cast<float>(blurredRow[c]);
          return P3{kx[c] * z, ky[r] * z, z};
        };
        const P3 p = at(row, m, w);
        const P3 right = at(row, m, w + 1);
        const P3 left = at(row, m, w - 1);
        const P3 up = at(above, m - 1, w);
        const P3 down = at(below, m + 1, w);
        const P3 h{right.x - left.x, right.y - left.y, right.z - left.z};
        const P3 v{up.x - down.x, up.y - down.y, up.z - down.z};
        const P3 n{h.y * v.z - h.z * v.y, h.z * v.x - h.x * v.z, h.x * v.y - h.y * v.x};
        const float dot = p.x * n.x + p.y * n.y + p.z * n.z;
        const double lenN = std::sqrt(static_cast<double>(n.x) * n.x + static_cast<double>(n.y) * n.y +
                                      static_cast<double>(n.z) * n.z);
        const double lenP = std::sqrt(static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y +
                                      static_cast<double>(p.z) * p.z);
        if (std::fabs(dot) < kGrazingSine * lenN * lenP) mask[w] = 255;
      }
    }
  });
  depth.setTo(cv::Scalar(top), mAngleMask);
}

// Kept in one piece: the one-pass and the banded fill share the row inputs made
// here (this call's bounds, colour source and column factors); apart, each would
// take all of them as arguments.
int ImageFilters::ComputePointCloud(cv::Mat& depth, const cv::Mat& /*unused*/, float fx, float fy, float cx,
                                    float cy, bool angleFilter, int step, double minDepth, double maxDepth) {
  // A step below 1 would never advance; such a call yields no points.
  mPointCloud.clear();
  if (!Is16Bit(depth) || step < 1) return 0;
  const float a = fx == 0.0f ? 1.0f : 1.0f / fx;
  const float b = fy == 0.0f ? 1.0f : 1.0f / fy;
  if (angleFilter) ApplyAngleFilter(depth, a, b, cx, cy, step);
  if (minDepth >= maxDepth) maxDepth = minDepth + 1.0;
  // Step 1 on this very class: the colour map's levels are made here and its
  // colours written in the cloud's own pass, which takes each point's colour
  // from its level (the same bytes and floats as ApplyColorMap and the rows
  // from its picture). A subclass's colour map is called as it is.
  const bool fromLevels = step == 1 && !mPortableKernels && typeid(*this) == typeid(ImageFilters);
  // Where the levels of convertTo are LevelsRowFused's, each row's are made
  // just before its points (a row of at least 64 pixels takes convertTo's
  // vector loop, whose bytes the check compared).
  const bool fuseLevels = fromLevels && depth.cols >= 64 && FusedLevelsAgree();
  const double span = minDepth < maxDepth ? maxDepth - minDepth : 1.0;
  const float levelScale = static_cast<float>(255.0 / span);
  const float levelShift = static_cast<float>(-255.0 * minDepth / span);
  if (fuseLevels) {
    mColorMap8u.create(depth.rows, depth.cols, CV_8UC1);
    mColorMap.create(depth.rows, depth.cols, CV_8UC3);
  }
  const cv::Mat& colours = fuseLevels   ? mColorMap
                           : fromLevels ? ColorMapLevels(depth, minDepth, maxDepth)
                                        : ApplyColorMap(depth, minDepth, maxDepth);

  // minDepth <= d < maxDepth for an integer d, as integer bounds [lo, hi).
  auto ceilBound = [](double v) { return static_cast<int>(std::min(65536.0, std::max(0.0, std::ceil(v)))); };
  const bool comparable = !std::isnan(minDepth) && !std::isnan(maxDepth);
  const int lo = comparable ? ceilBound(minDepth) : 0;
  const int hi = comparable ? std::max(lo, ceilBound(maxDepth)) : 0;

  const int sampledRows = (depth.rows + step - 1) / step;
  const int sampledCols = (depth.cols + step - 1) / step;
  mCloudColumnFactor.resize(static_cast<size_t>(depth.cols));
  for (int x = 0; x < depth.cols; ++x) mCloudColumnFactor[x] = a * (static_cast<float>(x) - cx);
  auto rowInput = [&](int s) {
    const int y = s * step;
    return CloudRowInput{depth.ptr<uint16_t>(y),
                         colours.ptr<uint8_t>(y),
                         mCloudColumnFactor.data(),
                         depth.cols,
                         step,
                         b * (cy - static_cast<float>(y)),
                         lo,
                         hi};
  };
  auto levelsInput = [&](int y) {
    return CloudLevelsRowInput{depth.ptr<uint16_t>(y),
                               mColorMap8u.ptr<uint8_t>(y),
                               mCloudColumnFactor.data(),
                               depth.cols,
                               b * (cy - static_cast<float>(y)),
                               lo,
                               hi,
                               mUnitColour,
                               mRainbow32,
                               mColorMap.ptr<uint8_t>(y),
                               mRainbowPlanes};
  };
  auto kernel = mPortableKernels ? CloudRowPortable : CloudRow;
  // Sampled row s into `out`.
  auto row = [&](int s, float* out) {
    if (fuseLevels)
      LevelsRowFused(depth.ptr<uint16_t>(s), depth.cols, levelScale, levelShift, mColorMap8u.ptr<uint8_t>(s));
    return fromLevels ? CloudRowFromLevels(levelsInput(s), out) : kernel(rowInput(s), out);
  };
  static_assert(sizeof(CloudPoint) == 6 * sizeof(float), "a point is six packed floats");
  // Room for every sampled pixel; the kernels keep the valid ones in order.
  mPointCloud.resize(static_cast<size_t>(sampledRows) * static_cast<size_t>(sampledCols));
  float* cloud = &mPointCloud.data()->x;
  const int parts = std::min(mBands.threads(), sampledRows);
  if (parts <= 1) {
    // One pass: each row's points follow the previous row's.
    float* out = cloud;
    for (int s = 0; s < sampledRows; ++s) out += 6 * row(s, out);
    mPointCloud.resize(static_cast<size_t>(out - cloud) / 6);
    return static_cast<int>(mPointCloud.size());
  }
  // Bands of rows: count, then fill each band from its first point on. A
  // band's last row may overwrite the slot after its points, the next band's
  // first point, so that row goes through the band's own spill buffer.
  mCloudBandStart.assign(static_cast<size_t>(parts) + 1, 0);
  mBands.run(sampledRows, parts, [&](int k, int begin, int end) {
    int n = 0;
    for (int s = begin; s < end; ++s) n += CloudRowCount(rowInput(s));
    mCloudBandStart[k + 1] = n;
  });
  for (int k = 0; k < parts; ++k) mCloudBandStart[k + 1] += mCloudBandStart[k];
  const size_t spillFloats = 6 * static_cast<size_t>(sampledCols);
  mCloudSpill.resize(spillFloats * static_cast<size_t>(parts));
  mBands.run(sampledRows, parts, [&](int k, int begin, int end) {
    float* out = cloud + 6 * static_cast<size_t>(mCloudBandStart[k]);
    for (int s = begin; s + 1 < end; ++s) out += 6 * row(s, out);
    float* spill = mCloudSpill.data() + spillFloats * static_cast<size_t>(k);
    const int n = row(end - 1, spill);
    std::memcpy(out, spill, 6 * sizeof(float) * static_cast<size_t>(n));
  });
  mPointCloud.resize(static_cast<size_t>(mCloudBandStart[parts]));
  return static_cast<int>(mPointCloud.size());
}

// Reads a point of the last ComputePointCloud; an index outside the cloud returns -1 with the
// outputs untouched, and null outputs are skipped.
int ImageFilters::GetPos(int index, float* x, float* y, float* z) {
  if (index < 0 || static_cast<size_t>(index) >= mPointCloud.size()) return -1;
  const CloudPoint& p = mPointCloud[static_cast<size_t>(index)];
  if (x != nullptr) *x = p.x;
  if (y != nullptr) *y = p.y;
  if (z != nullptr) *z = p.z;
  return 0;
}

// Uses the same indices as GetPos, so one index gives the position and colour of the same point.
int ImageFilters::GetColor(int index, float* r, float* g, float* b) {
  if (index < 0 || static_cast<size_t>(index) >= mPointCloud.size()) return -1;
  const CloudPoint& p = mPointCloud[static_cast<size_t>(index)];
  if (r != nullptr) *r = p.r;
  if (g != nullptr) *g = p.g;
  if (b != nullptr) *b = p.b;
  return 0;
}

}  // namespace tarnel
