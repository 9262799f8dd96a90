// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Rendering a delivered frame into PNG pictures and a PLY point cloud.
#include "Pictures.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "filters/ImageFiltersApi.h"

namespace tarnel::tools {

namespace {

// Turns one collected frame into BGR pictures, a labelled sheet and a coloured PLY cloud.
// writePictures drives the rest: it copies depth and IR into 16-bit matrices, converts colour,
// then takes one depth span from percentiles and uses it for the colour map, the sheet label and
// the cloud limits. An empty matrix stands for a part the frame lacks, and the saving and panel
// steps skip it. The cloud is computed by the filter interface, then walked pixel by pixel to pair
// each point with its colour.
cv::Mat wrap16(const CollectedImage& im) {
  if (!im.present() || im.bytesPerPixel != 2) return {};
  return cv::Mat(im.height, im.width, CV_16UC1, const_cast<uint8_t*>(im.data.data())).clone();
}

// Value at `fraction` of the sorted non-zero pixels; 0 when there are none.
double percentile(const cv::Mat& m16, double fraction) {
  std::vector<uint16_t> v;
  v.reserve(m16.total());
  for (int y = 0; y < m16.rows; ++y) {
    const auto* row = m16.ptr<uint16_t>(y);
    for (int x = 0; x < m16.cols; ++x) {
      if (row[x] != 0) v.push_back(row[x]);
    }
  }
  if (v.empty()) return 0.0;
  // The index is clamped because a fraction of 1.0 would land one past the end. With 200 non-zero
  // pixels, 0.99 gives index 198 and 0.01 gives index 2.
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(fraction * static_cast<double>(v.size())));
  // Puts just the k-th value in its sorted place, which is cheaper than sorting the whole image.
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// The caller owns the filter object, so it goes away at the end of the calling function.
std::unique_ptr<ImageFiltersApi> filters() { return std::unique_ptr<ImageFiltersApi>(GetImageFilters()); }

}  // namespace

void depthSpan(const cv::Mat& depth16, double* minDepth, double* maxDepth) {
  double lo = percentile(depth16, 0.01);
  double hi = percentile(depth16, 0.99);
  // Keeps the span from being empty. An image whose non-zero pixels are all 800 gives 0 to 800;
  // one without any gives 0 to 1.
  if (hi <= lo) {
    lo = 0;
    hi = std::max(1.0, hi);
  }
  *minDepth = lo;
  *maxDepth = hi;
}

cv::Mat depthPicture(const cv::Mat& depth16, double minDepth, double maxDepth) {
  auto f = filters();
  // The clone gives the picture its own pixels, independent of the filter object that is destroyed
  // on return.
  cv::Mat out = f->ApplyColorMap(depth16, minDepth, maxDepth).clone();
  out.setTo(cv::Scalar(0, 0, 0), depth16 == 0);
  return out;
}

cv::Mat irPicture(const cv::Mat& ir16) {
  // At least 1, so an all-zero image does not divide by zero below.
  const double top = std::max(1.0, percentile(ir16, 0.995));
  // Square-root tone curve: the dim wall stays readable beside bright surfaces.
  cv::Mat unit;
  ir16.convertTo(unit, CV_32F, 1.0 / top);
  // Pixels brighter than the percentile are cut to 1 before the root. With top 1000, a pixel of 40
  // becomes 0.04, then 0.2, then grey 51, where a linear scale would give 10.
  cv::min(unit, 1.0, unit);
  cv::sqrt(unit, unit);
  cv::Mat grey;
  unit.convertTo(grey, CV_8U, 255.0);
  cv::Mat bgr;
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  return bgr;
}

cv::Mat colourPicture(const CollectedImage& colour) {
  if (!colour.present() || colour.bytesPerPixel != 3) return {};
  // A view of the frame's own bytes, without a copy; the conversion only reads it and writes into
  // a new matrix.
  cv::Mat rgb(colour.height, colour.width, CV_8UC3, const_cast<uint8_t*>(colour.data.data()));
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

cv::Mat overlayPicture(const cv::Mat& colourBgr, const cv::Mat& depthBgr, const cv::Mat& depth16) {
  cv::Mat d = depthBgr, valid = depth16 != 0;
  if (d.size() != colourBgr.size()) {
    // Nearest for both, so the mask stays 0 or 255, picture and mask stay aligned, and no colour
    // is mixed with the black of missing depth.
    cv::resize(depthBgr, d, colourBgr.size(), 0, 0, cv::INTER_NEAREST);
    cv::resize(valid, valid, colourBgr.size(), 0, 0, cv::INTER_NEAREST);
  }
  cv::Mat blend;
  cv::addWeighted(colourBgr, 0.5, d, 0.5, 0.0, blend);
  cv::Mat out = colourBgr.clone();
  // Pixels without depth keep their full colour instead of being darkened by half through blending
  // with black.
  blend.copyTo(out, valid);
  return out;
}

cv::Mat contactSheet(const std::vector<cv::Mat>& pictures, const std::vector<std::string>& labels) {
  const int cellW = 480, cellH = 640, label = 28;
  // As many cells as pictures (two a row, at most four): no empty panels.
  const int n = static_cast<int>(std::min<size_t>(std::max<size_t>(pictures.size(), 1), 4));
  // Three pictures make two columns and two rows, a sheet of 960 x 1336; one picture makes 480 x
  // 668.
  const int columns = std::min(n, 2), rows = (n + 1) / 2;
  cv::Mat sheet(rows * (cellH + label), columns * cellW, CV_8UC3, cv::Scalar(32, 32, 32));
  for (size_t i = 0; i < pictures.size() && i < 4; ++i) {
    const cv::Mat& p = pictures[i];
    const int x0 = static_cast<int>(i % 2) * cellW, y0 = static_cast<int>(i / 2) * (cellH + label);
    if (!p.empty()) {
      // The smaller ratio fits the whole picture without distortion: 640 x 480 gets 0.75 and
      // becomes 480 x 360, centred with 140 rows free above and below.
      const double s = std::min(static_cast<double>(cellW) / p.cols, static_cast<double>(cellH) / p.rows);
      cv::Mat scaled;
      cv::resize(
          p, scaled,
          cv::Size(std::max(1, static_cast<int>(p.cols * s)), std::max(1, static_cast<int>(p.rows * s))), 0,
          0, cv::INTER_AREA);
      const int ox = x0 + (cellW - scaled.cols) / 2, oy = y0 + label + (cellH - scaled.rows) / 2;
      // The rectangle is a view into the sheet, so the copy lands in the sheet itself.
      scaled.copyTo(sheet(cv::Rect(ox, oy, scaled.cols, scaled.rows)));
    }
    if (i < labels.size()) {
      cv::putText(sheet, labels[i], cv::Point(x0 + 8, y0 + 21), cv::FONT_HERSHEY_SIMPLEX, 0.65,
                  cv::Scalar(235, 235, 235), 1, cv::LINE_AA);
    }
  }
  return sheet;
}

int forEachCloudPoint(const cv::Mat& depth16, const cv::Mat& colourBgr, const Intrinsics& k, int step,
                      double minDepth, double maxDepth, const CloudBegin& begin, const CloudPoint& point,
                      int* given) {
  // The filter and the walk below share this private copy, so the caller's image stays untouched.
  cv::Mat depth = depth16.clone();
  cv::Mat colour = colourBgr;
  if (!colour.empty() && colour.size() != depth.size())
    cv::resize(colourBgr, colour, depth.size(), 0, 0, cv::INTER_NEAREST);
  // Must live until the walk ends, since GetPos reads the computed points back by index.
  auto f = filters();
  const int n = f->ComputePointCloud(depth, cv::Mat(), static_cast<float>(k.fx), static_cast<float>(k.fy),
                                     static_cast<float>(k.cx), static_cast<float>(k.cy), false, step,
                                     minDepth, maxDepth);
  *given = 0;
  // When `begin` declines, `point` is never called and *given stays 0.
  if (!begin(n)) return n;
  // The cloud lists the pixels of the step grid within the span in row-major
  // order: walk the same grid to find each point's pixel for its colour.
  int index = 0;
  // `step` must be at least 1 or the loops do not advance; writePointCloud ensures that for its
  // own calls. The bound on index keeps GetPos within the n computed points.
  for (int y = 0; y < depth.rows && index < n; y += step) {
    const auto* row = depth.ptr<uint16_t>(y);
    for (int x = 0; x < depth.cols && index < n; x += step) {
      const double d = row[x];
      // Has to select the same pixels as the filter: index moves on only for accepted ones, so a
      // single difference would shift the colours of all later points.
      if (!(minDepth <= d && d < maxDepth)) continue;
      float p[3];
      f->GetPos(index, &p[0], &p[1], &p[2]);
      uint8_t rgb[3] = {200, 200, 200};
      if (!colour.empty()) {
        const cv::Vec3b c = colour.at<cv::Vec3b>(y, x);
        // OpenCV keeps blue first; `point` expects red first.
        rgb[0] = c[2];
        rgb[1] = c[1];
        rgb[2] = c[0];
      }
      point(index, p, rgb);
      ++index;
    }
  }
  *given = index;
  return n;
}

long writePointCloud(const std::string& path, const cv::Mat& depth16, const cv::Mat& colourBgr,
                     const Intrinsics& k, int step, double minDepth, double maxDepth) {
  if (step < 1) step = 1;
  // An empty or reversed span is widened to one unit: 500 to 400 becomes 500 to 501.
  if (minDepth >= maxDepth) maxDepth = minDepth + 1;
  std::FILE* out = nullptr;
  bool ok = true;
  int given = 0;
  const int n = forEachCloudPoint(
      depth16, colourBgr, k, step, minDepth, maxDepth,
      [&](int count) {
        // Opened only now because the PLY header states the vertex count ahead of the data. A null
        // `out` afterwards means the file could not be opened.
        out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) return false;
        std::fprintf(
            out,
            "ply\nformat binary_little_endian 1.0\ncomment Tarnel camera point cloud, millimetres, x right, "
            "y "
            "up, z towards the viewer\nelement vertex %d\nproperty float x\nproperty float y\nproperty float "
            "z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n",
            count);
        return true;
      },
      [&](int, const float xyz[3], const uint8_t rgb[3]) {
        // 15 bytes a point, three floats and three colour bytes without padding, as the header
        // declares. After one failed write the rest are skipped.
        ok = ok && std::fwrite(xyz, 3 * sizeof(float), 1, out) == 1 && std::fwrite(rgb, 3, 1, out) == 1;
      },
      &given);
  if (out == nullptr) return -1;
  // fclose comes first so that it runs even after a failed write; it can also report a late error
  // from flushing. Fewer points than the header promised count as failure too.
  ok = std::fclose(out) == 0 && ok && given == n;
  return ok ? n : -1;
}

bool writePictures(const CollectedFrame& frame, const Intrinsics& k, const PictureOptions& options,
                   PictureResult* result, std::string* error) {
  auto fail = [error](const std::string& m) {
    if (error) *error = m;
    return false;
  };
  const cv::Mat depth16 = wrap16(frame.depth);
  const cv::Mat ir16 = wrap16(frame.ir);
  const cv::Mat colour = colourPicture(frame.colour);
  // One or two missing parts are fine; only a frame with none of the three is refused.
  if (depth16.empty() && ir16.empty() && colour.empty()) return fail("the frame carries no image");
  const std::string base = options.directory + "/" + options.prefix;
  auto save = [&](const std::string& name, const cv::Mat& m) {
    // A missing part counts as saved, so it does not stop the others.
    if (m.empty()) return true;
    const std::string path = base + name;
    if (!cv::imwrite(path, m)) return false;
    // Listed only once written, so the list holds true after an early failure.
    result->files.push_back(path);
    return true;
  };

  cv::Mat depthBgr, irBgr, overlay;
  if (!depth16.empty()) {
    depthSpan(depth16, &result->minDepth, &result->maxDepth);
    depthBgr = depthPicture(depth16, result->minDepth, result->maxDepth);
  }
  if (!ir16.empty()) irBgr = irPicture(ir16);
  if (!colour.empty() && !depthBgr.empty()) overlay = overlayPicture(colour, depthBgr, depth16);
  if (!save("depth.png", depthBgr) || !save("ir.png", irBgr) || !save("colour.png", colour) ||
      !save("overlay.png", overlay)) {
    return fail("cannot write the pictures under " + options.directory);
  }
  // Only what the frame carries: a colour-only frame gives a sheet of its colour picture.
  std::vector<cv::Mat> panels;
  std::vector<std::string> labels;
  // Picture and label are added together, which keeps their indexes matched for contactSheet.
  auto panel = [&](const cv::Mat& m, const std::string& label) {
    if (m.empty()) return;
    panels.push_back(m);
    labels.push_back(label);
  };
  panel(depthBgr, "depth (" + std::to_string(static_cast<int>(result->minDepth)) + "-" +
                      std::to_string(static_cast<int>(result->maxDepth)) + " mm)");
  panel(irBgr, "IR");
  panel(colour, "colour");
  panel(overlay, "depth over colour");
  const cv::Mat sheet = contactSheet(panels, labels);
  if (!save("sheet.png", sheet)) return fail("cannot write the contact sheet under " + options.directory);
  if (options.writeCloud && !depth16.empty()) {
    const std::string path = base + "cloud.ply";
    // The cloud leaves out its upper limit, so 1 is added: with a span up to 3987, pixels of
    // exactly 3987 still get in.
    const long n =
        writePointCloud(path, depth16, colour, k, options.cloudStep, result->minDepth, result->maxDepth + 1);
    if (n < 0) return fail("cannot write " + path);
    result->cloudPoints = static_cast<size_t>(n);
    result->files.push_back(path);
  }
  return true;
}

}  // namespace tarnel::tools
