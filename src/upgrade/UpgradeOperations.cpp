// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Loader download, plain and sparse image writes, erase and reset on a described device.
#include "upgrade/UpgradeOperations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Log.h"
#include "upgrade/SparseImage.h"
#include "upgrade/UpgradeStatus.h"
#include "upgrade/rockchip/CRKDevice.h"
#include "upgrade/rockchip/CRKImage.h"
#include "upgrade/rockchip/RKProtocol.h"

namespace tarnel::upgrade {

// Carries out the work of an upgrade step on a device already described: loader download, image
// writes, erase and reset. Download, write and reset each check the device mode, build their own
// communication object from the description and return a bool, with the reasons going to stdout
// or, through RECORD, to this log. Both writers compare the image with the 32-bit sector range
// before the first erase or write, then send it in pieces through a zeroed buffer and report
// progress as they go. The log pointer is shared by the process and owned by the step that set it;
// while it is null, RECORD does nothing.
rk::CRKLog* g_pLogObject = nullptr;

namespace {

constexpr char kEsc = 0x1B;
constexpr uint64_t kSectorSize = 512;
// An exclusive end, kept in 64 bits: a range may end exactly at 2^32, making 4294967295 the last
// usable sector.
constexpr uint64_t kSectorLimit = uint64_t(1) << 32;  // sector numbers are 32-bit on the wire

const char* printable(const char* s) { return s ? s : "(null)"; }

uint64_t sectorsFor(uint64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize; }

#define RECORD(...)                                      \
  do {                                                   \
    if (g_pLogObject) g_pLogObject->Record(__VA_ARGS__); \
  } while (0)

// Closes a descriptor on scope exit.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to `size` bytes, retrying short reads until end of file. Returns
// the bytes read, or -1 with errno set.
ssize_t readFully(int fd, void* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, static_cast<uint8_t*>(buf) + got, size - got);
    if (n < 0) {
      // A signal interrupted the call before any data came; `got` is unchanged, so the same read
      // is repeated.
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file gives a short count, or 0 when nothing was left, so callers must compare the
    // result with the size they asked for.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Progress of one write: the percentage formula of the writers, the log line
// (under the writer's own function name) and status 4.
class Progress {
 public:
  Progress(JNIEnv* env, uint64_t total, const char* func, int line)
      : env_(env), total_(total), func_(func), line_(line) {}

  void report(uint64_t written) {
    int percent;
    // A first report below 1 KiB is computed in bytes, since whole KiB would round it to 0: a
    // 600-byte image gives 600 * 100 / 600 = 100. Otherwise whole KiB are used: 65536 bytes of 1
    // MiB give 64 * 100 / 1024 = 6. A zero divisor yields 0 percent in both branches.
    if (first_ && written < 1024) {
      percent = total_ ? static_cast<int>(written * 100 / total_) : 0;
    } else {
      const uint64_t totalKiB = total_ / 1024;
      percent = totalKiB ? static_cast<int>((written / 1024) * 100 / totalKiB) : 0;
    }
    // Moves the terminal cursor up one line and clears that line; the first report has no earlier
    // one to replace.
    if (!first_) {
      std::printf("%c[%dA", kEsc, 1);
      std::printf("%c[2K", kEsc);
    }
    first_ = false;
    logPrefixed(ANDROID_LOG_ERROR, UVC_TAG, __FILE__, line_, func_, "Write LBA from file (%d%%)\r\n",
                percent);
    sendUpgradeStatus(env_, kStatusWriteProgress, percent);
  }

 private:
  JNIEnv* env_;
  uint64_t total_;
  const char* func_;
  int line_;
  bool first_ = true;
};

// Erases in pieces; 0 or the first failing piece's code.
int erasePieces(rk::CRKUsbComm* comm, uint32_t start, uint32_t count) {
  // 64-bit, because the position after the last piece can be 2^32, which would wrap to 0 in 32
  // bits.
  uint64_t sector = start;
  uint64_t remaining = count;
  while (remaining > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(remaining, kEraseSectors));
    const int r = comm->RKU_EraseLBA(static_cast<uint32_t>(sector), n);
    // Pieces before the failing one stay erased.
    if (r != rk::ERR_SUCCESS) return r;
    sector += n;
    remaining -= n;
  }
  return rk::ERR_SUCCESS;
}

}  // namespace

bool check_device_type(const STRUCT_RKDEVICE_DESC& dev, uint32_t allowed) {
  // The type is treated as a set of bits: once the allowed ones are masked out, nothing may be
  // left.
  if ((dev.emUsbType & ~allowed) == 0) return true;
  std::printf("%c[30;41m", kEsc);
  std::printf("The device does not support this operation!");
  std::printf("%c[0m", kEsc);
  std::printf("\r\n");
  return false;
}

bool download_boot(STRUCT_RKDEVICE_DESC& dev, const char* path, std::string* failure) {
  if (!check_device_type(dev, rk::RKUSB_MASKROM)) return false;
  bool ok = false;
  auto image = std::make_unique<rk::CRKImage>(path, ok);
  if (!ok) {
    const std::string why = "Opening loader failed: " + image->error();
    RECORD("%s, file=%s", why.c_str(), printable(path));
    std::printf("Opening loader failed, exiting download boot! %s: %s", printable(path),
                image->error().c_str());
    if (failure) *failure = why;
    return false;
  }
  dev.emDeviceType = image->GetBootObject()->GetSupportDevice();
  auto comm = std::make_unique<rk::CRKUsbComm>(dev, g_pLogObject, ok);
  if (!ok) {
    std::printf("Creating Comm Object failed!");
    return false;
  }
  rk::CRKDevice device(dev);
  device.SetObject(image.release(), comm.release(), g_pLogObject);
  std::printf("Downloading bootloader...\r");
  const int r = device.DownloadBoot();
  std::printf(r == rk::ERR_SUCCESS ? "Downloading bootloader succeeded.\r"
                                   : "Downloading bootloader failed!\r");
  std::fflush(stdout);
  return r == rk::ERR_SUCCESS;
}

bool is_sparse_image(const char* path) {
  const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    RECORD("%s failed, err=%d, can't open file: %s\r\n", "is_sparse_image", path ? errno : EINVAL,
           printable(path));
    return false;
  }
  FileCloser closer{fd};
  uint8_t header[kSparseHeaderSize];
  const ssize_t n = readFully(fd, header, sizeof(header));
  if (n != static_cast<ssize_t>(sizeof(header))) {
    RECORD("%s failed, err=%d, read=%d, total=%d\r\n", "is_sparse_image", errno, static_cast<int>(n),
           static_cast<int>(sizeof(header)));
    return false;
  }
  return rk::le32(header) == kSparseMagic;
}

bool erase_partition(rk::CRKUsbComm* comm, uint32_t start, uint32_t count) {
  // Tested before `comm`, so an empty range succeeds even without a communication object.
  if (count == 0) return true;
  if (!comm) return false;
  const int r = erasePieces(comm, start, count);
  if (r != rk::ERR_SUCCESS) {
    RECORD("ERROR:erase_partition failed,err=%d", r);
    return false;
  }
  return true;
}

bool write_lba(JNIEnv* env, STRUCT_RKDEVICE_DESC& dev, uint32_t begin, const char* path) {
  if (!check_device_type(dev, rk::RKUSB_MASKROM | rk::RKUSB_LOADER)) return false;
  bool ok = false;
  rk::CRKUsbComm comm(dev, g_pLogObject, ok);
  if (!ok) {
    std::printf("Write LBA quit, creating comm object failed!\r");
    return false;
  }
  const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    std::printf("Write LBA failed, err=%d, can't open file: %s\r\n", path ? errno : EINVAL, printable(path));
    return false;
  }
  FileCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) {
    std::printf("Write LBA failed, err=%d, can't open file: %s\r\n", errno, path);
    return false;
  }
  const uint64_t total = static_cast<uint64_t>(st.st_size);
  if (begin + sectorsFor(total) > kSectorLimit) {
    RECORD("Error: image of %llu bytes does not fit from sector %u", static_cast<unsigned long long>(total),
           begin);
    std::printf("Write LBA failed!\r");
    return false;
  }
  Progress progress(env, total, "write_lba", __LINE__);
  std::vector<uint8_t> buf(kWriteBytes);
  uint64_t written = 0;
  uint32_t sector = begin;
  while (written < total) {
    std::fill(buf.begin(), buf.end(), 0);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kWriteBytes, total - written));
    const ssize_t n = readFully(fd, buf.data(), want);
    if (n <= 0) {
      // The file shrank or cannot be read: stop instead of writing nothing forever.
      RECORD("Error: read of image failed at %llu, err=%d", static_cast<unsigned long long>(written), errno);
      std::printf("Write LBA failed!\r");
      return false;
    }
    const uint32_t sectors = static_cast<uint32_t>(sectorsFor(static_cast<uint64_t>(n)));
    const int r = comm.RKU_WriteLBA(sector, sectors, buf.data(), 0);
    if (r != rk::ERR_SUCCESS) {
      RECORD("Error: RKU_WriteLBA failed, err=%d", r);
      std::printf("Write LBA failed!\r");
      return false;
    }
    written += static_cast<uint64_t>(n);
    progress.report(written);
    sector += sectors;
  }
  return true;
}

namespace {

// One sparse image written from sector `begin` on: the chunks in file order,
// each raw or fill chunk in 64 KiB pieces, never past the image's own extent
// `end`. On the upgrade thread, for the length of one write_sparse_lba.
struct SparseWrite {
  static constexpr const char* kFunc = "write_sparse_lba";
  rk::CRKUsbComm& comm;
  int fd;
  uint64_t fileSize;
  uint64_t offset;  // file position of the next read
  uint64_t blockSize;
  uint64_t end;
  Progress& progress;
  std::vector<uint8_t> buf = std::vector<uint8_t>(kWriteBytes);
  uint64_t written = 0;
  uint64_t sector;

  // Writes `length` bytes from the source in 64 KiB pieces; `next` fills a
  // zeroed piece buffer and returns false on a short read.
  template <typename Next>
  bool writeData(uint64_t length, Next&& next) {
    if (sector + sectorsFor(length) > end) {
      RECORD("ERROR:%s-->chunk of %llu bytes at sector %llu passes the image end %llu", kFunc,
             static_cast<unsigned long long>(length), static_cast<unsigned long long>(sector),
             static_cast<unsigned long long>(end));
      return false;
    }
    while (length > 0) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, kWriteBytes));
      std::fill(buf.begin(), buf.end(), 0);
      if (!next(piece)) {
        RECORD("Error:EatSparseData failed,err=%d", errno);
        return false;
      }
      const uint32_t sectors = static_cast<uint32_t>(sectorsFor(piece));
      const int r = comm.RKU_WriteLBA(static_cast<uint32_t>(sector), sectors, buf.data(), 0);
      if (r != rk::ERR_SUCCESS) {
        RECORD("ERROR:%s-->RKU_WriteLBA failed,Written(%d),RetCode(%d)", kFunc, static_cast<int>(written), r);
        return false;
      }
      written += piece;
      progress.report(written);
      sector += sectors;
      length -= piece;
    }
    return true;
  }

  bool readValue(uint8_t out[4]) {
    if (readFully(fd, out, 4) != 4) return false;
    offset += 4;
    return true;
  }

  // Reads the header of chunk i and writes, fills, skips or steps over it.
  bool chunk(uint32_t i) {
    uint8_t ch[kSparseChunkHeaderSize];
    if (readFully(fd, ch, sizeof(ch)) != sizeof(ch)) {
      RECORD("Error:EatSparseChunk failed,err=%d", errno);
      return false;
    }
    offset += sizeof(ch);
    const uint16_t type = rk::le16(ch);
    const uint64_t chunkBytes = uint64_t(rk::le32(ch + 4)) * blockSize;
    const uint32_t totalSize = rk::le32(ch + 8);
    if (totalSize < kSparseChunkHeaderSize) {
      RECORD("Error:EatSparseChunk failed,err=%d", EINVAL);
      RECORD("ERROR:%s-->chunk %u total size %u is below its header", kFunc, i, totalSize);
      return false;
    }
    const uint64_t dataSize = totalSize - kSparseChunkHeaderSize;
    if (type == kChunkRaw) return rawChunk(i, dataSize);
    if (type == kChunkFill) return fillChunk(chunkBytes);
    if (type == kChunkDontCare) {
      const uint64_t sectors = sectorsFor(chunkBytes);
      if (sector + sectors > end) {
        RECORD("ERROR:%s-->chunk %u skips past the image end", kFunc, i);
        return false;
      }
      written += chunkBytes;
      sector += sectors;
      progress.report(written);
    } else if (type == kChunkCrc32) {
      uint8_t value[4];
      if (!readValue(value)) RECORD("Error:EatSparseData failed,err=%d", errno);
    } else {
      // Unknown chunk: step over its data so that the next header is read
      // from where it starts, not from inside this chunk.
      if (dataSize > fileSize - offset ||
          ::lseek(fd, static_cast<off_t>(dataSize), SEEK_CUR) == static_cast<off_t>(-1)) {
        RECORD("Error:EatSparseChunk failed,err=%d", EINVAL);
        return false;
      }
      offset += dataSize;
    }
    return true;
  }

  bool rawChunk(uint32_t i, uint64_t dataSize) {
    if (dataSize > fileSize - offset) {
      RECORD("Error:EatSparseData failed,err=%d", EINVAL);
      RECORD("ERROR:%s-->chunk %u holds %llu bytes, the file %llu more", kFunc, i,
             static_cast<unsigned long long>(dataSize), static_cast<unsigned long long>(fileSize - offset));
      return false;
    }
    return writeData(dataSize, [&](size_t piece) {
      if (readFully(fd, buf.data(), piece) != static_cast<ssize_t>(piece)) return false;
      offset += piece;
      return true;
    });
  }

  bool fillChunk(uint64_t chunkBytes) {
    uint8_t value[4];
    if (!readValue(value)) {
      RECORD("Error:EatSparseData failed,err=%d", errno);
      return false;
    }
    return writeData(chunkBytes, [&](size_t piece) {
      for (size_t b = 0; b < piece; ++b) buf[b] = value[b % 4];
      return true;
    });
  }
};

}  // namespace

bool write_sparse_lba(JNIEnv* env, STRUCT_RKDEVICE_DESC& dev, uint32_t begin, int64_t count,
                      const char* path) {
  static const char* const kFunc = SparseWrite::kFunc;
  if (!check_device_type(dev, rk::RKUSB_MASKROM | rk::RKUSB_LOADER)) return false;
  bool ok = false;
  rk::CRKUsbComm comm(dev, g_pLogObject, ok);
  if (!ok) {
    std::printf("Write LBA quit, creating comm object failed!\r");
    return false;
  }
  const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    std::printf("%s failed, err=%d, can't open file: %s\r\n", kFunc, path ? errno : EINVAL, printable(path));
    return false;
  }
  FileCloser closer{fd};
  struct stat st {};
  uint8_t header[kSparseHeaderSize];
  if (::fstat(fd, &st) != 0 || readFully(fd, header, sizeof(header)) != sizeof(header) ||
      rk::le32(header) != kSparseMagic) {
    RECORD("ERROR:%s-->read sparse header failed,file=%s,err=%d", kFunc, path, errno);
    return false;
  }
  const uint64_t blockSize = rk::le32(header + kSparseBlockSizeOffset);
  const uint32_t totalChunks = rk::le32(header + kSparseTotalChunksOffset);
  const uint64_t total = blockSize * rk::le32(header + kSparseTotalBlocksOffset);
  // Everything the image may touch: [begin, end) of its own extent.
  const uint64_t extent = sectorsFor(total);
  const uint64_t end = uint64_t(begin) + extent;
  const uint64_t eraseCount = count < 0 ? extent : static_cast<uint64_t>(count);
  if (end > kSectorLimit || begin + eraseCount > kSectorLimit) {
    RECORD("ERROR:%s-->image of %llu bytes does not fit from sector %u", kFunc,
           static_cast<unsigned long long>(total), begin);
    return false;
  }
  const int er = eraseCount ? erasePieces(&comm, begin, static_cast<uint32_t>(eraseCount)) : 0;
  if (er != rk::ERR_SUCCESS) {
    RECORD("ERROR:erase_partition failed,err=%d", er);
    std::printf("%s failed, erase partition error\r\n", kFunc);
    return false;
  }

  Progress progress(env, total, kFunc, __LINE__);
  SparseWrite w{comm, fd, static_cast<uint64_t>(st.st_size), kSparseHeaderSize, blockSize, end, progress};
  w.sector = begin;
  for (uint32_t i = 0; i < totalChunks; ++i) {
    if (!w.chunk(i)) return false;
  }
  return true;
}

// Makes its own communication object, since those of the earlier operations ended with their
// functions. `subcode` goes to the device unchanged.
bool reset_device(STRUCT_RKDEVICE_DESC& dev, uint8_t subcode) {
  if (!check_device_type(dev, rk::RKUSB_MASKROM | rk::RKUSB_LOADER)) return false;
  bool ok = false;
  auto comm = std::make_unique<rk::CRKUsbComm>(dev, g_pLogObject, ok);
  if (!ok) {
    std::printf("Reset Device quit, creating comm object failed!\r");
    return false;
  }
  const int r = comm->RKU_ResetDevice(subcode);
  if (r != rk::ERR_SUCCESS) {
    RECORD("Error: RKU_ResetDevice failed, err=%d", r);
    std::printf("Reset Device failed!\r");
    return false;
  }
  std::printf("Reset Device OK.\r");
  std::fflush(stdout);
  return true;
}

}  // namespace tarnel::upgrade
