// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A parsed loader file: the boot code entries the boot ROM is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "upgrade/rockchip/RKDeviceDesc.h"

namespace tarnel::rk {

enum ENUM_RKBOOTENTRY : uint32_t {
  ENTRY471 = 1,     // memory initialisation, sent first
  ENTRY472 = 2,     // the USB loader, sent second
  ENTRYLOADER = 4,  // the loader written to flash (not downloaded)
};

// Loader file layout, little-endian and packed.
// Header (102 bytes): tag "BOOT"/"LDR " (4), header size u16, version u32,
// merge version u32, release time (year u16, month, day, hour, minute,
// second), supported chip u32, then three tables (471, 472, loader) of
// count u8, offset of the first entry u32, entry size u8; sign flag u8,
// RC4 flag u8, reserved up to 102.
// Entry (57 bytes): entry size u8, type u32, name 20 x UTF-16, data offset
// u32, data size u32, delay in ms u32.
constexpr size_t kLoaderHeaderSize = 102;
constexpr size_t kLoaderEntrySize = 57;
constexpr size_t kLoaderNameUnits = 20;
constexpr size_t kLoaderHeaderChipOffset = 21;
constexpr size_t kLoaderHeaderTablesOffset = 25;  // 3 x (count u8, offset u32, size u8)
constexpr size_t kLoaderHeaderSignOffset = 43;
constexpr size_t kLoaderHeaderRc4Offset = 44;
// Largest loader file accepted; real ones are a few hundred KiB.
constexpr size_t kLoaderMaxFileSize = 32u << 20;
// Pauses after the downloaded (471, 472) entries. Real loaders ask for a few
// milliseconds; each pause is cut to kLoaderMaxEntryDelayMs, and a file whose
// pauses, so cut, add up to more than kLoaderMaxTotalDelayMs is refused: the
// download runs on the application's thread, and up to 255 entries per table
// would hold it for over 40 minutes.
constexpr uint32_t kLoaderMaxEntryDelayMs = 10000;
constexpr uint32_t kLoaderMaxTotalDelayMs = 30000;

struct RKBootEntry {
  ENUM_RKBOOTENTRY type = ENTRY471;
  std::string name;  // the UTF-16 name, non-ASCII units as '?'
  uint32_t dataOffset = 0;
  uint32_t dataSize = 0;
  uint32_t delayMs = 0;
};

class CRKBoot {
 public:
  // Parses the loader file in `file`. `ok` is false when it is not a loader
  // file or any table, entry or data range lies outside the file, it has no
  // USB loader (472) entry, or its pauses exceed kLoaderMaxTotalDelayMs.
  CRKBoot(std::vector<uint8_t> file, bool& ok);

  ENUM_RKDEVICE_TYPE GetSupportDevice() const { return chip_; }
  bool Rc4Flag() const { return rc4Flag_; }
  bool SignFlag() const { return signFlag_; }
  // Entries of one type, in file order.
  std::vector<const RKBootEntry*> Entries(ENUM_RKBOOTENTRY type) const;
  // The data of an entry of this object (bounds checked at parse time).
  const uint8_t* EntryData(const RKBootEntry& e) const { return file_.data() + e.dataOffset; }
  // Last parse failure, for diagnostics.
  const std::string& error() const { return error_; }

 private:
  bool parse();
  bool parseTable(size_t tableOffset, ENUM_RKBOOTENTRY type);

  std::vector<uint8_t> file_;
  std::vector<RKBootEntry> entries_;
  ENUM_RKDEVICE_TYPE chip_ = 0;
  bool rc4Flag_ = false;
  bool signFlag_ = false;
  std::string error_;
};

}  // namespace tarnel::rk
