// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Generates Android sparse images, and the plain image each one stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnel::bootrom {

// The sparse image an upgrade of the virtual camera writes where none is
// named: 1.5 MiB of pattern bytes around a fill and a don't-care chunk.
std::vector<uint8_t> sampleSparseImage();

class SparseImageBuilder {
 public:
  explicit SparseImageBuilder(uint32_t blockSize = 4096) : blockSize_(blockSize) {}

  // Raw chunk: `data` is padded with zeros to whole blocks.
  SparseImageBuilder& raw(std::vector<uint8_t> data);
  // Fill chunk of `blocks` blocks of the 32-bit value (little-endian bytes).
  SparseImageBuilder& fill(uint32_t value, uint32_t blocks);
  SparseImageBuilder& dontCare(uint32_t blocks);
  // CRC-32 chunk over the expanded image so far (don't-care as zeros).
  SparseImageBuilder& crc32();

  std::vector<uint8_t> build() const;
  // The image as storage holds it after the write: don't-care areas hold
  // `dontCareByte` (the erased value).
  std::vector<uint8_t> expanded(uint8_t dontCareByte) const;
  uint32_t totalBlocks() const;
  uint32_t blockSize() const { return blockSize_; }

  // Offsets of the built file: header 28 bytes, then chunks.
  static constexpr size_t kHeaderSize = 28;
  static constexpr size_t kChunkHeaderSize = 12;

 private:
  struct Chunk {
    uint16_t type;
    uint32_t blocks;
    std::vector<uint8_t> data;  // raw: the bytes; fill/crc: 4 bytes
  };
  uint32_t blockSize_;
  std::vector<Chunk> chunks_;
};

}  // namespace tarnel::bootrom
