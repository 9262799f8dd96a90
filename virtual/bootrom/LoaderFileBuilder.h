// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Generates loader files (471/472/loader entries) for tests and the virtual device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::bootrom {

// Layout written (the reader's layout, see CRKBoot.h): the 102-byte header,
// the 471, 472 and loader entry tables one after the other (57 bytes per
// entry), every entry's data in the same order, then a CRC-32 of all before.
class LoaderFileBuilder {
 public:
  LoaderFileBuilder& chip(uint32_t value) {
    chip_ = value;
    return *this;
  }
  LoaderFileBuilder& tag(const std::string& fourChars) {
    tag_ = fourChars;
    return *this;
  }
  LoaderFileBuilder& rc4(bool on) {
    rc4_ = on;
    return *this;
  }
  // type 1 (471), 2 (472) or 4 (loader).
  LoaderFileBuilder& add(uint32_t type, const std::string& name, std::vector<uint8_t> data,
                         uint32_t delayMs = 0);

  std::vector<uint8_t> build() const;

  // File offsets of the built layout, for corruption tests.
  static constexpr size_t kTableField(int table) { return 25 + 6 * size_t(table); }  // count u8
  // Offset of the n-th entry record overall (471 entries first, then 472, then loader).
  static size_t entryOffset(size_t n) { return 102 + 57 * n; }
  static constexpr size_t kEntryDataOffsetField = 45;
  static constexpr size_t kEntryDataSizeField = 49;

 private:
  struct Entry {
    uint32_t type;
    std::string name;
    std::vector<uint8_t> data;
    uint32_t delayMs;
  };
  std::vector<Entry> entries_;
  uint32_t chip_ = 0x31313038;  // "1108"
  std::string tag_ = "BOOT";
  bool rc4_ = false;
};

// The pseudo-random bytes tests use as boot code and image content.
std::vector<uint8_t> patternBytes(size_t size, uint32_t seed);

// The loader file an upgrade of the virtual camera uses where none is
// named: DDR set-up, usbplug and flash data of pattern bytes.
std::vector<uint8_t> sampleLoaderFile();

}  // namespace tarnel::bootrom
