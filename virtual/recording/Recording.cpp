// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Reading and writing recordings; the byte layout is described in docs/RECORDING.md.
#include "recording/Recording.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarnel::virt {

namespace {

// Turns camera recordings into little-endian bytes and back. Out and In are the byte writer and
// reader for the header block, whose fields serialiseHeader and parseHeader must visit in the same
// order. Loading checks the lead and header, then either seeks by the index beside the file or
// walks the frames prefix by prefix. Writing runs open, append, close under one mutex; the running
// byte count gives each frame's index offset and, at close, the file size that readers check the
// index against.
class Out {
 public:
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void f64(double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
  }
  // A 16-bit length, then the bytes without a terminator: "abc" takes 5 bytes. Text beyond 65,535
  // bytes is cut, and both statements cap alike so the length matches what follows.
  void text(const std::string& s) {
    u16(static_cast<uint16_t>(s.size() > 0xFFFF ? 0xFFFF : s.size()));
    b.insert(b.end(), s.begin(),
             s.begin() + static_cast<std::ptrdiff_t>(s.size() > 0xFFFF ? 0xFFFF : s.size()));
  }
  std::vector<uint8_t> b;
};

// Failure is sticky: once a read runs past the end, later reads yield zero or empty text and ok()
// stays false, so a caller can read all fields and check once. It keeps a reference, so the vector
// must outlive it.
class In {
 public:
  explicit In(const std::vector<uint8_t>& bytes) : b_(bytes) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return at_ == b_.size(); }
  uint8_t u8() { return need(1) ? b_[at_++] : 0; }
  uint16_t u16() {
    if (!need(2)) return 0;
    const uint16_t v = static_cast<uint16_t>(b_[at_] | b_[at_ + 1] << 8);
    at_ += 2;
    return v;
  }
  uint32_t u32() {
    uint32_t v = 0;
    if (!need(4)) return 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b_[at_++]) << (8 * i);
    return v;
  }
  uint64_t u64() {
    uint64_t v = 0;
    if (!need(8)) return 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b_[at_++]) << (8 * i);
    return v;
  }
  double f64() {
    const uint64_t bits = u64();
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  std::string text() {
    const uint16_t n = u16();
    if (!need(n)) return {};
    std::string s(reinterpret_cast<const char*>(b_.data() + at_), n);
    at_ += n;
    return s;
  }

 private:
  bool need(size_t n) {
    // at_ moves only after a successful check, so it never passes size() and the subtraction
    // cannot wrap.
    if (!ok_ || b_.size() - at_ < n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  const std::vector<uint8_t>& b_;
  size_t at_ = 0;
  bool ok_ = true;
};

// No count is written: N comes from the array's type, so resizing a calibration array changes the
// file layout.
template <size_t N>
void putDoubles(Out& o, const std::array<double, N>& a) {
  for (double v : a) o.f64(v);
}
template <size_t N>
void getDoubles(In& in, std::array<double, N>* a) {
  for (double& v : *a) v = in.f64();
}

bool readExact(std::FILE* f, void* dst, size_t n) { return n == 0 || std::fread(dst, 1, n, f) == n; }

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

// The magic, version and block length are not part of the result; RecordingWriter::open puts them
// in front.
std::vector<uint8_t> Recording::serialiseHeader(const RecordingHeader& h) {
  Out o;
  o.text(h.info.pcba);
  o.text(h.info.serialNumber);
  o.text(h.info.firmwareVersion);
  o.text(h.info.hardwareVersion);
  o.text(h.info.flashType);
  for (const MeasuringRangeRecord& r : h.ranges) {
    // toWire has to lay a record out as parseHeader reads it: the mode byte, then depthMax,
    // rangeMax and rangeMin, 16 bits a value.
    const auto wire = r.toWire();
    o.b.insert(o.b.end(), wire.begin(), wire.end());
  }
  for (uint16_t v : h.pulseCounts) o.u16(v);
  const Calibration& c = h.calibration;
  putDoubles(o, c.depthIntrinsic);
  putDoubles(o, c.depthDistortion);
  putDoubles(o, c.rgbIntrinsic);
  putDoubles(o, c.rgbDistortion);
  putDoubles(o, c.rotation);
  putDoubles(o, c.translation);
  putDoubles(o, c.essential);
  putDoubles(o, c.fundamental);
  const RecordingSettings& s = h.settings;
  for (uint8_t v : {s.workMode, s.depthRange, s.rgbResolution, s.imageMirror, s.mapDepthToRgb,
                    s.mapRgbToDepth, s.mapRgbToIr, s.usbMode}) {
    o.u8(v);
  }
  o.u16(s.previewWidth);
  o.u16(s.previewHeight);
  return o.b;
}

// Fills a local header and copies it out only when the whole block fits, so *out is untouched on
// failure.
bool Recording::parseHeader(const std::vector<uint8_t>& bytes, RecordingHeader* out, std::string* error) {
  In in(bytes);
  RecordingHeader h;
  h.info.pcba = in.text();
  h.info.serialNumber = in.text();
  h.info.firmwareVersion = in.text();
  h.info.hardwareVersion = in.text();
  h.info.flashType = in.text();
  for (MeasuringRangeRecord& r : h.ranges) {
    r.mode = in.u8();
    for (uint16_t& v : r.depthMax) v = in.u16();
    for (uint16_t& v : r.rangeMax) v = in.u16();
    for (uint16_t& v : r.rangeMin) v = in.u16();
  }
  for (uint16_t& v : h.pulseCounts) v = in.u16();
  Calibration& c = h.calibration;
  getDoubles(in, &c.depthIntrinsic);
  getDoubles(in, &c.depthDistortion);
  getDoubles(in, &c.rgbIntrinsic);
  getDoubles(in, &c.rgbDistortion);
  getDoubles(in, &c.rotation);
  getDoubles(in, &c.translation);
  getDoubles(in, &c.essential);
  getDoubles(in, &c.fundamental);
  RecordingSettings& s = h.settings;
  for (uint8_t* v : {&s.workMode, &s.depthRange, &s.rgbResolution, &s.imageMirror, &s.mapDepthToRgb,
                     &s.mapRgbToDepth, &s.mapRgbToIr, &s.usbMode}) {
    *v = in.u8();
  }
  s.previewWidth = in.u16();
  s.previewHeight = in.u16();
  // One check covers all the reads above because In remembers a failure. Leftover bytes are an
  // error too: the block was then laid out differently from the fields read here.
  if (!in.ok() || !in.atEnd()) {
    if (error) *error = in.ok() ? "header block longer than its fields" : "header block cut short";
    return false;
  }
  *out = h;
  return true;
}

namespace {

// Opens the recording and reads its header; the file is left at the first frame.
std::FILE* openRecording(const std::string& path, Recording* rec, std::string* error) {
  auto fail = [error](const std::string& m) -> std::FILE* {
    if (error) *error = m;
    return nullptr;
  };
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail("cannot open " + path + ": " + std::strerror(errno));
  // Magic in bytes 0 to 7, version at 8, header block length at 12.
  uint8_t lead[16];
  std::string why;
  if (!readExact(f, lead, sizeof lead) ||
      std::memcmp(lead, kRecordingMagic.data(), kRecordingMagic.size()) != 0) {
    why = path + " is not a recording (no TNLREC magic)";
  } else if (le32(lead + 8) != RecordingHeader::kVersion) {
    why = path + ": recording version " + std::to_string(le32(lead + 8)) +
          " is not supported (this build reads " + std::to_string(RecordingHeader::kVersion) + ")";
  } else if (le32(lead + 12) > (1u << 20)) {
    why = path + ": header block of " + std::to_string(le32(lead + 12)) + " bytes";
  } else {
    // The length was capped at 1,048,576 above, so a damaged file cannot ask for a huge allocation
    // here.
    std::vector<uint8_t> header(le32(lead + 12));
    if (!readExact(f, header.data(), header.size())) {
      why = path + ": header block cut short";
    } else if (!Recording::parseHeader(header, &rec->header, &why)) {
      why = path + ": " + why;
    } else {
      rec->header.version = le32(lead + 8);
      // The caller now owns f and must close it; the failing branches fall through to the fclose
      // below.
      return f;
    }
  }
  std::fclose(f);
  return fail(why);
}

struct FileCloser {
  std::FILE* f;
  ~FileCloser() {
    if (f != nullptr) std::fclose(f);
  }
};

// The frame offsets of a valid index of the recording at `path` (of
// `fileBytes` bytes); empty when there is none or it does not fit the file.
std::vector<uint64_t> readIndex(const std::string& path, uint64_t fileBytes) {
  std::FILE* f = std::fopen(Recording::indexPath(path).c_str(), "rb");
  if (f == nullptr) return {};
  FileCloser closer{f};
  // Magic, version, size of the recording, entry count: 8 + 4 + 8 + 8 = 28 bytes. A size other
  // than fileBytes means the index was made for a different state of the recording, so it is
  // ignored.
  uint8_t lead[28];
  if (!readExact(f, lead, sizeof lead) ||
      std::memcmp(lead, kRecordingIndexMagic.data(), kRecordingIndexMagic.size()) != 0 ||
      le32(lead + 8) != kRecordingIndexVersion || le64(lead + 12) != fileBytes) {
    return {};
  }
  const uint64_t count = le64(lead + 20);
  if (count > fileBytes / 13) return {};  // each frame takes 12 bytes of prefix and at least one of body
  std::vector<uint64_t> offsets(count);
  uint64_t previous = 0;
  for (uint64_t& o : offsets) {
    uint8_t entry[16];
    if (!readExact(f, entry, sizeof entry)) return {};
    o = le64(entry);
    // Offsets may not go backwards, and each needs room for a 12-byte prefix. One bad entry
    // rejects the whole index, and loadSelected walks the frames instead.
    if (o < previous || o + 12 > fileBytes) return {};
    previous = o;
  }
  return offsets;
}

}  // namespace

bool Recording::load(const std::string& path, Recording* out, std::string* error) {
  uint64_t total = 0;
  bool usedIndex = false;
  return loadSelected(path, FrameSelection{}, out, nullptr, &total, &usedIndex, error);
}

bool Recording::loadSelected(const std::string& path, const FrameSelection& selection, Recording* out,
                             std::vector<uint64_t>* numbers, uint64_t* total, bool* usedIndex,
                             std::string* error) {
  auto fail = [error](const std::string& m) {
    if (error) *error = m;
    return false;
  };
  Recording rec;
  std::FILE* f = openRecording(path, &rec, error);
  if (f == nullptr) return false;
  FileCloser closer{f};
  struct stat st {};
  const uint64_t fileBytes = ::fstat(fileno(f), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  // An index with no entries gives an empty list as well, so that case also takes the walk.
  const std::vector<uint64_t> offsets = readIndex(path, fileBytes);
  *usedIndex = !offsets.empty();
  if (numbers) numbers->clear();

  // Reads the frame at the current position (its prefix first) into `frame`
  // when wanted, else steps over its body. Empty message: no frame left.
  auto readFrame = [&](bool wanted, RecordedFrame* frame, std::string* why) {
    uint8_t prefix[12];
    const size_t got = std::fread(prefix, 1, sizeof prefix, f);
    // End of file exactly between two frames: false with why still empty is the normal end.
    if (got == 0) return false;
    const std::string which = path + ": frame " + std::to_string(rec.frames.size());
    if (got != sizeof prefix) {
      *why = which + " cut short in its prefix";
      return false;
    }
    const uint32_t n = le32(prefix);
    if (n == 0 || n > kRecordingMaxFrameBytes) {
      *why = which + " claims " + std::to_string(n) + " bytes";
      return false;
    }
    const uint64_t at = static_cast<uint64_t>(std::ftell(f));
    // Checked before the allocation, and for skipped frames too, since fseek past the end of a
    // file succeeds and would hide a cut frame.
    if (at + n > fileBytes) {
      *why = which + " cut short";
      return false;
    }
    if (!wanted) return std::fseek(f, static_cast<long>(n), SEEK_CUR) == 0;
    frame->timeUs = le64(prefix + 4);
    frame->bytes.resize(n);
    if (!readExact(f, frame->bytes.data(), n)) {
      *why = which + " cut short";
      return false;
    }
    return true;
  };

  std::string why;
  if (*usedIndex) {
    *total = offsets.size();
    // Visits the frames FrameSelection::includes accepts: from 10, to 20, every 4 gives 10, 14,
    // 18. An every of 0 counts as 1, or the loop would not advance.
    for (uint64_t i = selection.from; i < offsets.size() && i <= selection.to;
         i += std::max<uint64_t>(1, selection.every)) {
      RecordedFrame frame;
      if (std::fseek(f, static_cast<long>(offsets[i]), SEEK_SET) != 0 || !readFrame(true, &frame, &why)) {
        // readFrame leaves why empty when there is nothing to read, which ends the walk normally
        // but is an error for an offset the index promised.
        if (why.empty()) why = path + ": frame " + std::to_string(i) + " of the index is not there";
        break;
      }
      if (numbers) numbers->push_back(i);
      rec.frames.push_back(std::move(frame));
    }
  } else {
    // Goes on past selection.to, because *total has to count the unselected frames as well. In a
    // cut file it is the number of frames before the cut.
    uint64_t i = 0;
    for (;; ++i) {
      RecordedFrame frame;
      const bool wanted = selection.includes(i);
      if (!readFrame(wanted, &frame, &why)) break;
      if (!wanted) continue;
      if (numbers) numbers->push_back(i);
      rec.frames.push_back(std::move(frame));
    }
    *total = i;
  }
  *out = std::move(rec);
  return why.empty() ? true : fail(why);
}

// Finishes a recording left open, but the result is lost; call close() to learn whether the data
// was written.
RecordingWriter::~RecordingWriter() { close(); }

bool RecordingWriter::open(const std::string& path, const RecordingHeader& header, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) {
    if (error) *error = "a recording is open already";
    return false;
  }
  file_ = std::fopen(path.c_str(), "wb");
  path_ = path;
  index_.clear();
  if (file_ == nullptr) {
    if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  Out lead;
  for (uint8_t b : kRecordingMagic) lead.u8(b);
  lead.u32(RecordingHeader::kVersion);
  const std::vector<uint8_t> block = Recording::serialiseHeader(header);
  lead.u32(static_cast<uint32_t>(block.size()));
  lead.b.insert(lead.b.end(), block.begin(), block.end());
  // A short write leaves file_ open with failed_ set: append then refuses, and close() must run
  // before another open().
  failed_ = std::fwrite(lead.b.data(), 1, lead.b.size(), file_) != lead.b.size();
  frames_ = 0;
  // From here on bytes_ is the file size so far, and so the offset of the next frame's prefix.
  bytes_ = lead.b.size();
  if (failed_ && error) *error = "cannot write " + path;
  return !failed_;
}

bool RecordingWriter::append(const uint8_t* data, size_t bytes, uint64_t timeUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  // These are the size limits readFrame enforces, so a frame accepted here is not refused for its
  // size on loading.
  if (file_ == nullptr || failed_ || data == nullptr || bytes == 0 || bytes > kRecordingMaxFrameBytes)
    return false;
  // Taken before bytes_ grows. After a 500-byte lead, a 100-byte frame is indexed at 500 and the
  // next one at 500 + 12 + 100 = 612.
  if (writeIndex_) index_.emplace_back(bytes_, timeUs);
  Out prefix;
  prefix.u32(static_cast<uint32_t>(bytes));
  prefix.u64(timeUs);
  if (std::fwrite(prefix.b.data(), 1, prefix.b.size(), file_) != prefix.b.size() ||
      std::fwrite(data, 1, bytes, file_) != bytes) {
    // Sticky, since part of the frame may be in the file and later frames would not start where a
    // reader looks for them.
    failed_ = true;
    return false;
  }
  ++frames_;
  bytes_ += prefix.b.size() + bytes;
  return true;
}

bool RecordingWriter::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return !failed_;
  // Writes are buffered, so a full disk may show only here. The stream is unusable after fclose
  // even when it fails, hence file_ is cleared either way.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed || failed_) return false;
  if (!writeIndex_) return true;
  // The index goes beside the recording under a temporary name first: a
  // reader never sees half an index (and checks it against the file size).
  Out idx;
  for (uint8_t b : kRecordingIndexMagic) idx.u8(b);
  idx.u32(kRecordingIndexVersion);
  idx.u64(bytes_);
  idx.u64(index_.size());
  for (const auto& [offset, timeUs] : index_) {
    idx.u64(offset);
    idx.u64(timeUs);
  }
  const std::string final = Recording::indexPath(path_), temporary = final + ".part";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(idx.b.data(), 1, idx.b.size(), f) == idx.b.size();
  // fclose comes first, even after a short write, so the data is flushed before the rename; the
  // rename happens only if both went well.
  const bool ok = std::fclose(f) == 0 && written && std::rename(temporary.c_str(), final.c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

uint64_t RecordingWriter::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

uint64_t RecordingWriter::bytesWritten() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

}  // namespace tarnel::virt
