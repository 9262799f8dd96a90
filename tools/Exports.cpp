// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Writing the frame exports: 16-bit PNGs, the calibration JSON and the metric point cloud.
#include "Exports.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tarnel::tools {

namespace {

// Turns one collected frame into files that other programs read, and a calibration into JSON text.
// writeExports drives the frame part: depth PNG, IR PNG, then point cloud, stopping at the first
// failure with the earlier files left on disk and listed. The PNG writer and the cloud read pixels
// through a 16-bit cv::Mat that borrows the CollectedImage's bytes, so the image must outlive that
// Mat, its rows must be packed, and nothing may write through it because const is cast away.
// calibrationJson only builds a string from the JSON helpers and touches no file.
cv::Mat wrap16(const CollectedImage& im) {
  if (!im.present() || im.bytesPerPixel != 2) return {};
  return cv::Mat(im.height, im.width, CV_16UC1, const_cast<uint8_t*>(im.data.data()));
}

// JSON text of a string: quotes, backslashes and control characters escaped.
std::string jsonText(const std::string& s) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up pass through unchanged; as negative signed chars
  // they would satisfy c < 0x20 and be escaped.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// JSON has no NaN or infinity, so those become null and the document still parses.
std::string jsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  // The shortest of 15 or 17 digits that reads back as the same double.
  char b[40];
  std::snprintf(b, sizeof b, "%.15g", v);
  // 0.1 survives 15 digits and stays 0.1, but 0.1 + 0.2 prints as 0.3, reads back as a different
  // double and is printed again as 0.30000000000000004.
  if (std::strtod(b, nullptr) != v) std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// N is deduced from the array, so a pointer does not compile here and the output length follows
// the field's declaration; {1, 0.5} gives [1, 0.5].
template <size_t N>
std::string jsonArray(const double (&v)[N]) {
  std::string out = "[";
  for (size_t i = 0; i < N; ++i) out += (i ? ", " : "") + jsonNumber(v[i]);
  return out + "]";
}

// A template because the depth and colour intrinsics are separate types; it needs only the nine
// fields named below.
template <typename P>
std::string jsonCamera(int width, int height, const P& p) {
  std::ostringstream o;
  o << "{\"width\": " << width << ", \"height\": " << height << ", \"fx\": " << jsonNumber(p.fx)
    << ", \"fy\": " << jsonNumber(p.fy) << ", \"cx\": " << jsonNumber(p.cx)
    << ", \"cy\": " << jsonNumber(p.cy) << ", \"distortion\": {\"k1\": " << jsonNumber(p.k1)
    << ", \"k2\": " << jsonNumber(p.k2) << ", \"k3\": " << jsonNumber(p.k3)
    << ", \"p1\": " << jsonNumber(p.p1) << ", \"p2\": " << jsonNumber(p.p2) << "}}";
  return o.str();
}

}  // namespace

std::string calibrationJson(const OutputCalibration& c) {
  std::ostringstream o;
  o << "{\n"
    << "  \"units\": {\"intrinsics\": \"pixels\", \"translation\": \"millimetres\", \"depth\": "
       "\"millimetres\"},\n"
    << "  \"serial_number\": " << jsonText(c.serialNumber) << ",\n"
    << "  \"firmware_version\": " << jsonText(c.firmwareVersion) << ",\n"
    << "  \"depth\": " << jsonCamera(c.depthWidth, c.depthHeight, c.depth) << ",\n"
    << "  \"colour\": " << jsonCamera(c.colourWidth, c.colourHeight, c.colour) << ",\n"
    << "  \"depth_on_colour_grid\": " << (c.depthOnColourGrid ? "true" : "false") << ",\n"
    << "  \"depth_to_colour\": {\"rotation\": " << jsonArray(c.extrinsic.rotation)
    << ", \"translation\": " << jsonArray(c.extrinsic.translation)
    << ", \"essential\": " << jsonArray(c.extrinsic.e) << ", \"fundamental\": " << jsonArray(c.extrinsic.f)
    << "}\n"
    << "}\n";
  return o.str();
}

// imwrite picks the format from the extension, so `path` must end in .png. An absent image, or one
// without 2 bytes per pixel, fails before any file is created.
bool write16BitPng(const std::string& path, const CollectedImage& image) {
  const cv::Mat m = wrap16(image);
  if (m.empty()) return false;
  try {
    return cv::imwrite(path, m);
  } catch (const cv::Exception&) {
    return false;
  }
}

// Points are gathered before the file is opened, because the PLY header has to state their number
// ahead of the data.
long writeMetricPointCloud(const std::string& path, const cv::Mat& depth16, const cv::Mat& colourBgr,
                           const Intrinsics& k, int step) {
  // A step of 0 would keep both loops below from advancing.
  if (step < 1) step = 1;
  // Written as !(fx > 0) so that NaN is refused along with zero and negatives. An empty Mat has
  // type CV_8UC1 and is refused here too.
  if (depth16.type() != CV_16UC1 || !(k.fx > 0) || !(k.fy > 0)) return -1;
  // Colour that does not match in size or type is no error: the points keep the grey 200, 200,
  // 200.
  const bool coloured =
      !colourBgr.empty() && colourBgr.size() == depth16.size() && colourBgr.type() == CV_8UC3;
  struct Point {
    float x, y, z;
    uint8_t rgb[3];
  };
  std::vector<Point> points;
  for (int v = 0; v < depth16.rows; v += step) {
    const auto* row = depth16.ptr<uint16_t>(v);
    for (int u = 0; u < depth16.cols; u += step) {
      // Zero means no depth was measured; such a pixel would land on the camera's origin.
      if (row[u] == 0) continue;
      const double z = row[u] / 1000.0;
      // With fx = 500, a pixel 100 columns right of cx at 2000 mm has z = 2.0 and x = 100 * 2.0 /
      // 500 = 0.4 m.
      Point p{static_cast<float>((u - k.cx) * z / k.fx),
              static_cast<float>((v - k.cy) * z / k.fy),
              static_cast<float>(z),
              {200, 200, 200}};
      if (coloured) {
        const cv::Vec3b c = colourBgr.at<cv::Vec3b>(v, u);
        p.rgb[0] = c[2];
        p.rgb[1] = c[1];
        p.rgb[2] = c[0];
      }
      points.push_back(p);
    }
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return -1;
  std::fprintf(
      out,
      "ply\nformat binary_little_endian 1.0\ncomment Tarnel camera point cloud: metres, x right, y down, "
      "z forward (optical axis)\nelement vertex %zu\nproperty float x\nproperty float y\nproperty float z\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n",
      points.size());
  bool ok = true;
  for (const Point& p : points) {
    // Written field by field: the header promises 12 + 3 = 15 bytes a vertex, while a Point in
    // memory is padded to 16. The floats go out in host byte order, which has to be little-endian
    // to match the header.
    const float xyz[3] = {p.x, p.y, p.z};
    ok = ok && std::fwrite(xyz, sizeof xyz, 1, out) == 1 && std::fwrite(p.rgb, sizeof p.rgb, 1, out) == 1;
  }
  // fclose comes first so the file is closed even after a failed write. It also flushes the
  // buffer, so a full disk may show up only here.
  ok = std::fclose(out) == 0 && ok;
  return ok ? static_cast<long>(points.size()) : -1;
}

// `files` must not be null, while `error` may be. A path is appended only once its file is
// complete, so a failed one is not listed.
bool writeExports(const CollectedFrame& frame, const Intrinsics& k, const ExportOptions& options,
                  std::vector<std::string>* files, std::string* error) {
  const std::string base = options.directory + "/" + options.prefix;
  auto fail = [error](const std::string& m) {
    if (error) *error = m;
    return false;
  };
  if (frame.depth.present()) {
    if (!write16BitPng(base + "depth16.png", frame.depth))
      return fail("cannot write " + base + "depth16.png");
    files->push_back(base + "depth16.png");
  }
  if (frame.ir.present()) {
    if (!write16BitPng(base + "ir16.png", frame.ir)) return fail("cannot write " + base + "ir16.png");
    files->push_back(base + "ir16.png");
  }
  if (options.writeCloud && frame.depth.present()) {
    cv::Mat colour;
    if (frame.colour.present() && frame.colour.bytesPerPixel == 3) {
      const cv::Mat rgb(frame.colour.height, frame.colour.width, CV_8UC3,
                        const_cast<uint8_t*>(frame.colour.data.data()));
      // The frame carries RGB, but the cloud writer expects BGR. Colour with another pixel size
      // leaves this Mat empty, and the cloud comes out grey.
      cv::cvtColor(rgb, colour, cv::COLOR_RGB2BGR);
    }
    const std::string path = base + "points.ply";
    if (writeMetricPointCloud(path, wrap16(frame.depth), colour, k, options.cloudStep) < 0) {
      return fail("cannot write " + path);
    }
    files->push_back(path);
  }
  return true;
}

}  // namespace tarnel::tools
