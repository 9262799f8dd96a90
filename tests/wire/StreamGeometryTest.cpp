// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the stream geometry table and of the stages that read their sizes from it.
#include <gtest/gtest.h>

#include <vector>

#include "colour/RgbDecode.h"
#include "preview/UVCPreview.h"
#include "wire/StreamGeometry.h"

namespace tarnel {
namespace {

using wire::PictureSize;

// The size the demultiplexer stamps on the colour frame of a complete
// composite frame whose colour block has type byte `type`.
PictureSize demuxedColourSize(uint8_t type) {
  std::vector<uint8_t> b;
  auto block = [&b](uint8_t t, uint32_t n) {
    b.push_back(t);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
    b.insert(b.end(), n, 0);
  };
  block(wire::kImuBlockType, 8);
  block(type, 16);
  b.push_back(wire::kStatusRecordType);
  b.push_back(static_cast<uint8_t>(wire::kStatusPayloadBytes));
  b.push_back(0);
  b.insert(b.end(), wire::kStatusPayloadBytes, 0);
  UVCPreview engine(nullptr, 0, kCameraProductId, -1);
  engine.setRunning(true);
  uvc_frame f{};
  f.data = b.data();
  f.actual_bytes = b.size();
  UVCPreview::uvc_preview_frame_callback(&f, &engine);
  engine.setRunning(false);
  if (engine.pipeline().rgbFrames.size() != 1) return {0, 0};
  std::lock_guard<std::mutex> lock(engine.pipeline().rgbFrames.mutex());
  const uvc_frame* rgb = engine.pipeline().rgbFrames.array().at(0);
  return {static_cast<uint16_t>(rgb->width), static_cast<uint16_t>(rgb->height)};
}

// Type byte, resolution index and sizes as the camera defines them; the
// demultiplexer and the H.264 decoder must agree with the table.
TEST(StreamGeometryTest, TypeBytesAndResolutionsGiveTheCamerasSizes) {
  struct Row {
    int resolution;
    uint8_t type;  // 0: no type byte announces this resolution
    PictureSize sensor, output;
  };
  for (const Row& r : {Row{0, '1', {1920, 1080}, {1920, 1080}}, Row{1, '2', {1280, 720}, {1280, 720}},
                       Row{2, '3', {640, 360}, {640, 480}}, Row{3, 0, {640, 360}, {640, 360}}}) {
    SCOPED_TRACE(r.resolution);
    const wire::ColourResolution sizes = wire::colourResolution(r.resolution);
    EXPECT_EQ(sizes.sensor.width, r.sensor.width);
    EXPECT_EQ(sizes.sensor.height, r.sensor.height);
    EXPECT_EQ(sizes.output.width, r.output.width);
    EXPECT_EQ(sizes.output.height, r.output.height);
    EXPECT_EQ(RgbDecode::expectedHeight(r.resolution), r.sensor.height);
    if (r.type != 0) {
      EXPECT_EQ(wire::colourTypeResolution(r.type), r.resolution);
      const PictureSize demuxed = demuxedColourSize(r.type);
      EXPECT_EQ(demuxed.width, r.sensor.width);
      EXPECT_EQ(demuxed.height, r.sensor.height);
    }
  }
  for (const uint8_t type : {uint8_t{'0'}, uint8_t{'4'}, uint8_t{','}}) {
    EXPECT_EQ(wire::colourTypeResolution(type), -1) << type;
    EXPECT_EQ(demuxedColourSize(type).width, 0) << type;
  }
  // An unknown index is set up as resolution 0 but gives the decoder no height.
  for (const int unknown : {-1, 4, 7}) {
    EXPECT_EQ(wire::colourResolution(unknown).sensor.width, 1920) << unknown;
    EXPECT_EQ(wire::colourResolution(unknown).output.height, 1080) << unknown;
    EXPECT_EQ(RgbDecode::expectedHeight(unknown), -1) << unknown;
  }
}

TEST(StreamGeometryTest, CutWorkModesAndOrientation) {
  // The middle 4:3 part of the 640 x 360 picture: columns 80 to 559.
  EXPECT_EQ(wire::kColourCutX, 80);
  EXPECT_EQ(wire::kColourCutWidth, 480);
  EXPECT_EQ(wire::kColourCutX * 2 + wire::kColourCutWidth, wire::kColourWideSize.width);

  EXPECT_EQ(wire::workModeColourResolution(1), 2);
  EXPECT_EQ(wire::workModeColourResolution(2), 0);
  for (const int mode : {0, wire::kStandbyWorkMode, 4, -1})
    EXPECT_EQ(wire::workModeColourResolution(mode), -1);

  for (int orientation = -1; orientation <= 4; ++orientation) {
    const bool portrait = orientation == 1 || orientation == 3;
    EXPECT_EQ(wire::isPortrait(orientation), portrait) << orientation;
    const PictureSize turned = wire::oriented(wire::kDepthIrShortSize, wire::isPortrait(orientation));
    EXPECT_EQ(turned.width, portrait ? 360 : 640) << orientation;
    EXPECT_EQ(turned.height, portrait ? 640 : 360) << orientation;
  }
}

}  // namespace
}  // namespace tarnel
