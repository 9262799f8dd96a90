// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// CRCs, download stream framing and bulk-only wrappers of the RV1108 upgrade protocol.
#include "upgrade/rockchip/RKProtocol.h"

#include <array>
#include <utility>

namespace tarnel::rk {
namespace {

// Does the byte-level work of the upgrade protocol: checksums, RC4, framing of boot code and
// packing of command and status wrappers. A download passes through downloadStream(), which
// appends the CRC-16 of the padded data; a loader command leaves through packCbw() and its answer
// comes back through unpackCsw(). Nothing is kept between calls except the CRC-32 table, which is
// built once on first use.
std::array<uint32_t, 256> makeCrc32Table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

}  // namespace

uint16_t crc16Ccitt(const uint8_t* data, size_t size, uint16_t crc) {
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int k = 0; k < 8; ++k)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

uint32_t crc32Ieee(const uint8_t* data, size_t size, uint32_t crc) {
  static const std::array<uint32_t, 256> table = makeCrc32Table();
  // The complements on entry and exit cancel out between calls, so passing an earlier result as
  // crc continues the sum over the next block.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::vector<uint8_t> downloadStream(const uint8_t* data, size_t size) {
  std::vector<uint8_t> s(data, data + size);
  // A length of 4095 mod 4096 would leave a one-byte last chunk after the CRC,
  // which the ROM cannot tell from the zero terminator: pad to 4096 first.
  if (size % kDownloadChunk == kDownloadChunk - 1) s.push_back(0);
  // Taken after padding, so it covers the pad byte: 4,095 data bytes become 4,096, then 4,098 with
  // the CRC.
  const uint16_t crc = crc16Ccitt(s.data(), s.size());
  s.push_back(static_cast<uint8_t>(crc >> 8));
  s.push_back(static_cast<uint8_t>(crc));
  return s;
}

// The state is rebuilt from the key on every call, so a second call over the same buffer restores
// it.
void rc4(uint8_t* data, size_t size) {
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + kRc4Key[i % sizeof(kRc4Key)]) & 0xFF;
    std::swap(s[i], s[j]);
  }
  for (size_t n = 0, i = 0, j = 0; n < size; ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    data[n] ^= s[(s[i] + s[j]) & 0xFF];
  }
}

void transformBootCode(uint8_t* data, size_t size, bool rc4Flag) {
  if (kEncryptBootCode && rc4Flag) rc4(data, size);
}

void packCbw(const RKCbw& cbw, uint8_t out[kCbwSize]) {
  // Clears what is not written below: cb[6] and cb[9] to cb[15].
  for (size_t i = 0; i < kCbwSize; ++i) out[i] = 0;
  putLe32(out, kCbwSignature);
  putLe32(out + 4, cbw.tag);
  putLe32(out + 8, cbw.dataLength);
  out[12] = cbw.flags;
  out[13] = cbw.lun;
  out[14] = cbw.cbLength;
  uint8_t* cb = out + 15;
  cb[0] = cbw.opcode;
  cb[1] = cbw.subcode;
  // High byte first, unlike the fields before the command: 0x00012000 goes out as 00 01 20 00.
  cb[2] = static_cast<uint8_t>(cbw.address >> 24);
  cb[3] = static_cast<uint8_t>(cbw.address >> 16);
  cb[4] = static_cast<uint8_t>(cbw.address >> 8);
  cb[5] = static_cast<uint8_t>(cbw.address);
  cb[7] = static_cast<uint8_t>(cbw.length >> 8);
  cb[8] = static_cast<uint8_t>(cbw.length);
}

bool unpackCbw(const uint8_t* in, size_t size, RKCbw* cbw) {
  // The size is tested first, so a short buffer is not read, and *cbw stays unchanged on failure.
  if (size != kCbwSize || le32(in) != kCbwSignature) return false;
  cbw->tag = le32(in + 4);
  cbw->dataLength = le32(in + 8);
  cbw->flags = in[12];
  cbw->lun = in[13];
  cbw->cbLength = in[14];
  const uint8_t* cb = in + 15;
  cbw->opcode = cb[0];
  cbw->subcode = cb[1];
  cbw->address = (static_cast<uint32_t>(cb[2]) << 24) | (static_cast<uint32_t>(cb[3]) << 16) |
                 (static_cast<uint32_t>(cb[4]) << 8) | cb[5];
  cbw->length = static_cast<uint16_t>((cb[7] << 8) | cb[8]);
  return true;
}

void packCsw(const RKCsw& csw, uint8_t out[kCswSize]) {
  putLe32(out, kCswSignature);
  putLe32(out + 4, csw.tag);
  putLe32(out + 8, csw.residue);
  out[12] = csw.status;
}

bool unpackCsw(const uint8_t* in, size_t size, RKCsw* csw) {
  if (size != kCswSize || le32(in) != kCswSignature) return false;
  csw->tag = le32(in + 4);
  csw->residue = le32(in + 8);
  csw->status = in[12];
  return true;
}

}  // namespace tarnel::rk
