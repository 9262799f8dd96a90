// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The camera stream's wire format and picture sizes, shared by the engine, the commands and the stages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::wire {

// ---- Composite frame ----
// Blocks of type byte + u32 length (little-endian, unaligned) + payload:
//   ['C' T tof[T]] '$' I imu[I]  colourType('1'|'2'|'3') R colour[R]  status[25]
constexpr uint8_t kTofBlockType = 'C';
constexpr uint8_t kImuBlockType = '$';
constexpr size_t kBlockHeaderBytes = 5;  // type byte and u32 payload length

// The ToF payload: 640 x 480 pixels of packed 12-bit depth and IR (3 bytes a pixel).
constexpr uint32_t kMaxTofBytes = 921600;
// The colour payload: the compressed picture, then 4 bytes that are not part of it.
constexpr uint32_t kMaxColourBytes = 3110400;
constexpr uint32_t kColourTrailerBytes = 4;
// The largest composite frame the camera sends (also the V4L2 staging buffer).
constexpr size_t kMaxCompositeBytes = 4032000;

// Device status record: ',' u16 payload length (22) payload[22]. Payload
// offset 8 holds the u16 pulse count, offset 21 the work mode; nothing else of
// it is read.
constexpr uint8_t kStatusRecordType = ',';
constexpr size_t kStatusHeaderBytes = 3;
constexpr size_t kStatusPayloadBytes = 22;
constexpr size_t kStatusRecordBytes = kStatusHeaderBytes + kStatusPayloadBytes;  // 25
constexpr size_t kStatusPulseCountOffset = 8;
constexpr size_t kStatusWorkModeOffset = 21;

// ---- Picture sizes ----
struct PictureSize {
  uint16_t width;
  uint16_t height;
};

// Orientations 1 and 3 are portrait: width and height swap.
constexpr bool isPortrait(int orientation) { return orientation == 1 || orientation == 3; }
constexpr PictureSize oriented(PictureSize landscape, bool portrait) {
  return portrait ? PictureSize{landscape.height, landscape.width} : landscape;
}

// The negotiated video stream: nominally 1920 x 1080 frames, each a composite frame.
constexpr PictureSize kStreamSize{1920, 1080};

// Colour resolution index (rgbResolution) -> the picture size the sensor is set
// to (colour format command, and the size of the pictures it then sends), and
// the colour output size the colour stage delivers (landscape). Resolution 2 is
// cut to its middle 4:3 part and scaled to 640 x 480.
struct ColourResolution {
  PictureSize sensor;
  PictureSize output;
};
constexpr int kColourResolutionCount = 4;
constexpr ColourResolution kColourResolutions[kColourResolutionCount] = {
    {{1920, 1080}, {1920, 1080}},  // 0
    {{1280, 720}, {1280, 720}},    // 1
    {{640, 360}, {640, 480}},      // 2
    {{640, 360}, {640, 360}},      // 3
};
constexpr bool isColourResolution(int resolution) {
  return resolution >= 0 && resolution < kColourResolutionCount;
}
// Sizes of a resolution; any unknown index is set up as resolution 0.
constexpr ColourResolution colourResolution(int resolution) {
  return isColourResolution(resolution) ? kColourResolutions[resolution] : kColourResolutions[0];
}

// The colour block's type byte announces the sensor size of resolution 0, 1 or
// 2: '1' 1920 x 1080, '2' 1280 x 720, '3' 640 x 360. -1 for any other byte.
constexpr int colourTypeResolution(uint8_t type) { return type >= '1' && type <= '3' ? type - '1' : -1; }

// The 640 x 360 picture of resolution 2 is cut to its middle 4:3 part, which
// is scaled to the output size.
constexpr int kColourCutResolution = 2;
constexpr PictureSize kColourWideSize = kColourResolutions[kColourCutResolution].sensor;
constexpr PictureSize kColourScaledSize = kColourResolutions[kColourCutResolution].output;
constexpr int kColourCutWidth = kColourWideSize.height * 4 / 3;             // 480
constexpr int kColourCutX = (kColourWideSize.width - kColourCutWidth) / 2;  // 80

// Depth/IR output size of a data type (landscape): 640 x 480, or 640 x 360 for
// the short data types.
constexpr PictureSize kDepthIrSize{640, 480};
constexpr PictureSize kDepthIrShortSize{640, 360};

// ---- Work modes ----
constexpr int kStandbyWorkMode = 3;
// The colour resolution a work mode sets: mode 1 (depth, IR and colour) 2,
// mode 2 (colour only) 0; -1 when the mode leaves it as it is.
constexpr int workModeColourResolution(int mode) { return mode == 1 ? 2 : (mode == 2 ? 0 : -1); }

// The registration works with the colour picture scaled to this many pixels
// on its longer side.
constexpr int kRegistrationLongSide = 640;

}  // namespace tarnel::wire
