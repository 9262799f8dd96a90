// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Composite frame assembly and the layout reader used by tests.
#include "model/CompositeFrameBuilder.h"

#include <algorithm>

namespace tarnel::virt {

namespace {

// Shifting the value rather than copying its memory keeps the order low byte first on any host:
// 0x0102 is appended as 02 01 00 00.
void putLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Does no bounds check, so the caller must know that four bytes exist from `at`. Each byte is
// widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

uint8_t ColourTypeFor(int width, int height) {
  if (width == 1920 && height == 1080) return '1';
  if (width == 1280 && height == 720) return '2';
  if (width == 640 && height == 360) return '3';
  return 0;
}

CompositeFrameBuilder& CompositeFrameBuilder::block(uint8_t type, const std::vector<uint8_t>& payload) {
  return blockWithLength(type, static_cast<uint32_t>(payload.size()), payload);
}

// The payload is neither padded nor cut to match the field. Declaring 10 with 4 payload bytes
// makes a reader take the next 6 bytes of the frame as payload, or run past its end.
CompositeFrameBuilder& CompositeFrameBuilder::blockWithLength(uint8_t type, uint32_t declaredLength,
                                                              const std::vector<uint8_t>& payload) {
  bytes_.push_back(type);
  putLe32(bytes_, declaredLength);
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  return *this;
}

CompositeFrameBuilder& CompositeFrameBuilder::colour(uint8_t type, const std::vector<uint8_t>& picture,
                                                     std::array<uint8_t, kColourTrailerBytes> trailer) {
  bytes_.push_back(type);
  // The trailer counts towards the length: a 100-byte picture declares 104.
  putLe32(bytes_, static_cast<uint32_t>(picture.size() + kColourTrailerBytes));
  bytes_.insert(bytes_.end(), picture.begin(), picture.end());
  bytes_.insert(bytes_.end(), trailer.begin(), trailer.end());
  return *this;
}

// Cannot go through block(), because this length field has two bytes, not four. All 22 payload
// bytes are written whatever `declaredLength` says.
CompositeFrameBuilder& CompositeFrameBuilder::status(const StatusPayload& payload, uint16_t declaredLength,
                                                     uint8_t type) {
  bytes_.push_back(type);
  bytes_.push_back(static_cast<uint8_t>(declaredLength & 0xFF));
  bytes_.push_back(static_cast<uint8_t>(declaredLength >> 8));
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  return *this;
}

CompositeFrameBuilder& CompositeFrameBuilder::raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

CompositeFrameBuilder& CompositeFrameBuilder::truncate(size_t n) {
  // Without the test, a larger n would make resize() pad the frame with zeros.
  if (n < bytes_.size()) bytes_.resize(n);
  return *this;
}

StatusPayload CompositeFrameBuilder::MakeStatusPayload(uint16_t pulseCount, uint8_t workMode) {
  StatusPayload p{};
  p[8] = static_cast<uint8_t>(pulseCount & 0xFF);
  p[9] = static_cast<uint8_t>(pulseCount >> 8);
  p[21] = workMode;
  return p;
}

std::vector<uint8_t> CompositeFrameBuilder::StatusRecord(const StatusPayload& payload) {
  return CompositeFrameBuilder().status(payload).build();
}

ParsedCompositeFrame ParseCompositeFrame(const std::vector<uint8_t>& f) {
  ParsedCompositeFrame out;
  const size_t n = f.size();
  // Fills the output only once size, type and length all match.
  auto readStatus = [&](size_t at) {
    if (at + kStatusRecordBytes > n) return false;
    if (f[at] != kStatusType || (f[at + 1] | (f[at + 2] << 8)) != kStatusPayloadBytes) return false;
    out.statusOffset = at;
    std::copy(f.begin() + static_cast<long>(at + 3), f.begin() + static_cast<long>(at + kStatusRecordBytes),
              out.status.begin());
    return true;
  };
  // `standby` depends on size and type alone, so it stays true with `ok` false when the length
  // field is wrong.
  if (n == kStatusRecordBytes && f[0] == kStatusType) {
    out.standby = true;
    out.ok = readStatus(0);
    return out;
  }
  size_t at = 0;
  // Moves `at` and fills the slot only on success; blocks read before a failure stay in the
  // result.
  auto readBlock = [&](std::optional<ParsedBlock>& slot) {
    if (at + 5 > n) return false;
    ParsedBlock b;
    b.type = f[at];
    b.offset = at;
    b.length = le32(f, at + 1);
    b.payload = at + 5;
    if (b.payload + b.length > n) return false;
    slot = b;
    at = b.payload + b.length;
    return true;
  };
  if (n == 0) return out;
  // This block may be absent, but one that starts and overruns the frame ends the parse.
  if (f[0] == kTofBlockType && !readBlock(out.tof)) return out;
  if (at >= n || f[at] != kImuBlockType || !readBlock(out.imu)) return out;
  // Any type byte is accepted here. If the colour block is missing, an all-zero status record
  // reads as length 22, needs 27 bytes, and fails at its 25.
  if (!readBlock(out.colour)) return out;
  // Bytes after the status record do not affect `ok`.
  out.ok = readStatus(at);
  return out;
}

}  // namespace tarnel::virt
