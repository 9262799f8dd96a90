// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Loader file generation.
#include "bootrom/LoaderFileBuilder.h"

#include "upgrade/rockchip/RKProtocol.h"

namespace tarnel::bootrom {

LoaderFileBuilder& LoaderFileBuilder::add(uint32_t type, const std::string& name, std::vector<uint8_t> data,
                                          uint32_t delayMs) {
  entries_.push_back(Entry{type, name, std::move(data), delayMs});
  return *this;
}

std::vector<uint8_t> LoaderFileBuilder::build() const {
  std::vector<const Entry*> ordered;
  for (uint32_t type : {1u, 2u, 4u})
    for (const Entry& e : entries_)
      if (e.type == type) ordered.push_back(&e);

  std::vector<uint8_t> f(102, 0);
  for (size_t i = 0; i < 4 && i < tag_.size(); ++i) f[i] = static_cast<uint8_t>(tag_[i]);
  rk::putLe16(&f[4], 102);
  rk::putLe32(&f[6], 0x0100);  // version
  rk::putLe32(&f[10], 0);      // merge version
  rk::putLe16(&f[14], 2026);   // release time
  f[16] = 1;
  f[17] = 1;
  rk::putLe32(&f[21], chip_);
  size_t index = 0;
  for (int t = 0; t < 3; ++t) {
    const uint32_t type = 1u << t;
    uint8_t count = 0;
    for (const Entry* e : ordered) count = static_cast<uint8_t>(count + (e->type == type));
    f[kTableField(t)] = count;
    rk::putLe32(&f[kTableField(t) + 1], static_cast<uint32_t>(entryOffset(index)));
    f[kTableField(t) + 5] = 57;
    index += count;
  }
  f[44] = rc4_ ? 1 : 0;

  size_t dataOffset = entryOffset(ordered.size());
  for (const Entry* e : ordered) {
    uint8_t rec[57] = {};
    rec[0] = 57;
    rk::putLe32(rec + 1, e->type);
    for (size_t u = 0; u < 20 && u < e->name.size(); ++u)
      rk::putLe16(rec + 5 + 2 * u, static_cast<uint8_t>(e->name[u]));
    rk::putLe32(rec + kEntryDataOffsetField, static_cast<uint32_t>(dataOffset));
    rk::putLe32(rec + kEntryDataSizeField, static_cast<uint32_t>(e->data.size()));
    rk::putLe32(rec + 53, e->delayMs);
    f.insert(f.end(), rec, rec + 57);
    dataOffset += e->data.size();
  }
  for (const Entry* e : ordered) f.insert(f.end(), e->data.begin(), e->data.end());
  uint8_t crc[4];
  rk::putLe32(crc, rk::crc32Ieee(f.data(), f.size()));
  f.insert(f.end(), crc, crc + 4);
  return f;
}

std::vector<uint8_t> patternBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  // The state depends on the seed alone, so a shorter result is a prefix of a longer one with the
  // same seed.
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

std::vector<uint8_t> sampleLoaderFile() {
  LoaderFileBuilder b;
  b.add(1, "rv1108_ddr", patternBytes(3000, 1))
      .add(2, "rv1108_usbplug", patternBytes(9000, 3))
      .add(4, "FlashData", patternBytes(500, 4));
  return b.build();
}

}  // namespace tarnel::bootrom
