// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the recording file: round trip, refused and cut-short files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RecordingTap.h"
#include "ScratchDir.h"
#include "recording/Recording.h"

namespace tarnel::virt {
namespace {

using tools::test::ScratchDir;

// Writes small recordings into a scratch directory, loads them again and compares the result with
// the input. Header and frame bytes come from fixed formulas, so a test recomputes what it expects
// from the frame number instead of keeping copies. The damage and index tests go one level lower:
// they read a good file as raw bytes, change or cut it and write it back under another name. A
// writer is used in the order setWriteIndex(), open(), append(), close(); a tap may take frames
// before begin(), but finish() succeeds only after it.
RecordingHeader sampleHeader() {
  RecordingHeader h;
  h.info = DeviceInfo::Default();
  h.info.flashType = "";  // an empty text survives too
  for (int g = 0; g < 3; ++g) h.ranges[static_cast<size_t>(g)] = MeasuringRangeRecord::Default(g);
  h.pulseCounts = DefaultPulseCountTable();
  h.calibration = Calibration::Default();
  h.calibration.depthDistortion[0] = -0.125;
  h.settings.workMode = 2;
  h.settings.depthRange = 1;
  h.settings.rgbResolution = 0;
  h.settings.imageMirror = 3;
  h.settings.mapDepthToRgb = 1;
  h.settings.mapRgbToDepth = 0;
  h.settings.usbMode = 1;
  h.settings.previewWidth = 1280;
  h.settings.previewHeight = 720;
  return h;
}

// The step of 7 is odd, so the pattern repeats only after 256 bytes, and the seed sets the first
// byte: seed 1 gives 1, 8, 15. A frame returned in another's place or shifted by one byte
// therefore fails the comparison.
std::vector<uint8_t> frameBytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's content. The stream is a temporary that closes at the end of the statement,
// so the bytes are there for the next call to read.
void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes the sample recording with frames of these sizes to `name` in dir,
// with the index beside it when `index` is set; returns the path.
std::string writeSample(const ScratchDir& dir, const std::vector<size_t>& sizes,
                        const std::string& name = "sample.tnlrec", bool index = false) {
  const std::string path = dir.file(name);
  RecordingWriter w;
  std::string error;
  w.setWriteIndex(index);
  // EXPECT is used because a fatal ASSERT needs a function that returns void. The path is returned
  // even after a failure, so a caller that wants to stop must check HasFailure().
  EXPECT_TRUE(w.open(path, sampleHeader(), &error)) << error;
  uint64_t t = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto b = frameBytes(sizes[i], static_cast<uint8_t>(i));
    EXPECT_TRUE(w.append(b.data(), b.size(), t));
    // The gaps grow by a microsecond per frame, giving times 0, 33000, 66001. The round trip test
    // repeats this sum, so both must change together.
    t += 33000 + i;
  }
  EXPECT_TRUE(w.close());
  return path;
}

TEST(RecordingTest, RoundTripKeepsHeaderAndFrames) {
  ScratchDir dir("tarnel-recording");
  const std::vector<size_t> sizes = {25, 300000, 1};
  const std::string path = writeSample(dir, sizes);
  Recording rec;
  std::string error;
  ASSERT_TRUE(Recording::load(path, &rec, &error)) << error;
  const RecordingHeader want = sampleHeader();
  const RecordingHeader& got = rec.header;
  EXPECT_EQ(got.version, 1u);
  EXPECT_EQ(got.info.pcba, want.info.pcba);
  EXPECT_EQ(got.info.serialNumber, want.info.serialNumber);
  EXPECT_EQ(got.info.firmwareVersion, want.info.firmwareVersion);
  EXPECT_EQ(got.info.hardwareVersion, want.info.hardwareVersion);
  EXPECT_EQ(got.info.flashType, "");
  for (size_t g = 0; g < 3; ++g) EXPECT_EQ(got.ranges[g].toWire(), want.ranges[g].toWire()) << "group " << g;
  EXPECT_EQ(got.pulseCounts, want.pulseCounts);
  EXPECT_EQ(got.calibration.depthIntrinsic, want.calibration.depthIntrinsic);
  EXPECT_EQ(got.calibration.depthDistortion, want.calibration.depthDistortion);
  EXPECT_EQ(got.calibration.rgbIntrinsic, want.calibration.rgbIntrinsic);
  EXPECT_EQ(got.calibration.rgbDistortion, want.calibration.rgbDistortion);
  EXPECT_EQ(got.calibration.rotation, want.calibration.rotation);
  EXPECT_EQ(got.calibration.translation, want.calibration.translation);
  EXPECT_EQ(got.calibration.essential, want.calibration.essential);
  EXPECT_EQ(got.calibration.fundamental, want.calibration.fundamental);
  const RecordingSettings& s = got.settings;
  // The seventh value, mapRgbToIr, is not set by sampleHeader(), so the 1 expected for it is the
  // default of RecordingSettings carried through the file.
  EXPECT_EQ(std::vector<int>({s.workMode, s.depthRange, s.rgbResolution, s.imageMirror, s.mapDepthToRgb,
                              s.mapRgbToDepth, s.mapRgbToIr, s.usbMode, s.previewWidth, s.previewHeight}),
            std::vector<int>({2, 1, 0, 3, 1, 0, 1, 1, 1280, 720}));
  ASSERT_EQ(rec.frames.size(), sizes.size());
  uint64_t t = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(rec.frames[i].bytes, frameBytes(sizes[i], static_cast<uint8_t>(i))) << "frame " << i;
    EXPECT_EQ(rec.frames[i].timeUs, t);
    t += 33000 + i;
  }
}

// The optional index: the recording itself is byte for byte what a writer
// without one makes (old readers read it as before), and a selection read
// through the index gives the same frames as one read by stepping through
// the file; an index that does not belong to the file is not used.
TEST(RecordingTest, IndexSeeksToTheSameFramesAsAScan) {
  ScratchDir dir("tarnel-recording");
  const std::vector<size_t> sizes = {25, 3000, 1, 70000, 12, 400, 9};
  const std::string plain = writeSample(dir, sizes);
  const std::string indexed = writeSample(dir, sizes, "indexed.tnlrec", true);
  ASSERT_FALSE(::testing::Test::HasFailure()) << "writing the indexed recording failed";
  EXPECT_EQ(readAll(indexed), readAll(plain));
  EXPECT_FALSE(std::filesystem::exists(Recording::indexPath(plain)));
  ASSERT_TRUE(std::filesystem::exists(Recording::indexPath(indexed)));
  // The index has 28 fixed bytes and 16 per frame: 28 + 16 * 7 = 140 here.
  EXPECT_EQ(std::filesystem::file_size(Recording::indexPath(indexed)), 28u + 16u * sizes.size());

  struct Case {
    const char* name;
    // First frame, last frame and step, with the last one included. From 1 in steps of 3 gives 1
    // and 4; the next would be 7, past the final frame 6. A first frame beyond the end selects
    // nothing and is not an error.
    FrameSelection selection;
    std::vector<uint64_t> numbers;
  } cases[] = {
      {"all", FrameSelection{}, {0, 1, 2, 3, 4, 5, 6}},
      {"2 to 5", FrameSelection{2, 5, 1}, {2, 3, 4, 5}},
      {"every 3rd from 1", FrameSelection{1, UINT64_MAX, 3}, {1, 4}},
      {"the last", FrameSelection{6, 6, 1}, {6}},
      {"beyond the end", FrameSelection{7, UINT64_MAX, 1}, {}},
  };
  // A stale index: the file it indexed had another size.
  const std::string stale = dir.file("stale.tnlrec");
  std::filesystem::copy_file(plain, stale);
  auto bytes = readAll(Recording::indexPath(indexed));
  bytes[12] ^= 1;
  writeAll(Recording::indexPath(stale), bytes);
  for (const Case& c : cases) {
    for (const auto& [path, withIndex] :
         {std::pair<std::string, bool>{indexed, true}, {plain, false}, {stale, false}}) {
      SCOPED_TRACE(std::string(c.name) + " in " + std::filesystem::path(path).filename().string());
      Recording rec;
      std::vector<uint64_t> numbers;
      uint64_t total = 0;
      // Starts as the opposite of the expected answer, so the check fails if loadSelected() leaves
      // it unset.
      bool usedIndex = !withIndex;
      std::string error;
      ASSERT_TRUE(Recording::loadSelected(path, c.selection, &rec, &numbers, &total, &usedIndex, &error))
          << error;
      EXPECT_EQ(usedIndex, withIndex);
      // The total counts the frames in the file, not those selected: it is 7 even when nothing is
      // selected.
      EXPECT_EQ(total, sizes.size());
      EXPECT_EQ(numbers, c.numbers);
      ASSERT_EQ(rec.frames.size(), c.numbers.size());
      for (size_t k = 0; k < numbers.size(); ++k) {
        const size_t i = static_cast<size_t>(numbers[k]);
        EXPECT_EQ(rec.frames[k].bytes, frameBytes(sizes[i], static_cast<uint8_t>(i))) << "frame " << i;
      }
    }
  }
}

TEST(RecordingTest, LayoutOfTheFirstBytesIsAsDocumented) {
  ScratchDir dir("tarnel-recording");
  const std::string path = writeSample(dir, {10});
  const auto b = readAll(path);
  ASSERT_GT(b.size(), 16u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "TNLREC");
  EXPECT_EQ(b[6], 0);
  EXPECT_EQ(b[8], 1);  // version, little-endian
  // The top byte is cast before its shift because a plain uint8_t is promoted to int, where a
  // value of 128 or more shifted by 24 would not fit.
  const uint32_t h = b[12] | b[13] << 8 | b[14] << 16 | static_cast<uint32_t>(b[15]) << 24;
  // A 16-byte start, the header block of h bytes, a 12-byte frame prefix and the 10 bytes of the
  // frame, with nothing after them.
  ASSERT_EQ(b.size(), 16 + h + 12 + 10);
  // The frame prefix: n = 10, then the time 0.
  EXPECT_EQ(b[16 + h], 10);
  EXPECT_EQ(b[16 + h + 4], 0);
  // The header block starts with the PCBA text.
  const std::string pcba = DeviceInfo::Default().pcba;
  // The text's length is at byte 16 and its characters start at 18, so two bytes go to the length.
  EXPECT_EQ(b[16], pcba.size());
  EXPECT_EQ(std::string(b.begin() + 18, b.begin() + 18 + static_cast<long>(pcba.size())), pcba);
}

TEST(RecordingTest, DamagedFilesAreRefusedOrCutWithTheFramesBefore) {
  ScratchDir dir("tarnel-recording");
  const std::string path = writeSample(dir, {100, 200, 300});
  const auto good = readAll(path);
  const uint32_t h = good[12] | good[13] << 8 | good[14] << 16 | static_cast<uint32_t>(good[15]) << 24;
  ASSERT_NE(h & 0xFF, 0u);  // the one-byte patches below stay within the low byte
  ASSERT_NE(h & 0xFF, 0xFFu);
  // Each frame starts 12 prefix bytes plus its body after the previous one: frame 1 lies 112 bytes
  // and frame 2 another 212 bytes further on.
  const size_t frame0 = 16 + h, frame1 = frame0 + 12 + 100, frame2 = frame1 + 12 + 200;
  struct Case {
    const char* name;
    size_t keep;       // bytes kept from the good file
    int patchAt = -1;  // byte changed after the cut
    uint8_t patch = 0;
    bool loads;           // load() returns true
    // Checked for failed loads too: frames read before the damage stay in the recording although
    // load() returns false.
    size_t frames;        // frames kept
    const char* message;  // part of the error
  };
  // A cut exactly after the header is a valid recording without frames, while a cut inside a frame
  // is an error. Keeping 299 of the 300 bytes of frame 2 leaves frames 0 and 1. The zero-length
  // case patches one byte, which is enough because the length 200 of frame 1 fits in its low byte.
  const Case cases[] = {
      {"empty", 0, -1, 0, false, 0, "not a recording"},
      {"magic cut", 5, -1, 0, false, 0, "not a recording"},
      {"wrong magic", good.size(), 0, 'X', false, 0, "not a recording"},
      {"version 2", good.size(), 8, 2, false, 0, "version 2"},
      {"header cut", 16 + h / 2, -1, 0, false, 0, "header block cut short"},
      {"header claims a byte fewer", good.size(), 12, static_cast<uint8_t>((h - 1) & 0xFF), false, 0,
       "header block cut short"},
      {"header claims a byte more", good.size(), 12, static_cast<uint8_t>((h + 1) & 0xFF), false, 0,
       "header block longer than its fields"},
      {"no frames", frame0, -1, 0, true, 0, ""},
      {"prefix cut", frame1 + 5, -1, 0, false, 1, "frame 1 cut short in its prefix"},
      {"body cut", frame2 + 12 + 299, -1, 0, false, 2, "frame 2 cut short"},
      {"zero-length frame", good.size(), static_cast<int>(frame1), 0, false, 1, "frame 1 claims 0 bytes"},
      {"whole", good.size(), -1, 0, true, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<long>(c.keep));
    if (c.patchAt >= 0) bytes[static_cast<size_t>(c.patchAt)] = c.patch;
    const std::string damaged = dir.file("damaged.tnlrec");
    writeAll(damaged, bytes);
    Recording rec;
    std::string error;
    EXPECT_EQ(Recording::load(damaged, &rec, &error), c.loads) << error;
    EXPECT_EQ(rec.frames.size(), c.frames);
    if (!c.loads) {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
  Recording rec;
  std::string error;
  EXPECT_FALSE(Recording::load(dir.file("missing.tnlrec"), &rec, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(RecordingTest, WriterRefusesWhatAReaderWouldRefuse) {
  ScratchDir dir("tarnel-recording");
  RecordingWriter w;
  std::string error;
  const std::vector<uint8_t> big(kRecordingMaxFrameBytes + 1, 1);
  EXPECT_FALSE(w.append(big.data(), 10, 0)) << "not open";
  ASSERT_TRUE(w.open(dir.file("w.tnlrec"), sampleHeader(), &error));
  // Refused because w is still open; the first recording must stay usable, as the later append
  // shows.
  EXPECT_FALSE(w.open(dir.file("w2.tnlrec"), sampleHeader(), &error));
  EXPECT_FALSE(w.append(big.data(), 0, 0));
  EXPECT_FALSE(w.append(big.data(), big.size(), 0));
  // The limit itself is allowed and one byte more is not. The load below shows that the reader
  // accepts a frame of this size as well.
  EXPECT_TRUE(w.append(big.data(), kRecordingMaxFrameBytes, 0));
  EXPECT_EQ(w.frames(), 1u);
  EXPECT_TRUE(w.close());
  Recording rec;
  ASSERT_TRUE(Recording::load(dir.file("w.tnlrec"), &rec, &error)) << error;
  EXPECT_EQ(rec.frames.size(), 1u);
  EXPECT_FALSE(w.open("/nonexistent-dir/x.tnlrec", sampleHeader(), &error));
}

TEST(RecordingTest, TapKeepsFramesBeforeTheHeaderAndStopsWhenTold) {
  ScratchDir dir("tarnel-recording");
  tools::RecordingTap tap(4);
  const auto f0 = frameBytes(40, 1), f1 = frameBytes(41, 2), f2 = frameBytes(42, 3), f3 = frameBytes(43, 4);
  tap.onCompositeFrame(f0.data(), f0.size());  // before the header is known: kept in memory
  tap.onCompositeFrame(f1.data(), f1.size());
  std::string error;
  ASSERT_TRUE(tap.begin(dir.file("tap.tnlrec"), sampleHeader(), &error)) << error;
  tap.onCompositeFrame(f2.data(), f2.size());
  tap.stopTaking();
  tap.onCompositeFrame(f3.data(), f3.size());  // after stopTaking: not recorded
  EXPECT_EQ(tap.frames(), 3u);
  // Full means that the limit was reached, not that taking has stopped: 3 of 4 frames are held
  // here.
  EXPECT_FALSE(tap.full());
  ASSERT_TRUE(tap.finish(&error)) << error;
  Recording rec;
  ASSERT_TRUE(Recording::load(dir.file("tap.tnlrec"), &rec, &error)) << error;
  ASSERT_EQ(rec.frames.size(), 3u);
  EXPECT_EQ(rec.frames[0].bytes, f0);
  EXPECT_EQ(rec.frames[1].bytes, f1);
  EXPECT_EQ(rec.frames[2].bytes, f2);
  EXPECT_EQ(rec.frames[0].timeUs, 0u);
  // Times count from the first frame, which has 0. Two calls may fall into the same microsecond,
  // so equal times are accepted and just a step backwards fails.
  EXPECT_LE(rec.frames[1].timeUs, rec.frames[2].timeUs);

  tools::RecordingTap limited(2);
  // Five frames are offered to a limit of 2; the surplus is dropped without an error, and the tap
  // reports full.
  for (int i = 0; i < 5; ++i) limited.onCompositeFrame(f0.data(), f0.size());
  EXPECT_EQ(limited.frames(), 2u);
  EXPECT_TRUE(limited.full());
  EXPECT_FALSE(limited.finish(&error)) << "never begun";
}

}  // namespace
}  // namespace tarnel::virt
