// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Sparse image generation and reference expansion.
#include "bootrom/SparseImageBuilder.h"

#include "bootrom/LoaderFileBuilder.h"
#include "upgrade/rockchip/RKProtocol.h"

namespace tarnel::bootrom {

// Keeps a list of chunks in call order and turns it either into a sparse file, with build(), or
// into the plain bytes it stands for, with expanded(). Call order matters: it is the order in the
// image, and crc32() covers just the chunks added before it.
SparseImageBuilder& SparseImageBuilder::raw(std::vector<uint8_t> data) {
  // Rounds up to whole blocks: 5,000 bytes in blocks of 4,096 become 2 blocks, with 3,192 zeros
  // added. Empty data gives a chunk of 0 blocks.
  const uint32_t blocks = static_cast<uint32_t>((data.size() + blockSize_ - 1) / blockSize_);
  data.resize(size_t(blocks) * blockSize_, 0);
  chunks_.push_back(Chunk{0xCAC1, blocks, std::move(data)});
  return *this;
}

SparseImageBuilder& SparseImageBuilder::fill(uint32_t value, uint32_t blocks) {
  std::vector<uint8_t> v(4);
  rk::putLe32(v.data(), value);
  chunks_.push_back(Chunk{0xCAC2, blocks, std::move(v)});
  return *this;
}

SparseImageBuilder& SparseImageBuilder::dontCare(uint32_t blocks) {
  chunks_.push_back(Chunk{0xCAC3, blocks, {}});
  return *this;
}

SparseImageBuilder& SparseImageBuilder::crc32() {
  // Taken before the new chunk is stored. Earlier checksum chunks expand to nothing, so they do
  // not alter the result.
  const std::vector<uint8_t> image = expanded(0);
  std::vector<uint8_t> v(4);
  rk::putLe32(v.data(), rk::crc32Ieee(image.data(), image.size()));
  chunks_.push_back(Chunk{0xCAC4, 0, std::move(v)});
  return *this;
}

uint32_t SparseImageBuilder::totalBlocks() const {
  uint32_t n = 0;
  for (const Chunk& c : chunks_) n += c.blocks;
  return n;
}

std::vector<uint8_t> SparseImageBuilder::build() const {
  std::vector<uint8_t> f(kHeaderSize, 0);
  rk::putLe32(&f[0], 0xED26FF3A);
  rk::putLe16(&f[4], 1);
  rk::putLe16(&f[6], 0);
  rk::putLe16(&f[8], kHeaderSize);
  rk::putLe16(&f[10], kChunkHeaderSize);
  rk::putLe32(&f[12], blockSize_);
  rk::putLe32(&f[16], totalBlocks());
  rk::putLe32(&f[20], static_cast<uint32_t>(chunks_.size()));
  for (const Chunk& c : chunks_) {
    uint8_t h[kChunkHeaderSize] = {};
    rk::putLe16(h, c.type);
    rk::putLe32(h + 4, c.blocks);
    // This size is what the chunk takes in the file, not in the image: a fill chunk has 12 + 4 =
    // 16 bytes whatever its block count, a don't-care chunk 12.
    rk::putLe32(h + 8, static_cast<uint32_t>(kChunkHeaderSize + c.data.size()));
    f.insert(f.end(), h, h + kChunkHeaderSize);
    f.insert(f.end(), c.data.begin(), c.data.end());
  }
  return f;
}

std::vector<uint8_t> SparseImageBuilder::expanded(uint8_t dontCareByte) const {
  std::vector<uint8_t> out;
  for (const Chunk& c : chunks_) {
    // Widened before the multiplication, so a large chunk does not wrap at 32 bits where size_t is
    // 64 bits wide.
    const size_t bytes = size_t(c.blocks) * blockSize_;
    switch (c.type) {
      case 0xCAC1:
        out.insert(out.end(), c.data.begin(), c.data.end());
        break;
      case 0xCAC2:
        // The payload holds the value low byte first, so 0x11223344 repeats as 44 33 22 11.
        for (size_t i = 0; i < bytes; ++i) out.push_back(c.data[i % 4]);
        break;
      case 0xCAC3:
        out.insert(out.end(), bytes, dontCareByte);
        break;
      default:
        break;
    }
  }
  return out;
}

std::vector<uint8_t> sampleSparseImage() {
  SparseImageBuilder s;
  s.raw(patternBytes(1 << 20, 7)).fill(0, 256).dontCare(128).raw(patternBytes(1 << 19, 8));
  return s.build();
}

}  // namespace tarnel::bootrom
