// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A recording of the camera: what stream preparation read from it and its raw composite frames
// (docs/RECORDING.md).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "model/DeviceRecords.h"

namespace tarnel::virt {

// Engine settings in force while the frames were received; playback applies
// them so the pipeline treats the frames as it did live.
struct RecordingSettings {
  uint8_t workMode = 1;
  uint8_t depthRange = 0;
  uint8_t rgbResolution = 2;  // 0 1920x1080, 1 1280x720, 2 640x360
  uint8_t imageMirror = 0;
  uint8_t mapDepthToRgb = 0;
  uint8_t mapRgbToDepth = 1;
  uint8_t mapRgbToIr = 1;
  uint8_t usbMode = 0;  // 0: received over V4L2, 1: over libusb/libuvc
  uint16_t previewWidth = 1920;
  uint16_t previewHeight = 1080;
};

struct RecordingHeader {
  static constexpr uint32_t kVersion = 1;
  uint32_t version = kVersion;
  DeviceInfo info;                               // the five identification strings
  std::array<MeasuringRangeRecord, 3> ranges{};  // range groups 0, 1, 2
  PulseCountTable pulseCounts{};
  Calibration calibration;  // as the 15 calibration pages carry it
  RecordingSettings settings;
};

struct RecordedFrame {
  uint64_t timeUs = 0;  // arrival, microseconds after the first frame of the recording
  std::vector<uint8_t> bytes;
};

// Which frames of a recording to read: from..to (inclusive), every n-th from `from`.
struct FrameSelection {
  uint64_t from = 0;
  uint64_t to = UINT64_MAX;
  uint64_t every = 1;
  bool includes(uint64_t i) const {
    return i >= from && i <= to && (i - from) % (every == 0 ? 1 : every) == 0;
  }
};

struct Recording {
  RecordingHeader header;
  std::vector<RecordedFrame> frames;

  // Whole file into memory. False with a message on a file that is not a
  // recording, of an unknown version, or cut short (the frames before a cut
  // frame are kept; *error says where it stopped).
  static bool load(const std::string& path, Recording* out, std::string* error);
  // Parses the header block (without the leading magic and version) of `bytes`.
  static bool parseHeader(const std::vector<uint8_t>& bytes, RecordingHeader* out, std::string* error);
  static std::vector<uint8_t> serialiseHeader(const RecordingHeader& header);

  // Only the selected frames into memory; `numbers` gets each one's number
  // in the recording, `total` the recording's frame count. With a valid
  // index beside the file (indexPath) it seeks straight to them; without,
  // it steps over the others' bodies. False as load() is (the selected
  // frames before a cut are kept); *usedIndex tells which way it went.
  static bool loadSelected(const std::string& path, const FrameSelection& selection, Recording* out,
                           std::vector<uint64_t>* numbers, uint64_t* total, bool* usedIndex,
                           std::string* error);
  // The optional index of a recording: "<path>.index" (docs/RECORDING.md).
  static std::string indexPath(const std::string& path) { return path + ".index"; }
};

// Writes a recording while frames arrive; append is thread-safe and cheap
// (buffered stdio). The file is complete after close().
class RecordingWriter {
 public:
  RecordingWriter() = default;
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  bool open(const std::string& path, const RecordingHeader& header, std::string* error);
  // close() also writes the index beside the recording (call before open).
  void setWriteIndex(bool on) { writeIndex_ = on; }
  bool append(const uint8_t* data, size_t bytes, uint64_t timeUs);
  bool close();
  uint64_t frames() const;
  uint64_t bytesWritten() const;

 private:
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::string path_;
  bool writeIndex_ = false;
  std::vector<std::pair<uint64_t, uint64_t>> index_;  // offset of each frame's prefix, its time
  bool failed_ = false;
  uint64_t frames_ = 0;
  uint64_t bytes_ = 0;
};

// Index file magic: "TNLIDX" and two zero bytes; version 1.
constexpr std::array<uint8_t, 8> kRecordingIndexMagic = {'T', 'N', 'L', 'I', 'D', 'X', 0, 0};
constexpr uint32_t kRecordingIndexVersion = 1;

// File magic: "TNLREC" and two zero bytes.
constexpr std::array<uint8_t, 8> kRecordingMagic = {'T', 'N', 'L', 'R', 'E', 'C', 0, 0};
// Largest composite frame a recording may hold (the engine's staging buffer).
constexpr uint32_t kRecordingMaxFrameBytes = 4032000;

}  // namespace tarnel::virt
