// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Cross-architecture golden test: fixed inputs made by the device model and by
// this file, the outputs of every processing stage, and their digests checked
// byte for byte against digests.txt, which the x86-64 build wrote. The arm64
// and armhf builds (under qemu) must give the very same bytes.
//
// Each digest is a name, the number of bytes hashed and their 64-bit FNV-1a
// hash. Images are hashed with their rows, columns and type first; frames with
// their size, statuses and sequence first (never their time stamps).
//
// Regenerate the book from the x86-64 build, running the whole program (no
// filter), then review the diff:
//   TARNEL_GOLDEN_WRITE=$PWD/tests/golden/digests.txt build/tests/golden/golden_test
// On a mismatch, TARNEL_GOLDEN_DUMP=<folder> writes the bytes of every
// mismatching digest there (one file per name), to compare with the same
// dump of another architecture.
//
// Everything runs on the test's thread in a fixed order: no engine threads,
// no clocks, no random devices (the stages' own helpers, such as OpenCV's
// loops, split work without changing results).
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "colour/CutScaleRotate.h"
#include "colour/GammaCorrection.h"
#include "depth/DepthDecoder.h"
#include "display/DisplayConversion.h"
#include "filters/ConvertImage.h"
#include "filters/Filter0301.h"
#include "filters/ImageFiltersApi.h"
#include "frames/FrameAlloc.h"
#include "frames/FrameRecycler.h"
#include "model/CompositeFrameBuilder.h"
#include "model/DeviceModel.h"
#include "model/SyntheticScene.h"
#include "preview/ColourStage.h"
#include "preview/DepthIrStage.h"
#include "preview/MappingStage.h"
#include "preview/UVCPreview.h"
#include "registration/CoordinateMapper.h"
#include "tof/TofEncoder.h"

#ifndef TARNEL_GOLDEN_DIGESTS
#error "TARNEL_GOLDEN_DIGESTS: path of the digest book"
#endif

namespace tarnel::golden {
namespace {

// ---- Digests and the book ----

class Fnv1a {
 public:
  void add(const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i) {
      hash_ ^= p[i];
      hash_ *= 0x100000001b3ull;
    }
    size_ += bytes;
  }
  // Little-endian, whatever the machine.
  void add32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    add(b, 4);
  }
  uint64_t hash() const { return hash_; }
  uint64_t size() const { return size_; }

 private:
  uint64_t hash_ = 0xcbf29ce484222325ull;
  uint64_t size_ = 0;
};

struct Digest {
  uint64_t size = 0;
  uint64_t hash = 0;
  bool operator==(const Digest& o) const { return size == o.size && hash == o.hash; }
};

std::string describe(const Digest& d) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu %016llx", static_cast<unsigned long long>(d.size),
                static_cast<unsigned long long>(d.hash));
  return buf;
}

// The expected digests, read once per process; in write mode the digests of
// this run, written when the program ends.
class Book {
 public:
  static Book& instance() {
    static Book book;
    return book;
  }
  bool writing() const { return !writePath_.empty(); }
  const std::string& error() const { return error_; }
  const std::map<std::string, Digest>& expected() const { return expected_; }
  const std::string& dumpDir() const { return dumpDir_; }
  void record(const std::string& name, const Digest& d) {
    std::lock_guard<std::mutex> lock(mutex_);
    written_[name] = d;
  }
  bool write() const {
    std::ofstream out(writePath_);
    out << "# name bytes fnv1a64 (written by golden_test, TARNEL_GOLDEN_WRITE, on x86-64)\n";
    for (const auto& [name, d] : written_) out << name << ' ' << describe(d) << '\n';
    return static_cast<bool>(out);
  }
  size_t writtenCount() const { return written_.size(); }

 private:
  Book() {
    if (const char* w = std::getenv("TARNEL_GOLDEN_WRITE"); w != nullptr && *w != '\0') writePath_ = w;
    if (const char* d = std::getenv("TARNEL_GOLDEN_DUMP"); d != nullptr && *d != '\0') dumpDir_ = d;
    if (writing()) return;
    std::ifstream in(TARNEL_GOLDEN_DIGESTS);
    if (!in) {
      error_ = std::string("cannot read ") + TARNEL_GOLDEN_DIGESTS;
      return;
    }
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream s(line);
      std::string name, hash;
      Digest d;
      if (!(s >> name >> d.size >> hash) || hash.size() != 16) {
        error_ = "bad line in the digest book: " + line;
        return;
      }
      d.hash = std::stoull(hash, nullptr, 16);
      expected_[name] = d;
    }
  }
  std::string writePath_, dumpDir_, error_;
  std::map<std::string, Digest> expected_;
  std::mutex mutex_;
  std::map<std::string, Digest> written_;
};

class BookWriter : public ::testing::Environment {
 public:
  void TearDown() override {
    Book& b = Book::instance();
    if (!b.writing()) return;
    ASSERT_TRUE(b.write()) << "could not write the digest book";
    std::printf("golden: wrote %zu digests\n", b.writtenCount());
  }
};
const auto* const gBookWriter = ::testing::AddGlobalTestEnvironment(new BookWriter);

// The digests of one test: every name is checked as it is made, and finish()
// reports the book's names under the same prefix that the test did not make.
class Golden {
 public:
  explicit Golden(std::string prefix) : prefix_(std::move(prefix)) {
    if (!Book::instance().error().empty()) ADD_FAILURE() << Book::instance().error();
  }
  ~Golden() { finish(); }
  Golden(const Golden&) = delete;
  Golden& operator=(const Golden&) = delete;

  // Bytes, hashed after an optional header of 32-bit values.
  void bytes(const std::string& name, const void* data, size_t n, const std::vector<uint32_t>& header = {}) {
    Fnv1a h;
    std::string raw;
    for (uint32_t v : header) h.add32(v);
    h.add(data, n);
    keep(name, Digest{h.size(), h.hash()}, [&] {
      std::string s;
      for (uint32_t v : header) s.append(reinterpret_cast<const char*>(&v), 4);
      s.append(static_cast<const char*>(data), n);
      return s;
    });
  }
  template <typename T>
  void vec(const std::string& name, const std::vector<T>& v) {
    bytes(name, v.data(), v.size() * sizeof(T));
  }
  // An image: rows, columns, type, then its rows (without padding).
  void mat(const std::string& name, const cv::Mat& m) {
    const cv::Mat c = m.isContinuous() ? m : m.clone();
    bytes(name, c.data, c.total() * c.elemSize(),
          {static_cast<uint32_t>(c.rows), static_cast<uint32_t>(c.cols), static_cast<uint32_t>(c.type())});
  }
  // A frame: its size, statuses, frame type and sequence, then data_bytes of data.
  void frame(const std::string& name, const uvc_frame* f) {
    ASSERT_NE(f, nullptr) << name;
    bytes(name, f->data, f->data == nullptr ? 0 : f->data_bytes,
          {f->width, f->height, static_cast<uint32_t>(f->data_bytes), f->depthStatus, f->irStatus,
           f->frametypeid, f->sequence});
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    Book& b = Book::instance();
    if (b.writing() || !b.error().empty()) return;
    for (auto it = b.expected().lower_bound(prefix_); it != b.expected().end(); ++it) {
      if (it->first.compare(0, prefix_.size(), prefix_) != 0) break;
      if (made_.count(it->first) == 0) ADD_FAILURE() << "golden " << it->first << ": not computed";
    }
  }

 private:
  template <typename Raw>
  void keep(const std::string& suffix, const Digest& d, const Raw& raw) {
    const std::string name = prefix_ + suffix;
    if (!made_.insert(name).second) ADD_FAILURE() << "golden " << name << ": computed twice";
    Book& b = Book::instance();
    if (b.writing()) {
      b.record(name, d);
      return;
    }
    const auto it = b.expected().find(name);
    if (it == b.expected().end()) {
      ADD_FAILURE() << "golden " << name << ": not in the book (" << describe(d) << ")";
    } else if (!(it->second == d)) {
      ADD_FAILURE() << "golden " << name << ": " << describe(d) << ", book " << describe(it->second);
    } else {
      return;
    }
    if (!b.dumpDir().empty()) {
      std::string file = name;
      for (char& ch : file)
        if (ch == '/') ch = '_';
      std::ofstream(b.dumpDir() + "/" + file, std::ios::binary) << raw();
    }
  }

  std::string prefix_;
  std::set<std::string> made_;
  bool finished_ = false;
};

// ---- Frames and queues ----

struct FrameReturn {
  void operator()(uvc_frame* f) const { FrameRecycler::recycle(f); }
};
using OwnedFrame = std::unique_ptr<uvc_frame, FrameReturn>;

// Takes the first frame of a queue (null when empty); the caller owns it.
OwnedFrame takeFirst(FrameQueue& q) {
  std::lock_guard<std::mutex> lock(q.mutex());
  uvc_frame* f = q.array().at(0);
  if (f != nullptr) q.array().removeFirst();
  return OwnedFrame(f);
}

// A heap copy of a frame (record and data_bytes of data).
uvc_frame* copyOf(const uvc_frame* f) {
  uvc_frame* c = newFrameRecord();
  *c = *f;
  c->source = nullptr;  // a plain copy: no recycler's frame, whatever the original was
  c->data = std::malloc(f->data_bytes > 0 ? f->data_bytes : 1);
  if (f->data_bytes > 0) std::memcpy(c->data, f->data, f->data_bytes);
  return c;
}

// ---- The device model and the engine set up as a stream preparation leaves them ----

void hid(virt::DeviceModel& model, uint8_t id, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> report(virt::kHidReportBytes, 0);
  report[0] = virt::kHidMarker;
  report[1] = id;
  report[2] = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), report.begin() + 3);
  ASSERT_EQ(model.hidWrite(report.data(), report.size()), static_cast<int>(report.size()));
}

constexpr int kSensorSize[3][2] = {{1920, 1080}, {1280, 720}, {640, 360}};

void setModel(virt::DeviceModel& model, int workMode, int resolution, virt::ColourCodec codec) {
  model.setStatusDelay(std::chrono::milliseconds(0));
  model.setColourCodec(codec);
  hid(model, virt::cmd::kWorkMode, {1, static_cast<uint8_t>(workMode)});
  const int w = kSensorSize[resolution][0], h = kSensorSize[resolution][1];
  hid(model, virt::cmd::kColourSensor,
      {2, 1, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h),
       static_cast<uint8_t>(h >> 8), 30, 2});
}

MeasuringRange hostRange(const virt::MeasuringRangeRecord& r) {
  MeasuringRange m{};
  m.mode = r.mode;
  for (int i = 0; i < 3; ++i) {
    m.depthMax[i] = r.depthMax[i];
    m.rangeMax[i] = r.rangeMax[i];
    m.rangeMin[i] = r.rangeMin[i];
  }
  return m;
}

// An engine without a camera, in the state the stream preparation leaves it
// in for the model's settings: commands go nowhere, the records are the
// model's. running is set so that the stages work; no thread is started.
struct Engine {
  UVCPreview e{nullptr, 0, kCameraProductId, -1};
  Engine(virt::DeviceModel& model, int workMode, int resolution) {
    e.setRunning(true);
    e.recordRgbAecEnabled(false);  // the auto-exposure check would send weight matrices from a thread
    e.setTofAecEnabled(false);
    e.setDeviceDepthRange(nullptr, model.depthRange());
    e.setDeviceWorkMode(nullptr, workMode);
    e.calibrationReader().setMeasuringRange(0, hostRange(model.measuringRange(0)));
    e.calibrationReader().setMeasuringRange(1, hostRange(model.measuringRange(1)));
    e.calibrationReader().setMeasuringRange(2, hostRange(model.measuringRange(2)));
    for (DepthRange r = 0; r < 9; ++r) e.depthDecoder().InitDepthDecodeTab(r);
    e.refreshMaxDepth();
    e.setDeviceRgbResolution(nullptr, resolution);
    const virt::Calibration cal = model.calibration();
    CameraCalibration kept;
    std::copy(cal.depthIntrinsic.begin(), cal.depthIntrinsic.end(), kept.depthIntrinsic);
    std::copy(cal.depthDistortion.begin(), cal.depthDistortion.end(), kept.depthDistortion);
    std::copy(cal.rgbIntrinsic.begin(), cal.rgbIntrinsic.end(), kept.rgbIntrinsic);
    std::copy(cal.rgbDistortion.begin(), cal.rgbDistortion.end(), kept.rgbDistortion);
    std::copy(cal.rotation.begin(), cal.rotation.end(), kept.rotation);
    std::copy(cal.translation.begin(), cal.translation.end(), kept.translation);
    std::copy(cal.essential.begin(), cal.essential.end(), kept.essential);
    std::copy(cal.fundamental.begin(), cal.fundamental.end(), kept.fundamental);
    e.calibrationReader().setCalibration(kept);
    e.initDistortionAndMapper();
  }
  ~Engine() { e.setRunning(false); }
  void demux(std::vector<uint8_t>& bytes) {
    uvc_frame f{};
    f.data = bytes.data();
    f.actual_bytes = bytes.size();
    UVCPreview::uvc_preview_frame_callback(&f, &e);
  }
};

// The folder of the book and of the fixed inputs that come with it.
std::string dataDir() {
  const std::string book =
      Book::instance().writing() ? std::getenv("TARNEL_GOLDEN_WRITE") : TARNEL_GOLDEN_DIGESTS;
  const size_t slash = book.rfind('/');
  return slash == std::string::npos ? "." : book.substr(0, slash);
}

// Replaces the colour picture of a composite frame (its 4 trailer bytes stay)
// with the one in `file` under dataDir(); in write mode the frame's own
// picture is written there instead and kept.
void useFixedColourPicture(std::vector<uint8_t>& frame, const std::string& file) {
  const virt::ParsedCompositeFrame parsed = virt::ParseCompositeFrame(frame);
  ASSERT_TRUE(parsed.ok && parsed.colour.has_value()) << file;
  const virt::ParsedBlock& colour = *parsed.colour;
  ASSERT_GE(colour.length, virt::kColourTrailerBytes);
  const size_t pictureBytes = colour.length - virt::kColourTrailerBytes;
  const std::string path = dataDir() + "/" + file;
  if (Book::instance().writing()) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(frame.data() + colour.payload),
              static_cast<std::streamsize>(pictureBytes));
    ASSERT_TRUE(static_cast<bool>(out)) << "cannot write " << path;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(static_cast<bool>(in)) << "cannot read " << path;
  const std::vector<uint8_t> picture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> out(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(colour.offset + 1));
  const uint32_t length = static_cast<uint32_t>(picture.size() + virt::kColourTrailerBytes);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  out.insert(out.end(), picture.begin(), picture.end());
  out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(colour.payload + pictureBytes),
             frame.end());
  frame = std::move(out);
}

void digestMapperParams(Golden& g, const std::string& name, const CoordinateMapper& m) {
  const double scalars[] = {m.depth_fx_,     m.depth_fy_, m.depth_cx_, m.depth_cy_, m.depth_inv_fx_,
                            m.depth_inv_fy_, m.rgb_fx_,   m.rgb_fy_,   m.rgb_cx_,   m.rgb_cy_,
                            m.shift_x_,      m.shift_y_,  m.rot_[0],   m.rot_[1],   m.rot_[2],
                            m.rot_[3],       m.rot_[4],   m.rot_[5],   m.rot_[6],   m.rot_[7],
                            m.rot_[8],       m.trans_[0], m.trans_[1], m.trans_[2]};
  g.bytes(name + ".params", scalars, sizeof scalars);
}

void digestMapper(Golden& g, const std::string& name, const CoordinateMapper& m) {
  digestMapperParams(g, name, m);
  g.mat(name + ".register_table", m.register_table_);
  g.mat(name + ".rgb_coords", m.rgb_coords_);
  g.mat(name + ".zbuffer", m.zbuffer_);
}

// ---- 1. The pipeline on the device model's composite frames ----

struct FrameCase {
  const char* name;
  int workMode;
  int resolution;  // 0 1920x1080, 1 1280x720, 2 640x360
  virt::ColourCodec codec;
};

// Test names carry the case's name, not its bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class GoldenFrames : public ::testing::TestWithParam<FrameCase> {};

// The running engine's way with the same pair: the colour stage's frame made
// with the default mapping flags (at 1280x720 and 1920x1080 a frame for
// delivery with the picture in its colour part), the flags then set to
// `flags` and the frame handed over to the mapping stage (mapOwned). The
// frame delivered is `expected`, byte for byte, whether the colour frame
// became it or was copied from.
void expectSameOwnedWay(UVCPreview& e, const uvc_frame* rawColour, const uvc_frame* depthIr,
                        const bool (&flags)[3], const uvc_frame* expected) {
  const bool correction = e.flags().rgbCorrectionEnabled.load();
  e.setRgbCorrectionEnabled(false);
  e.setMapperEnabledDepthToRGB(false);
  e.setMapperEnabledRGBToDepth(true);
  e.setMapperEnabledRGBToIR(true);
  e.colourStage().processForDelivery(rawColour);
  e.setMapperEnabledDepthToRGB(flags[0]);
  e.setMapperEnabledRGBToDepth(flags[1]);
  e.setMapperEnabledRGBToIR(flags[2]);
  e.setRgbCorrectionEnabled(correction);
  OwnedFrame colour = takeFirst(e.pipeline().rgbProcessedFrames);
  ASSERT_NE(colour, nullptr);
  if (depthIr) e.addDepthIrProcessedFrame(copyOf(depthIr));
  e.mappingStage().mapOwned(colour.release());
  OwnedFrame out(e.pipeline().callbackFrames.size() > 0 ? e.waitCallbackFrame() : nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(expected->width, out->width);
  EXPECT_EQ(expected->height, out->height);
  EXPECT_EQ(expected->depthStatus, out->depthStatus);
  EXPECT_EQ(expected->irStatus, out->irStatus);
  EXPECT_EQ(expected->frametypeid, out->frametypeid);
  EXPECT_EQ(expected->sequence, out->sequence);
  ASSERT_EQ(expected->data_bytes, out->data_bytes);
  EXPECT_EQ(0, std::memcmp(expected->data, out->data, out->data_bytes));
}

// Mapping flags: DepthToRGB, RGBToDepth, RGBToIR.
constexpr bool kFlags[][3] = {{false, true, true},   {true, true, true},   {true, false, false},
                              {false, false, false}, {false, true, false}, {true, false, true}};

TEST_P(GoldenFrames, EveryStage) {
  const FrameCase& c = GetParam();
  Golden g(std::string("frames/") + c.name + "/");
  virt::DeviceModel model;
  setModel(model, c.workMode, c.resolution, c.codec);
  Engine en(model, c.workMode, c.resolution);
  UVCPreview& e = en.e;

  // Two composite frames: an H.264 stream needs the first to decode the second.
  std::vector<uint8_t> composite[2] = {model.nextCompositeFrame(), model.nextCompositeFrame()};
  if (c.codec == virt::ColourCodec::H264) {
    // libx264 encodes the same pictures into other bytes on other processors:
    // the stages get the stream the x86-64 build encoded, checked in.
    for (int i = 0; i < 2; ++i) {
      const std::string file = std::string("h264/") + c.name + "_" + std::to_string(i) + ".h264";
      ASSERT_NO_FATAL_FAILURE(useFixedColourPicture(composite[i], file));
    }
  }
  g.vec("composite0", composite[0]);
  g.vec("composite1", composite[1]);
  {
    CoordinateMapper* m = e.coordinateMapper();
    ASSERT_NE(m, nullptr);
    digestMapperParams(g, "mapper.setup", *m);  // its tables are made at the first mapping
    const double params[] = {e.cameraParameters().fx,    e.cameraParameters().fy,
                             e.cameraParameters().cx,    e.cameraParameters().cy,
                             e.rgbCameraParameters().fx, e.rgbCameraParameters().fy,
                             e.rgbCameraParameters().cx, e.rgbCameraParameters().cy};
    g.bytes("parameters", params, sizeof params);
  }

  OwnedFrame tof[2], colour[2];
  for (int i = 0; i < 2; ++i) {
    en.demux(composite[i]);
    tof[i] = takeFirst(e.pipeline().depthIrFrames);
    colour[i] = takeFirst(e.pipeline().rgbFrames);
  }
  uint8_t status[22];
  e.copyDeviceStatus(status);
  g.bytes("status", status, sizeof status, {e.statusRecord().frameCounter.load()});
  if (c.workMode == UVCPreview::STANDBY_WORK_MODE) {
    EXPECT_EQ(tof[1], nullptr);
    EXPECT_EQ(colour[1], nullptr);
    return;
  }
  ASSERT_NE(colour[1], nullptr);
  g.frame("demux.colour", colour[1].get());
  if (tof[1]) g.frame("demux.tof", tof[1].get());
  EXPECT_EQ(tof[1] != nullptr, c.workMode == 1);

  // Depth/IR stage.
  OwnedFrame depthIr;
  if (tof[1]) {
    e.do_depth_ir_process(tof[1].get());
    depthIr = takeFirst(e.pipeline().depthIrProcessedFrames);
    ASSERT_NE(depthIr, nullptr);
    g.frame("depth_ir", depthIr.get());
    g.bytes("depth_work", e.depthIrStage().workFrame()->data, DepthDecoder::kImageBytes);
  }

  // Colour stage, brightness correction off then on.
  e.setRgbCorrectionEnabled(false);
  e.do_rgb_process(colour[0].get());
  OwnedFrame(takeFirst(e.pipeline().rgbProcessedFrames));
  e.do_rgb_process(colour[1].get());
  OwnedFrame plain = takeFirst(e.pipeline().rgbProcessedFrames);
  ASSERT_NE(plain, nullptr);
  // FFmpeg decodes the stream to the same YUV picture everywhere, but its
  // conversion to RGB (SWS_BICUBIC without SWS_ACCURATE_RND) takes a SIMD
  // path on x86-64 that rounds differently from the one on ARM (up to 2
  // levels in most bytes). The H.264 picture and what is made of it thus
  // differ by processor; the MJPEG cases check the same stages after the
  // decode at every work mode and resolution.
  if (c.codec == virt::ColourCodec::H264) return;
  g.frame("colour.plain", plain.get());
  e.setRgbCorrectionEnabled(true);
  e.do_rgb_process(colour[1].get());
  OwnedFrame corrected = takeFirst(e.pipeline().rgbProcessedFrames);
  ASSERT_NE(corrected, nullptr);
  g.frame("colour.corrected", corrected.get());

  // Mapping stage on the uncorrected picture, with each set of flags.
  for (const auto& f : kFlags) {
    std::string name =
        std::string("map") + (f[0] ? ".d2c" : "") + (f[1] ? ".c2d" : "") + (f[2] ? ".c2i" : "");
    if (!f[0] && !f[1] && !f[2]) name += ".none";
    e.setMapperEnabledDepthToRGB(f[0]);
    e.setMapperEnabledRGBToDepth(f[1]);
    e.setMapperEnabledRGBToIR(f[2]);
    if (depthIr) e.addDepthIrProcessedFrame(copyOf(depthIr.get()));
    e.do_depth_rgb_map(plain.get());
    OwnedFrame out(e.pipeline().callbackFrames.size() > 0 ? e.waitCallbackFrame() : nullptr);
    ASSERT_NE(out, nullptr) << name;
    g.frame(name + (depthIr ? "" : ".colour_only"), out.get());
    ASSERT_NO_FATAL_FAILURE(expectSameOwnedWay(e, colour[1].get(), depthIr.get(), f, out.get())) << name;
    if (!depthIr) break;  // a colour-only frame is delivered alone whatever the flags
  }
  if (depthIr) digestMapper(g, "mapper.after", *e.coordinateMapper());
}

INSTANTIATE_TEST_SUITE_P(Modes, GoldenFrames,
                         ::testing::Values(FrameCase{"m1_r0_mjpeg", 1, 0, virt::ColourCodec::Mjpeg},
                                           FrameCase{"m1_r1_mjpeg", 1, 1, virt::ColourCodec::Mjpeg},
                                           FrameCase{"m1_r2_mjpeg", 1, 2, virt::ColourCodec::Mjpeg},
                                           FrameCase{"m1_r0_h264", 1, 0, virt::ColourCodec::H264},
                                           FrameCase{"m1_r1_h264", 1, 1, virt::ColourCodec::H264},
                                           FrameCase{"m1_r2_h264", 1, 2, virt::ColourCodec::H264},
                                           FrameCase{"m2_r0_mjpeg", 2, 0, virt::ColourCodec::Mjpeg},
                                           FrameCase{"m2_r1_mjpeg", 2, 1, virt::ColourCodec::Mjpeg},
                                           FrameCase{"m2_r2_mjpeg", 2, 2, virt::ColourCodec::Mjpeg},
                                           FrameCase{"m2_r0_h264", 2, 0, virt::ColourCodec::H264},
                                           FrameCase{"m3_standby", 3, 2, virt::ColourCodec::Mjpeg}),
                         [](const ::testing::TestParamInfo<FrameCase>& p) {
                           return std::string(p.param.name);
                         });

// ---- Fixed inputs made here ----

// A small linear congruential generator: the same numbers on every machine.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }

 private:
  uint32_t state_;
};

// The scene's landscape depth as the camera sends it for depth range r
// (decode table of the model's measuring range), with noise, holes and
// saturated pixels from a fixed seed.
cv::Mat sceneDepth(const virt::DeviceModel& model, int r, uint32_t seed) {
  const auto scene = model.scene();
  const uint16_t maxDepth = model.measuringRange(r / 3).depthMax[r % 3];
  std::vector<uint16_t> table(DepthDecoder::kTableEntries);
  DepthDecoder::BuildDepthDecodeTable(maxDepth, table.data());
  cv::Mat depth(virt::SyntheticScene::kHeight, virt::SyntheticScene::kWidth, CV_16UC1);
  Lcg lcg(seed);
  for (int y = 0; y < depth.rows; ++y) {
    for (int x = 0; x < depth.cols; ++x) {
      int v = table[virt::DepthCodeFor(scene->depthMm(x, y), maxDepth)] + lcg.range(-12, 12);
      const int roll = lcg.range(0, 99);
      if (roll == 0) v = 0;
      if (roll == 1) v = maxDepth;
      depth.at<uint16_t>(y, x) = static_cast<uint16_t>(std::clamp(v, 0, 65535));
    }
  }
  return depth;
}

cv::Mat sceneIr(const virt::DeviceModel& model) {
  const auto scene = model.scene();
  cv::Mat ir(virt::SyntheticScene::kHeight, virt::SyntheticScene::kWidth, CV_16UC1);
  std::memcpy(ir.data, scene->irImage().data(), ir.total() * ir.elemSize());
  return ir;
}

// ---- 2. The filter pipeline and the depth analysis utilities ----

class GoldenFilters : public ::testing::TestWithParam<int> {};

TEST_P(GoldenFilters, EveryRange) {
  const int range = GetParam();
  Golden g("filters/range" + std::to_string(range) + "/");
  virt::DeviceModel model;
  const virt::Calibration cal = model.calibration();
  // Landscape intrinsics of the depth camera (the calibration is portrait).
  const float fx = static_cast<float>(cal.depthIntrinsic[4]), fy = static_cast<float>(cal.depthIntrinsic[0]);
  const float cx = static_cast<float>(cal.depthIntrinsic[5]), cy = static_cast<float>(cal.depthIntrinsic[2]);
  const cv::Mat input = sceneDepth(model, range, 1000u + static_cast<uint32_t>(range));
  const cv::Mat ir = sceneIr(model);
  g.mat("input", input);

  // Undistortion maps that move pixels by fractions and off the image, and
  // per-pixel depth factors, all exact in binary, at the size of the image
  // the corrections work on.
  struct Maps {
    cv::Mat map1, map2, factors;
  };
  const auto makeMaps = [](cv::Size size) {
    Maps m{cv::Mat(size, CV_32FC1), cv::Mat(size, CV_32FC1), cv::Mat(size, CV_32FC1)};
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        m.map1.at<float>(y, x) = static_cast<float>(x) + static_cast<float>((x + 2 * y) % 7 - 3) * 0.375f;
        m.map2.at<float>(y, x) = static_cast<float>(y) + static_cast<float>((3 * x + y) % 5 - 2) * 0.25f;
        m.factors.at<float>(y, x) = 1.0f + static_cast<float>((x * 7 + y * 13) % 33 - 16) / 256.0f;
      }
    return m;
  };
  Filter0301 probe;
  probe.SetMode(static_cast<CameraMode>(range));
  const int filterScale = probe.mScale;

  struct Switches {
    const char* name;
    bool undistort, realDepth, filter, time, removeEdge;
  };
  for (const Switches& sw :
       {Switches{"all", true, true, true, true, true}, Switches{"filter", false, false, true, false, true},
        Switches{"filter_keep_edges", false, false, true, false, false},
        Switches{"undistort", true, false, false, false, false},
        Switches{"real_depth", false, true, false, false, false}}) {
    std::unique_ptr<ImageFiltersApi> f(GetImageFilters());
    ASSERT_NE(f, nullptr);
    for (unsigned char grp = 0; grp < 3; ++grp) {
      const virt::MeasuringRangeRecord rec = model.measuringRange(grp);
      MeasuringRange_ r{rec.mode, {}, {}, {}};
      for (int i = 0; i < 3; ++i) {
        r.depthMax[i] = static_cast<uint16_t>(rec.depthMax[i] - 2);
        r.rangeMax[i] = rec.rangeMax[i];
        r.rangeMin[i] = rec.rangeMin[i];
      }
      f->SetMeasuringRange(grp, r);
    }
    f->SetMode(static_cast<CameraMode>(range));
    // Filtering works at 1/mScale of the image; the corrections alone at half of it.
    const int scale = sw.filter ? filterScale : 2;
    const Maps maps = makeMaps(cv::Size(input.cols / scale, input.rows / scale));
    f->InitFilterData(fx, fy, cx, cy, maps.map1, maps.map2, maps.factors);
    // Two frames, so that the time filter blends the second with the first.
    cv::Mat first = input.clone();
    f->Run(first, sw.undistort, sw.realDepth, sw.filter, sw.time, sw.removeEdge);
    cv::Mat second = sceneDepth(model, range, 2000u + static_cast<uint32_t>(range));
    f->Run(second, sw.undistort, sw.realDepth, sw.filter, sw.time, sw.removeEdge);
    g.mat(std::string("run.") + sw.name + ".first", first);
    g.mat(std::string("run.") + sw.name + ".second", second);
  }

  // Analysis utilities on the same input.
  std::unique_ptr<ImageFiltersApi> f(GetImageFilters());
  f->SetMode(static_cast<CameraMode>(range));
  const MeasuringRange_ mr = f->GetMeasuringRange(static_cast<CameraMode>(range));
  g.bytes("measuring_range", &mr, sizeof mr);
  const int ri = range % 3;
  const double lo = mr.rangeMin[ri], hi = mr.rangeMax[ri];
  g.mat("colour_map", f->ApplyColorMap(input, lo, hi));
  cv::Mat mask = input.clone();
  g.mat("normal_map", f->ApplyNormalMap(mask, input));
  cv::Mat real = input.clone();
  f->ComputeRealDepth(real, fx, fy, cx, cy);
  g.mat("real_depth", real);
  for (bool angle : {false, true}) {
    cv::Mat d = input.clone();
    const int n = f->ComputePointCloud(d, cv::Mat(), fx, fy, cx, cy, angle, 3, lo, hi);
    std::vector<float> cloud;
    for (int i = 0; i < n; ++i) {
      float p[6] = {};
      f->GetPos(i, &p[0], &p[1], &p[2]);
      f->GetColor(i, &p[3], &p[4], &p[5]);
      cloud.insert(cloud.end(), p, p + 6);
    }
    const std::string name = angle ? "point_cloud.angle" : "point_cloud";
    g.vec(name, cloud);
    g.mat(name + ".depth", d);
  }
  // A weak IR image, so that the filter's thresholds fall inside its range.
  const cv::Mat weakIr = ir / 16;
  for (int strength : {0, 60, 225}) {
    cv::Mat d = input.clone();
    f->ApplyIRFilter(d, weakIr, strength);
    g.mat("ir_filter" + std::to_string(strength), d);
  }
  std::vector<double> points;
  for (int row = 0; row < input.rows; row += 37)
    for (int col = 0; col < input.cols; col += 41) {
      cv::Point3d p;
      f->Compute3dCoord(row, col, input.at<uint16_t>(row, col), p);
      points.insert(points.end(), {p.x, p.y, p.z});
    }
  g.vec("3d_coord", points);
}

INSTANTIATE_TEST_SUITE_P(Ranges, GoldenFilters, ::testing::Range(0, 9));

// ---- 3. Display conversions, image conversion, registration set-up ----

TEST(GoldenDisplay, Conversions) {
  Golden g("display/");
  virt::DeviceModel model;
  const cv::Mat depth = sceneDepth(model, 1, 77);
  const cv::Mat ir = sceneIr(model);
  const int w = depth.cols, h = depth.rows;
  std::vector<char> rgba(static_cast<size_t>(w) * h * 4);
  for (int maxValue : {0, 1, 2000, 3175, 4095, 65535}) {
    for (const auto& [name, img] : {std::pair<const char*, const cv::Mat*>{"depth", &depth}, {"ir", &ir}}) {
      std::fill(rgba.begin(), rgba.end(), 0);
      const int r = Y16ToRgba(reinterpret_cast<const char*>(img->data), rgba.data(), w, h, maxValue);
      g.bytes(std::string("y16.") + name + "." + std::to_string(maxValue), rgba.data(), rgba.size(),
              {static_cast<uint32_t>(r)});
    }
  }
  const auto picture = model.scene()->colourImage(640, 360);
  std::vector<char> rgba2(static_cast<size_t>(640) * 360 * 4);
  const int r = RgbToRgba(reinterpret_cast<const char*>(picture->data()), rgba2.data(), 640, 360);
  g.bytes("rgb", rgba2.data(), rgba2.size(), {static_cast<uint32_t>(r)});

  // The four pairs of depths it converts (any other pair leaves the output unfilled).
  struct Conv {
    const char* name;
    const cv::Mat* src;
    int type;
    float alpha, beta;
  };
  cv::Mat grey, metres;
  convertImage(depth, grey, CV_8UC1, 255.0f / 3175.0f, 0.0f);
  convertImage(depth, metres, CV_32FC1, 0.001f, 0.0f);
  g.mat("convert.16u_8u", grey);
  g.mat("convert.16u_32f", metres);
  for (const Conv& cv :
       {Conv{"16u_8u_shift", &depth, CV_8UC1, 0.0625f, -20.5f}, Conv{"8u_16u", &grey, CV_16UC1, 12.5f, 3.25f},
        Conv{"32f_16u", &metres, CV_16UC1, 1000.5f, -0.75f}}) {
    cv::Mat out;
    convertImage(*cv.src, out, cv.type, cv.alpha, cv.beta);
    g.mat(std::string("convert.") + cv.name, out);
  }
}

// The registration model from the device model's calibration, at each
// colour size the mapping stage works at, and its frame operations.
TEST(GoldenRegistration, MapperFromCalibration) {
  Golden g("registration/");
  virt::DeviceModel model;
  const virt::Calibration cal = model.calibration();
  cv::Mat portraitDepth, portraitIr;
  cv::rotate(sceneDepth(model, 1, 5), portraitDepth, cv::ROTATE_90_COUNTERCLOCKWISE);
  cv::rotate(sceneIr(model), portraitIr, cv::ROTATE_90_COUNTERCLOCKWISE);
  // The portrait colour picture at the registration's 640 rows.
  const auto landscape = model.scene()->colourImage(1920, 1080);
  cv::Mat colour, small, rgba;
  cv::rotate(cv::Mat(1080, 1920, CV_8UC3, const_cast<uint8_t*>(landscape->data())), colour,
             cv::ROTATE_90_COUNTERCLOCKWISE);
  cv::resize(colour, small, cv::Size(360, 640), 0, 0, cv::INTER_NEAREST);
  cv::cvtColor(small, rgba, cv::COLOR_RGB2RGBA);

  std::array<double, 9> kd = cal.depthIntrinsic, kc = cal.rgbIntrinsic;
  for (int i : {0, 2, 4, 5}) kc[i] /= 3;
  cv::Mat depthK(3, 3, CV_64F, kd.data()), rgbK(3, 3, CV_64F, kc.data());
  std::array<double, 8> dd = cal.depthDistortion, dc = cal.rgbDistortion;
  std::array<double, 9> rot = cal.rotation, fund = cal.fundamental;
  std::array<double, 3> t = cal.translation;
  for (int mode : {0, 1, 4, 8}) {
    const std::string p = "mode" + std::to_string(mode) + ".";
    CoordinateMapper m;
    m.initCoordinateMapper(depthK, cv::Mat(1, 8, CV_64F, dd.data()), rgbK, cv::Mat(1, 8, CV_64F, dc.data()),
                           cv::Mat(3, 3, CV_64F, rot.data()), cv::Mat(3, 1, CV_64F, t.data()),
                           cv::Mat(3, 3, CV_64F, fund.data()), 1);
    for (unsigned char grp = 0; grp < 3; ++grp) {
      MeasuringRange_ r = DefaultMeasuringRange(grp);
      m.SetMeasuringRange(grp, r);
    }
    m.setMode(static_cast<CameraMode>(mode));
    m.InitRegisterParam();
    digestMapperParams(g, p + "init", m);
    g.mat(p + "init.register_table", m.register_table_);
    std::vector<int32_t> points;
    for (int y = 0; y < 640; y += 53)
      for (int x = 0; x < 480; x += 47)
        for (uint16_t d : {300, 900, 1400, 2500, 6000}) {
          const cv::Point c = m.depthCoordinate2RGB(x, y, d);
          points.insert(points.end(), {c.x, c.y});
        }
    g.vec(p + "depth_to_rgb_points", points);

    cv::Mat toColour;
    m.mapDepthFrameToRGBSpace_(portraitDepth, small, toColour);
    g.mat(p + "depth_onto_colour", toColour);
    cv::Mat d2, i2;
    m.mapRGBFrameToDepthIRSpace(portraitDepth, portraitIr, small, d2, i2, cv::Mat());
    g.mat(p + "colour_onto_depth.depth", d2);
    g.mat(p + "colour_onto_depth.ir", i2);
    digestMapper(g, p + "after", m);

    // The homography model.
    m.generateMappingMatrix(portraitDepth, rgba);
    // The fitted matrix itself is not compared: OpenCV's least-squares fit
    // (findHomography) differs in its last digits between processors, about
    // 1e-10 relative on arm64, an ulp or two on armhf. What the warps make of
    // it is compared exactly.
    const uint8_t valid = m.homography_valid_ ? 1 : 0;
    g.bytes(p + "homography.valid", &valid, 1);
    cv::Mat h1, h2, h3;
    m.mapDepthFrameToRGBSpace(portraitDepth, rgba, h1);
    m.mapRGBFrameToDepthSpace(portraitDepth, rgba, h2);
    m.mapRGBFrameToIRSpace(portraitIr, rgba, h3);
    g.mat(p + "homography.depth_to_rgb", h1);
    g.mat(p + "homography.rgb_to_depth", h2);
    g.mat(p + "homography.rgb_to_ir", h3);
  }
}

// The device model's own rendering and encoding: every input above starts here.
TEST(GoldenScene, RenderedAndEncoded) {
  Golden g("scene/");
  virt::DeviceModel model;
  const auto scene = model.scene();
  g.vec("depth", scene->depthImage());
  g.vec("ir", scene->irImage());
  for (const auto& s : kSensorSize) g.vec("colour." + std::to_string(s[0]), *scene->colourImage(s[0], s[1]));
}

}  // namespace
}  // namespace tarnel::golden
