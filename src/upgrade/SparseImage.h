// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Layout of the Android sparse image format as the image writer reads it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::upgrade {

// File header, 28 bytes, little-endian: magic u32 @0, major u16 @4, minor u16
// @6, file header size u16 @8, chunk header size u16 @10, block size u32 @12,
// total blocks u32 @16, total chunks u32 @20, image checksum u32 @24. The
// writer assumes the standard 28/12 header sizes and does not read @8/@10.
constexpr uint32_t kSparseMagic = 0xED26FF3A;
constexpr size_t kSparseHeaderSize = 28;
constexpr size_t kSparseBlockSizeOffset = 12;
constexpr size_t kSparseTotalBlocksOffset = 16;
constexpr size_t kSparseTotalChunksOffset = 20;

// Chunk header, 12 bytes: type u16 @0, reserved u16 @2, size in blocks u32
// @4, total size in bytes including this header u32 @8; then the chunk data.
constexpr size_t kSparseChunkHeaderSize = 12;
constexpr uint16_t kChunkRaw = 0xCAC1;       // data: size x block size bytes
constexpr uint16_t kChunkFill = 0xCAC2;      // data: one u32 fill value
constexpr uint16_t kChunkDontCare = 0xCAC3;  // no data: the area is skipped
constexpr uint16_t kChunkCrc32 = 0xCAC4;     // data: u32 CRC of the image so far

}  // namespace tarnel::upgrade
