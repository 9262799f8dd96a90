// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The colour stage on one fuzzed block, shared by the MJPEG and H.264 targets.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "colour/ColourProcessor.h"
#include "colour/RgbDecode.h"
#include "frames/FrameAlloc.h"
#include "preview/ColourStage.h"

namespace tarnel::fuzz {

// Byte 0: colour type ('1' + low two bits: '1'..'4', the last one invalid),
// resolution index (bits 2..3), correction (bit 4), mid-change flags (bits
// 5, 6). The rest is the compressed block. For MJPEG the JPEG start marker
// goes in front so that every input takes the JPEG path.
inline int fuzzColourStage(const uint8_t* data, size_t size, bool h264) {
  UVCPreview& e = fuzz::pipelineEngine();
  fuzz::ByteReader in(data, size);
  const uint8_t control = in.byte();
  static const int kWidth[4] = {1920, 1280, 640, 0}, kHeight[4] = {1080, 720, 360, 0};
  const int type = control & 3;

  std::vector<uint8_t> block;
  if (!h264) block = {0xFF, 0xD8};
  block.insert(block.end(), in.rest(), in.rest() + in.restSize());
  uvc_frame* raw = newFrameRecord();
  raw->data = block.empty() ? nullptr : std::malloc(block.size());
  if (raw->data != nullptr) std::memcpy(raw->data, block.data(), block.size());
  raw->data_bytes = block.size();
  raw->width = static_cast<uint32_t>(kWidth[type]);
  raw->height = static_cast<uint32_t>(kHeight[type]);

  ColourStageSettings s;
  s.rgbResolution = (control >> 2) & 3;
  s.correctionEnabled = (control & 0x10) != 0;
  s.isSettingResolution = (control & 0x20) != 0;
  s.isSettingWorkMode = (control & 0x40) != 0;
  s.outputWidth = e.stream().rgbOutWidth.load();
  s.outputHeight = e.stream().rgbOutHeight.load();
  // A fresh H.264 decoder per input: the parser keeps state between blocks,
  // and an input must always do the same.
  static ColourProcessor processor;  // one per target process
  std::unique_ptr<RgbDecode> decoder(h264 ? new RgbDecode() : nullptr);
  int32_t codecSeen = -1;
  uvc_frame* out =
      processor.do_rgb_process(raw, decoder.get(), e.colourStage().workFrameFor(raw, s), s, &codecSeen);
  freeFrame(out);
  // And the engine's own stage, with whatever it is wired to.
  e.settings().recordRgbResolution(s.rgbResolution);
  e.do_rgb_process(raw);
  freeFrame(raw);
  fuzz::drainPipeline(e);
  e.settings().recordRgbResolution(2);
  return 0;
}

}  // namespace tarnel::fuzz
