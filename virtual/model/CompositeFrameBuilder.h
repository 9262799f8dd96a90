// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Crafts composite frames block by block (with honest or deliberately wrong lengths) and reads
// them back, for tests of the demultiplexer and of the device model itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnel::virt {

// Wire layout: blocks of type byte, LE32 payload length, payload; the device status record is
// ',', LE16 length 22, 22 payload bytes (pulse count LE16 at payload offset 8, work mode at 21).
constexpr uint8_t kTofBlockType = 'C';
constexpr uint8_t kImuBlockType = '$';
constexpr uint8_t kStatusType = ',';
constexpr size_t kStatusPayloadBytes = 22;
constexpr size_t kStatusRecordBytes = 25;
constexpr size_t kColourTrailerBytes = 4;

using StatusPayload = std::array<uint8_t, kStatusPayloadBytes>;

// Colour block type byte for a picture size: '1' 1920x1080, '2' 1280x720, '3' 640x360, 0 other.
uint8_t ColourTypeFor(int width, int height);

class CompositeFrameBuilder {
 public:
  // A block whose length field is the payload size.
  CompositeFrameBuilder& block(uint8_t type, const std::vector<uint8_t>& payload);
  // A block whose length field says `declaredLength`, whatever the payload holds.
  CompositeFrameBuilder& blockWithLength(uint8_t type, uint32_t declaredLength,
                                         const std::vector<uint8_t>& payload);
  CompositeFrameBuilder& tof(const std::vector<uint8_t>& payload) { return block(kTofBlockType, payload); }
  CompositeFrameBuilder& imu(const std::vector<uint8_t>& payload) { return block(kImuBlockType, payload); }
  // Colour block: payload = picture + the 4 trailer bytes.
  CompositeFrameBuilder& colour(uint8_t type, const std::vector<uint8_t>& picture,
                                std::array<uint8_t, kColourTrailerBytes> trailer = {0, 0, 0, 0});
  // Device status record; type and length field may be set wrong on purpose.
  CompositeFrameBuilder& status(const StatusPayload& payload, uint16_t declaredLength = kStatusPayloadBytes,
                                uint8_t type = kStatusType);
  CompositeFrameBuilder& raw(const std::vector<uint8_t>& bytes);
  // Cuts the frame built so far to n bytes.
  CompositeFrameBuilder& truncate(size_t n);

  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t> build() const { return bytes_; }

  static StatusPayload MakeStatusPayload(uint16_t pulseCount, uint8_t workMode);
  static std::vector<uint8_t> StatusRecord(const StatusPayload& payload);

 private:
  std::vector<uint8_t> bytes_;
};

// A composite frame read back by the layout rules, without the host's policy checks.
struct ParsedBlock {
  uint8_t type = 0;
  size_t offset = 0;    // of the type byte
  uint32_t length = 0;  // declared payload length
  size_t payload = 0;   // offset of the payload
};
struct ParsedCompositeFrame {
  bool ok = false;       // every block and the status record lie inside the frame
  bool standby = false;  // a bare 25-byte status record
  std::optional<ParsedBlock> tof, imu, colour;
  size_t statusOffset = 0;
  StatusPayload status{};
  uint16_t pulseCount() const { return static_cast<uint16_t>(status[8] | (status[9] << 8)); }
  uint8_t workMode() const { return status[21]; }
};
ParsedCompositeFrame ParseCompositeFrame(const std::vector<uint8_t>& frame);

}  // namespace tarnel::virt
