// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Rendering the newest frame for the viewer page, with the tools' own picture functions.
#include "FrameRenderer.h"

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstring>

namespace tarnel::tools {

namespace {

// Turns a collected frame into what the page downloads: four JPEG pictures from render() and a
// packed binary point cloud from cloud(). Both take the 16-bit planes as OpenCV matrices over the
// frame's own memory, so the frame must stay alive while they work. Each keeps its latest result
// under its own mutex, keyed by frame index, so a slow cloud does not hold up the pictures. A
// plane that is missing or not two bytes per pixel becomes an empty matrix, which ends as an empty
// picture or a cloud of zero points.
cv::Mat wrap16(const CollectedImage& im) {
  if (!im.present() || im.bytesPerPixel != 2) return {};
  return cv::Mat(im.height, im.width, CV_16UC1, const_cast<uint8_t*>(im.data.data()));
}

std::vector<uint8_t> jpeg(const cv::Mat& bgr) {
  std::vector<uint8_t> out;
  if (!bgr.empty()) cv::imencode(".jpg", bgr, out, {cv::IMWRITE_JPEG_QUALITY, 90});
  return out;
}

// Least significant byte first on any host: 258 is stored as 2, 1, 0, 0.
void appendLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// The order of kNames must match FramePart, because the position found is cast to the enum:
// "colour" is at 2, which is FramePart::Colour. An unknown name leaves *part untouched.
bool parseFramePart(const std::string& name, FramePart* part) {
  static const char* const kNames[] = {"depth", "ir", "colour", "overlay"};
  for (int i = 0; i < 4; ++i) {
    if (name == kNames[i]) {
      *part = static_cast<FramePart>(i);
      return true;
    }
  }
  return false;
}

std::shared_ptr<const RenderedFrame> FrameRenderer::render(
    const std::shared_ptr<const CollectedFrame>& frame) {
  if (!frame) return nullptr;
  // Held during the whole rendering, so a second request for the same frame waits here and then
  // takes the finished result below.
  std::lock_guard<std::mutex> lock(renderMutex_);
  if (rendered_ && rendered_->index == frame->index) return rendered_;
  auto r = std::make_shared<RenderedFrame>();
  r->index = frame->index;
  const cv::Mat depth16 = wrap16(frame->depth);
  const cv::Mat ir16 = wrap16(frame->ir);
  const cv::Mat colour = colourPicture(frame->colour);
  cv::Mat pictures[4];
  if (!depth16.empty()) {
    depthSpan(depth16, &r->minDepth, &r->maxDepth);
    pictures[0] = depthPicture(depth16, r->minDepth, r->maxDepth);
  }
  if (!ir16.empty()) pictures[1] = irPicture(ir16);
  pictures[2] = colour;
  if (!colour.empty() && !pictures[0].empty()) pictures[3] = overlayPicture(colour, pictures[0], depth16);
  // An empty matrix has 0 columns and rows, so a missing part gets no bytes and a size of 0 x 0.
  for (int i = 0; i < 4; ++i) {
    r->jpeg[i] = jpeg(pictures[i]);
    r->width[i] = pictures[i].cols;
    r->height[i] = pictures[i].rows;
  }
  rendered_ = r;
  return r;
}

std::shared_ptr<const CloudBytes> FrameRenderer::cloud(const std::shared_ptr<const CollectedFrame>& frame,
                                                       const Intrinsics& k) {
  if (!frame) return nullptr;
  std::lock_guard<std::mutex> lock(cloudMutex_);
  if (cloud_ && cloud_->index == frame->index) return cloud_;
  auto out = std::make_shared<CloudBytes>();
  out->index = frame->index;
  const cv::Mat depth = wrap16(frame->depth);
  // Still a valid answer: four zero bytes say n = 0, and it is kept like any other cloud.
  if (depth.empty() || k.fx <= 0 || k.fy <= 0) {
    appendLe32(&out->bytes, 0);
    cloud_ = out;
    return out;
  }
  double minDepth = 0, maxDepth = 0;
  depthSpan(depth, &minDepth, &maxDepth);
  maxDepth += 1;  // the cloud's span is half open: the far end is in
  // The square root is there because the step thins both rows and columns. For 640 x 480, 307200 /
  // 60000 is 5.12, its root about 2.26, so the step is 3 and about 34,000 pixels remain.
  const int step = std::max(
      1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(depth.total()) / kMaxCloudPoints))));
  std::vector<uint8_t> colours;
  uint32_t count = 0;
  int given = 0;
  forEachCloudPoint(
      depth, colourPicture(frame->colour), k, step, minDepth, maxDepth,
      [&](int n) {
        count = n > 0 ? static_cast<uint32_t>(n) : 0;
        out->bytes.reserve(4 + count * 15);
        appendLe32(&out->bytes, count);
        out->bytes.resize(4 + static_cast<size_t>(count) * 12);
        colours.reserve(static_cast<size_t>(count) * 3);
        return true;
      },
      [&](int index, const float xyz[3], const uint8_t rgb[3]) {
        float p[3] = {xyz[0], xyz[1], xyz[2]};
        for (float& v : p) v /= 1000.0f;  // millimetres to metres
        std::memcpy(out->bytes.data() + 4 + static_cast<size_t>(index) * 12, p, sizeof p);
        colours.insert(colours.end(), rgb, rgb + 3);
      },
      &given);
  const uint32_t index = static_cast<uint32_t>(given);
  out->points = index;
  if (index != count) {  // the walk and the cloud disagree: send what both have
    out->bytes.resize(4 + static_cast<size_t>(index) * 12);
    for (int i = 0; i < 4; ++i) out->bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(index >> (8 * i));
  }
  // Appended only after the count is settled, so that the colours start at byte 4 + 12 n.
  out->bytes.insert(out->bytes.end(), colours.begin(), colours.end());
  cloud_ = out;
  return out;
}

std::vector<uint8_t> FrameRenderer::depthScalePng() {
  cv::Mat ramp(1, 256, CV_16UC1);
  for (int x = 0; x < 256; ++x) ramp.at<uint16_t>(0, x) = static_cast<uint16_t>(x + 1);
  const cv::Mat bar = depthPicture(ramp, 1, 256);
  std::vector<uint8_t> out;
  cv::imencode(".png", bar, out);
  return out;
}

}  // namespace tarnel::tools
