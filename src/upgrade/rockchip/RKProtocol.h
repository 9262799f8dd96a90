// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Wire constants and helpers of the RV1108 boot ROM and USB loader protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnel::rk {

// ---------------------------------------------------------------------------
// Facts of the protocol that are not confirmed on a device yet, all here:
//  - Boot code may have to be RC4-encrypted before download, depending on
//    the RC4 flag of the loader header, with the key kRc4Key. We send each
//    entry's bytes exactly as stored in the file; kEncryptBootCode switches
//    the RC4 step of transformBootCode() on.
//  - A loader file ends with a CRC-32 of everything before it. We do not
//    check it; instead every offset and size is checked against the file.
// ---------------------------------------------------------------------------
constexpr bool kEncryptBootCode = false;
constexpr uint8_t kRc4Key[16] = {124, 78, 3, 4, 85, 5, 9, 7, 45, 44, 123, 56, 23, 13, 23, 17};

// Vendor id of the processor in both USB modes.
constexpr uint16_t kRockchipVendorId = 0x2207;

// Boot-ROM download: vendor control transfers on endpoint 0.
constexpr uint8_t kDownloadRequestType = 0x40;  // vendor, host to device, device recipient
constexpr uint8_t kDownloadRequest = 0x0C;
constexpr uint16_t kDownloadValue = 0;
constexpr uint16_t kDownloadIndex471 = 0x0471;  // memory initialisation code
constexpr uint16_t kDownloadIndex472 = 0x0472;  // the USB loader
constexpr size_t kDownloadChunk = 4096;         // bytes per control transfer at most

// CRC-16/CCITT: polynomial 0x1021, initial 0xFFFF, no reflection, no final XOR.
uint16_t crc16Ccitt(const uint8_t* data, size_t size, uint16_t crc = 0xFFFF);
// CRC-32 (IEEE 802.3, reflected, as zlib); used by the sparse format's CRC chunks
// and by generated loader files.
uint32_t crc32Ieee(const uint8_t* data, size_t size, uint32_t crc = 0);

// The byte stream one download entry becomes: data, an optional zero pad
// byte (length % 4096 == 4095), then the CRC-16 high byte first. Cut it into
// kDownloadChunk pieces; when needsZeroTerminator() the device needs one more
// control transfer of a single zero byte to see the end of the entry.
std::vector<uint8_t> downloadStream(const uint8_t* data, size_t size);
inline bool needsZeroTerminator(size_t dataSize) { return dataSize % kDownloadChunk == 4094; }

// In-place transform of one entry's boot code before download (see above).
void transformBootCode(uint8_t* data, size_t size, bool rc4Flag);
// RC4 with kRc4Key over the buffer, in place.
void rc4(uint8_t* data, size_t size);

// Loader mode: USB mass-storage bulk-only framing.
constexpr uint32_t kCbwSignature = 0x43425355;  // "USBC"
constexpr uint32_t kCswSignature = 0x53425355;  // "USBS"
constexpr size_t kCbwSize = 31;
constexpr size_t kCswSize = 13;
constexpr uint8_t kCbwDataIn = 0x80;
constexpr uint8_t kCbwDataOut = 0x00;

enum RKOpcode : uint8_t {
  TEST_UNIT_READY = 0x00,
  READ_FLASH_ID = 0x01,
  READ_LBA = 0x14,
  WRITE_LBA = 0x15,
  ERASE_LBA = 0x25,
  DEVICE_RESET = 0xFF,
};

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kFlashIdSize = 5;

// A command block wrapper in host form.
struct RKCbw {
  uint32_t tag = 0;
  uint32_t dataLength = 0;  // bytes of the data phase
  uint8_t flags = kCbwDataOut;
  uint8_t lun = 0;
  uint8_t cbLength = 6;  // 6, or 10 for the LBA commands
  uint8_t opcode = 0;
  uint8_t subcode = 0;
  uint32_t address = 0;  // big-endian on the wire
  uint16_t length = 0;   // big-endian on the wire
};

// A command status wrapper in host form.
struct RKCsw {
  uint32_t tag = 0;
  uint32_t residue = 0;
  uint8_t status = 0;  // 0 success
};

// Wire layout of the 31-byte wrapper: signature u32 LE, tag u32 LE, data
// length u32 LE, flags u8, LUN u8, command length u8, then the 16-byte command:
// opcode, subcode, address u32 BE, reserved, length u16 BE, 7 reserved.
void packCbw(const RKCbw& cbw, uint8_t out[kCbwSize]);
// False when the size or the signature is wrong.
bool unpackCbw(const uint8_t* in, size_t size, RKCbw* cbw);
// Wire layout of the 13-byte status: signature u32 LE, tag, residue, status u8.
void packCsw(const RKCsw& csw, uint8_t out[kCswSize]);
bool unpackCsw(const uint8_t* in, size_t size, RKCsw* csw);

// Little-endian field access on byte buffers.
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace tarnel::rk
