// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Loader file parsing with every offset and size checked against the file.
#include "upgrade/rockchip/CRKBoot.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "upgrade/rockchip/RKProtocol.h"

namespace tarnel::rk {

// The constructor takes over the file bytes and parses them at once, so ok holds the verdict on
// return. parse() checks the header, then parseTable() appends each table's entries to entries_.
// Entries() returns pointers into that vector, valid only while this object lives. A failed parse
// can leave earlier entries behind, with the reason in error_.
CRKBoot::CRKBoot(std::vector<uint8_t> file, bool& ok) : file_(std::move(file)) { ok = parse(); }

std::vector<const RKBootEntry*> CRKBoot::Entries(ENUM_RKBOOTENTRY type) const {
  std::vector<const RKBootEntry*> out;
  for (const RKBootEntry& e : entries_)
    if (e.type == type) out.push_back(&e);
  return out;
}

bool CRKBoot::parse() {
  const uint8_t* p = file_.data();
  if (file_.size() < kLoaderHeaderSize) {
    error_ = "file shorter than the loader header";
    return false;
  }
  if (std::memcmp(p, "BOOT", 4) != 0 && std::memcmp(p, "LDR ", 4) != 0) {
    error_ = "no BOOT/LDR tag";
    return false;
  }
  chip_ = le32(p + kLoaderHeaderChipOffset);
  signFlag_ = p[kLoaderHeaderSignOffset] != 0;
  rc4Flag_ = p[kLoaderHeaderRc4Offset] != 0;
  const ENUM_RKBOOTENTRY kinds[3] = {ENTRY471, ENTRY472, ENTRYLOADER};
  for (int t = 0; t < 3; ++t)
    if (!parseTable(kLoaderHeaderTablesOffset + 6 * t, kinds[t])) return false;
  if (Entries(ENTRY472).empty()) {
    error_ = "no USB loader (472) entry";
    return false;
  }
  uint64_t pauseMs = 0;
  for (const RKBootEntry& e : entries_)
    if (e.type != ENTRYLOADER) pauseMs += std::min(e.delayMs, kLoaderMaxEntryDelayMs);
  if (pauseMs > kLoaderMaxTotalDelayMs) {
    error_ = "entry pauses add up to " + std::to_string(pauseMs) + " ms, more than " +
             std::to_string(kLoaderMaxTotalDelayMs) + " ms";
    return false;
  }
  return true;
}

bool CRKBoot::parseTable(size_t tableOffset, ENUM_RKBOOTENTRY type) {
  const uint8_t* t = file_.data() + tableOffset;
  const uint32_t count = t[0];
  const uint64_t first = le32(t + 1);
  const uint32_t stride = t[5];
  // Leaving here keeps count - 1 below from wrapping; an empty table's offset and stride are
  // ignored.
  if (count == 0) return true;
  if (stride < kLoaderEntrySize) {
    error_ = "entry size below 57 bytes";
    return false;
  }
  // 64-bit sums: no offset + size can wrap.
  if (first + uint64_t(count - 1) * stride + kLoaderEntrySize > file_.size()) {
    // With first 102, count 2 and stride 57, the last entry ends at 216, so a 215-byte file fails.
    error_ = "entry table outside the file";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = file_.data() + first + uint64_t(i) * stride;
    RKBootEntry entry;
    entry.type = type;
    for (size_t u = 0; u < kLoaderNameUnits; ++u) {
      // The name follows the size byte and 4-byte type; its 20 units end at 45, so a full name
      // needs no terminator.
      const uint16_t c = le16(e + 5 + 2 * u);
      if (c == 0) break;
      entry.name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    entry.dataOffset = le32(e + 45);
    entry.dataSize = le32(e + 49);
    entry.delayMs = le32(e + 53);
    if (uint64_t(entry.dataOffset) + entry.dataSize > file_.size()) {
      error_ = "entry data outside the file";
      return false;
    }
    entries_.push_back(std::move(entry));
  }
  return true;
}

}  // namespace tarnel::rk
