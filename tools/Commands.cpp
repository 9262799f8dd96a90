// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The subcommands of the tarnel tool: info, stream, record, play, set, upgrade.
#include "Commands.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CameraSession.h"
#include "FrameCollector.h"
#include "Pictures.h"
#include "Progress.h"
#include "RecordingTap.h"
#include "bootrom/BootRomModel.h"
#include "bootrom/BootRomUsbBackend.h"
#include "bootrom/LoaderFileBuilder.h"
#include "bootrom/SparseImageBuilder.h"
#include "platform/Log.h"
#include "protocol/CameraParameters.h"
#include "upgrade/FirmwareUpgrade.h"
#include "upgrade/UpgradeStatus.h"
#include "upgrade/rockchip/RKUsbDevice.h"

namespace tarnel::tools {

// ---------------------------------------------------------------- arguments

bool Arguments::parse(const std::vector<std::string>& words, const std::vector<std::string>& withValue,
                      std::string* error) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
      std::string name = w.substr(2), val;
      const size_t eq = name.find('=');
      const bool inlineValue = eq != std::string::npos;
      if (inlineValue) {
        val = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      if (std::find(withValue.begin(), withValue.end(), name) != withValue.end()) {
        if (!inlineValue) {
          if (i + 1 >= words.size()) {
            if (error) *error = "--" + name + " needs a value";
            return false;
          }
          val = words[++i];
        }
        values_[name] = val;
      } else {
        switches_[name] = true;
      }
    } else {
      positional_.push_back(w);
    }
  }
  return true;
}

std::optional<std::string> Arguments::value(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool Arguments::integer(const std::string& name, std::optional<long>* out, std::string* error) const {
  auto v = value(name);
  if (!v) return true;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(v->c_str(), &end, 0);
  if (v->empty() || *end != '\0' || errno != 0) {
    if (error) *error = "--" + name + " wants a whole number, not '" + *v + "'";
    return false;
  }
  *out = n;
  return true;
}

std::vector<std::string> Arguments::unknown(const std::vector<std::string>& known) const {
  std::vector<std::string> out;
  auto check = [&](const std::string& n) {
    if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back("--" + n);
  };
  for (const auto& kv : values_) check(kv.first);
  for (const auto& kv : switches_) check(kv.first);
  return out;
}

namespace {

// ---------------------------------------------------------------- shared parts

const std::vector<std::string> kSessionValues = {"device", "work-mode", "depth-range", "rgb-resolution", "mirror",
                                                 "map", "period-ms"};
const std::vector<std::string> kSessionSwitches = {"motion", "verbose", "help"};

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int usageError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "tarnel %s: %s (see tarnel %s --help)\n", command.c_str(), message.c_str(), command.c_str());
  return 2;
}

bool checkKnown(const Arguments& a, const std::vector<std::string>& known, const std::string& command, int* rc) {
  const auto extra = a.unknown(known);
  if (extra.empty()) return true;
  *rc = usageError(command, "unknown option " + extra.front());
  return false;
}

bool inRange(const std::optional<long>& v, long lo, long hi) { return !v || (*v >= lo && *v <= hi); }

bool parseSession(const Arguments& a, SessionOptions* s, std::string* error) {
  if (auto d = a.value("device")) s->device = *d;
  std::optional<long> workMode, depthRange, rgbResolution, mirror, period;
  if (!a.integer("work-mode", &workMode, error) || !a.integer("depth-range", &depthRange, error) ||
      !a.integer("rgb-resolution", &rgbResolution, error) || !a.integer("mirror", &mirror, error) ||
      !a.integer("period-ms", &period, error)) {
    return false;
  }
  if (!inRange(workMode, 0, 3) || !inRange(depthRange, 0, 2) || !inRange(rgbResolution, 0, 2) ||
      !inRange(mirror, 0, 3) || !inRange(period, 0, 10000)) {
    if (error) *error = "a setting is out of range (work mode 0-3, depth range 0-2, resolution 0-2, mirror 0-3)";
    return false;
  }
  if (workMode) s->settings.workMode = static_cast<int>(*workMode);
  if (depthRange) s->settings.depthRange = static_cast<int>(*depthRange);
  if (rgbResolution) s->settings.rgbResolution = static_cast<int>(*rgbResolution);
  if (mirror) s->settings.mirror = static_cast<int>(*mirror);
  if (period) s->framePeriod = std::chrono::milliseconds(*period);
  if (auto m = a.value("map")) {
    if (*m == "rgb-to-depth") {  // depth and IR registered onto colour (the engine's default)
      s->settings.depthToRgb = false;
      s->settings.rgbToDepth = true;
      s->settings.rgbToIr = true;
    } else if (*m == "depth-to-rgb") {  // colour registered onto depth
      s->settings.depthToRgb = true;
      s->settings.rgbToDepth = false;
      s->settings.rgbToIr = false;
    } else if (*m == "none") {
      s->settings.depthToRgb = false;
      s->settings.rgbToDepth = false;
      s->settings.rgbToIr = false;
    } else {
      if (error) *error = "--map is rgb-to-depth, depth-to-rgb or none";
      return false;
    }
  }
  s->motion = a.has("motion");
  return true;
}

void setVerbose(const Arguments& a) {
  tarnel::setLogToStderr(a.has("verbose"));
}

struct Limits {
  double seconds = 3.0;
  uint64_t frames = 0;  // 0: by time
};

bool parseLimits(const Arguments& a, Limits* l, std::string* error) {
  std::optional<long> frames;
  if (!a.integer("frames", &frames, error)) return false;
  if (auto s = a.value("seconds")) {
    char* end = nullptr;
    l->seconds = std::strtod(s->c_str(), &end);
    if (*end != '\0' || !(l->seconds > 0) || l->seconds > 3600) {
      if (error) *error = "--seconds wants a positive number of seconds (at most 3600)";
      return false;
    }
  }
  if (frames) {
    if (*frames < 1 || *frames > 1000000) {
      if (error) *error = "--frames wants a positive number";
      return false;
    }
    l->frames = static_cast<uint64_t>(*frames);
    if (!a.value("seconds")) l->seconds = 3600;  // frames decide; time only bounds a stalled stream
  }
  return true;
}

// Streams until the limit, showing progress. `done` ends the wait early
// (playback: the recording was played and the pipeline has drained).
void waitForStream(FrameCollector& collector, const Limits& l, const std::string& label,
                   const std::function<bool()>& done = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  const bool byFrames = l.frames != 0;
  Progress progress(label, byFrames ? l.frames : static_cast<uint64_t>(l.seconds * 10));
  if (!byFrames) progress.setUnit(0.1, "s");
  for (;;) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t got = collector.frames();
    progress.update(byFrames ? got : static_cast<uint64_t>(elapsed * 10));
    if ((byFrames && got >= l.frames) || elapsed >= l.seconds || (done && done())) break;
    collector.waitFrames(got + 1, std::chrono::milliseconds(100));
  }
  progress.finish();
}

void printStats(const FrameCollector& c, UVCPreview* e, double seconds) {
  std::printf("frames received: %llu in %.1f s\n", static_cast<unsigned long long>(c.frames()), seconds);
  std::printf("frame rate: %.1f frames/s\n", c.framesPerSecond());
  std::printf("latency (arrival to delivery): mean %.1f ms, max %.1f ms\n", c.meanLatencyMs(), c.maxLatencyMs());
  if (e != nullptr) {
    const auto& s = e->stats;
    std::printf("pipeline: %u composite frames demultiplexed, %llu ToF and %llu colour frames queued, %llu delivered\n",
                e->frameCounter.load(), static_cast<unsigned long long>(s.tofQueued.load()),
                static_cast<unsigned long long>(s.rgbQueued.load()),
                static_cast<unsigned long long>(s.callbackTaken.load()));
  }
}

bool ensureDirectory(const std::string& dir, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    if (error) *error = "cannot create " + dir + ": " + ec.message();
    return false;
  }
  return true;
}

// One line per delivered frame: index and the fingerprints of depth, IR and
// colour (0: absent). Two runs delivered the same frames when the files match.
bool writeDigests(const std::optional<std::string>& path, const FrameCollector& c, int below = -1) {
  if (!path) return true;
  std::FILE* f = std::fopen(path->c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "cannot write %s: %s\n", path->c_str(), std::strerror(errno));
    return false;
  }
  size_t lines = 0;
  for (const auto& [index, d] : c.digests()) {
    if (below >= 0 && index >= below) continue;
    ++lines;
    std::fprintf(f, "%d %016llx %016llx %016llx\n", index, static_cast<unsigned long long>(d.depth),
                 static_cast<unsigned long long>(d.ir), static_cast<unsigned long long>(d.colour));
  }
  const bool ok = std::fclose(f) == 0;
  if (ok) std::printf("wrote %s (fingerprints of %zu delivered frames)\n", path->c_str(), lines);
  return ok;
}

int savePictures(CameraSession& session, const FrameCollector& collector, const Arguments& a,
                 const std::string& defaultDir) {
  const CollectedFrame frame = collector.last();
  if (frame.index < 0) {
    std::fprintf(stderr, "no frame was delivered: nothing to draw\n");
    return 1;
  }
  PictureOptions po;
  po.directory = a.value("out").value_or(defaultDir);
  po.prefix = a.value("prefix").value_or("");
  po.writeCloud = !a.has("no-cloud");
  std::optional<long> step;
  std::string error;
  if (!a.integer("cloud-step", &step, &error) || !inRange(step, 1, 64)) {
    std::fprintf(stderr, "--cloud-step wants 1 to 64\n");
    return 2;
  }
  if (step) po.cloudStep = static_cast<int>(*step);
  if (!ensureDirectory(po.directory, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  PictureResult result;
  const Intrinsics k = session.intrinsicsFor(frame);
  if (!writePictures(frame, k, po, &result, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto describe = [](const CollectedImage& im) {
    return im.present() ? std::to_string(im.width) + "x" + std::to_string(im.height) : std::string("absent");
  };
  std::printf("frame %d: depth %s, IR %s, colour %s\n", frame.index, describe(frame.depth).c_str(),
              describe(frame.ir).c_str(), describe(frame.colour).c_str());
  for (const std::string& f : result.files) std::printf("wrote %s\n", f.c_str());
  if (po.writeCloud && frame.depth.present()) {
    std::printf("point cloud: %zu points, depth %.0f-%.0f mm\n", result.cloudPoints, result.minDepth,
                result.maxDepth);
  }
  return 0;
}

void printRanges(const std::array<virt::MeasuringRangeRecord, 3>& ranges) {
  static const char* kNames[3] = {"near", "mid", "far"};
  std::printf("measuring ranges (mm):\n");
  for (size_t g = 0; g < 3; ++g) {
    std::printf("  group %zu:", g);
    for (size_t i = 0; i < 3; ++i) {
      std::printf("  %s %u-%u (full scale %u)", kNames[i], ranges[g].rangeMin[i], ranges[g].rangeMax[i],
                  ranges[g].depthMax[i]);
    }
    std::printf("\n");
  }
}

template <size_t N>
void printRow(const char* name, const std::array<double, N>& v, size_t perLine) {
  std::printf("  %-22s", name);
  for (size_t i = 0; i < N; ++i) {
    if (i != 0 && i % perLine == 0) std::printf("\n  %-22s", "");
    std::printf(" %12.6f", v[i]);
  }
  std::printf("\n");
}

void printHeader(const virt::RecordingHeader& h) {
  std::printf("identification:\n");
  std::printf("  PCBA:             %s\n", h.info.pcba.c_str());
  std::printf("  serial number:    %s\n", h.info.serialNumber.c_str());
  std::printf("  firmware version: %s\n", h.info.firmwareVersion.c_str());
  std::printf("  hardware version: %s\n", h.info.hardwareVersion.c_str());
  std::printf("  flash type:       %s\n", h.info.flashType.c_str());
  printRanges(h.ranges);
  std::printf("pulse counts:");
  for (uint16_t v : h.pulseCounts) std::printf(" %u", v);
  std::printf("\ncalibration (as read from the camera):\n");
  const virt::Calibration& c = h.calibration;
  printRow("depth intrinsics", c.depthIntrinsic, 3);
  printRow("depth distortion", c.depthDistortion, 4);
  printRow("colour intrinsics", c.rgbIntrinsic, 3);
  printRow("colour distortion", c.rgbDistortion, 4);
  printRow("rotation depth->colour", c.rotation, 3);
  printRow("translation (mm)", c.translation, 3);
  const virt::RecordingSettings& s = h.settings;
  std::printf("settings: work mode %u, depth range %u, colour resolution %u, mirror %u, mapping%s%s%s, %s mode\n",
              s.workMode, s.depthRange, s.rgbResolution, s.imageMirror, s.mapDepthToRgb ? " depth-to-rgb" : "",
              s.mapRgbToDepth ? " rgb-to-depth" : "", s.mapRgbToIr ? " rgb-to-ir" : "", s.usbMode ? "USB" : "V4L2");
}

const char* kDeviceHelp =
    "  --device D         virtual (default: the built-in virtual camera over V4L2), virtual-usb,\n"
    "                     v4l2 or /dev/videoN (a real camera over V4L2), /dev/bus/usb/BBB/DDD (over USB)\n";
const char* kSettingsHelp =
    "  --work-mode N      0-3 (1: depth, IR and colour; 2: colour only; 3: standby)\n"
    "  --depth-range N    0 near, 1 mid, 2 far\n"
    "  --rgb-resolution N 0 1920x1080, 1 1280x720, 2 640x360\n"
    "  --mirror N         0 none, 1 left-right, 2 top-bottom, 3 both\n"
    "  --map M            rgb-to-depth (depth and IR registered onto colour; default), depth-to-rgb, none\n"
    "  --motion           virtual camera: the sphere rolls to and fro\n"
    "  --period-ms N      virtual camera: milliseconds between frames (default 33)\n"
    "  --verbose          the library's log on stderr\n";
const char* kPictureHelp =
    "  --out DIR          where the pictures go (default tarnel-output)\n"
    "  --prefix P         file name prefix\n"
    "  --no-cloud         no PLY point cloud\n"
    "  --cloud-step N     every N-th pixel into the cloud (default 2)\n"
    "  --digests FILE     fingerprints of every delivered frame, one line each (compare runs with diff)\n";

}  // namespace

// ---------------------------------------------------------------- usage

void printUsage() {
  std::printf(
      "usage: tarnel <command> [options]\n"
      "\n"
      "Commands:\n"
      "  info      identification strings, measuring ranges and calibration of the camera or a recording\n"
      "  stream    stream N seconds or frames; write colour-mapped depth, IR, colour, overlay, contact sheet and\n"
      "            a PLY point cloud of the last frame\n"
      "  record    record the raw composite frames, with what stream preparation read from the camera, to one file\n"
      "  play      play a recording through the pipeline as if it were the camera\n"
      "  set       change camera settings (work mode, depth range, resolution, exposure, ...)\n"
      "  upgrade   download a loader and write a firmware image, with a progress bar\n"
      "\n"
      "Every command takes --help. Without --device the built-in virtual camera is used.\n"
      "\n"
      "Examples:\n"
      "  tarnel info\n"
      "  tarnel stream --seconds 3 --out pictures\n"
      "  tarnel stream --device /dev/video0 --frames 30 --rgb-resolution 0\n"
      "  tarnel record --seconds 5 --out scene.tnlrec\n"
      "  tarnel play scene.tnlrec --out replay\n"
      "  tarnel info --play scene.tnlrec\n"
      "  tarnel set --device /dev/bus/usb/001/004 depth-range 1 exposure 8 gain 2\n"
      "  tarnel upgrade --device virtual\n"
      "  tarnel upgrade --device /dev/bus/usb/001/005 --loader loader.bin --image firmware.img\n");
}

// ---------------------------------------------------------------- info

int runInfo(const std::vector<std::string>& words) {
  Arguments a;
  std::string error;
  int rc = 0;
  if (!a.parse(words, join(kSessionValues, {"play"}), &error)) return usageError("info", error);
  if (a.has("help")) {
    std::printf("usage: tarnel info [--device D | --play FILE]\n"
                "  Connects, lets stream preparation read the camera, and prints its identification strings,\n"
                "  measuring ranges, pulse counts, calibration and settings. With --play, prints a recording's header.\n%s",
                kDeviceHelp);
    return 0;
  }
  if (!checkKnown(a, join(join(kSessionValues, kSessionSwitches), {"play"}), "info", &rc)) return rc;
  setVerbose(a);
  if (auto file = a.value("play"); file && !a.value("device")) {
    virt::Recording rec;
    if (!virt::Recording::load(*file, &rec, &error) && rec.frames.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::printf("recording %s: version %u, %zu composite frames", file->c_str(), rec.header.version, rec.frames.size());
    if (rec.frames.size() > 1) {
      std::printf(" over %.2f s", static_cast<double>(rec.frames.back().timeUs - rec.frames.front().timeUs) / 1e6);
    }
    std::printf("\n");
    printHeader(rec.header);
    return 0;
  }
  SessionOptions so;
  if (!parseSession(a, &so, &error)) return usageError("info", error);
  CameraSession session;
  if (!session.open(so, &error) || !session.start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", session.description().c_str());
  printHeader(session.snapshot());
  CameraParameters d{};
  RgbCameraParameters c{};
  session.camera().getDepthCameraParameter(&d);
  session.camera().getRgbCameraParameter(&c);
  UVCPreview* e = session.engine();
  std::printf("output: depth/IR %ux%u, colour %ux%u\n", e->depthOutWidth.load(), e->depthOutHeight.load(),
              e->rgbOutWidth.load(), e->rgbOutHeight.load());
  std::printf("intrinsics for the output: depth fx %.3f fy %.3f cx %.3f cy %.3f; colour fx %.3f fy %.3f cx %.3f cy %.3f\n",
              d.fx, d.fy, d.cx, d.cy, c.fx, c.fy, c.cx, c.cy);
  session.stop();
  return 0;
}

// ---------------------------------------------------------------- stream

int runStream(const std::vector<std::string>& words) {
  Arguments a;
  std::string error;
  int rc = 0;
  const auto values = join(kSessionValues, {"seconds", "frames", "out", "prefix", "cloud-step", "digests"});
  if (!a.parse(words, values, &error)) return usageError("stream", error);
  if (a.has("help")) {
    std::printf("usage: tarnel stream [--seconds S | --frames N] [options]\n"
                "  Streams through the whole pipeline (decode, registration, delivery), prints frames received,\n"
                "  frame rate and latency, and writes the last frame as pictures and a point cloud:\n"
                "  depth.png ir.png colour.png overlay.png sheet.png cloud.ply\n"
                "  --seconds S        how long (default 3)\n"
                "  --frames N         stop after N delivered frames\n%s%s%s"
                "example: tarnel stream --seconds 5 --out pictures --rgb-resolution 0\n",
                kDeviceHelp, kPictureHelp, kSettingsHelp);
    return 0;
  }
  if (!checkKnown(a, join(join(values, kSessionSwitches), {"no-cloud"}), "stream", &rc)) return rc;
  setVerbose(a);
  SessionOptions so;
  Limits limits;
  if (!parseSession(a, &so, &error) || !parseLimits(a, &limits, &error)) return usageError("stream", error);

  CameraSession session;
  FrameCollector collector(FrameCollector::Options{a.value("digests").has_value(), true, 0});
  if (!session.open(so, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  session.camera().setFrameListener(&collector);
  const auto t0 = std::chrono::steady_clock::now();
  if (!session.start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("streaming from the %s\n", session.description().c_str());
  std::fflush(stdout);
  waitForStream(collector, limits, "streaming");
  session.stop();
  printStats(collector, session.engine(),
             std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  if (collector.frames() == 0) {
    std::fprintf(stderr, "no frames arrived\n");
    return 1;
  }
  if (!writeDigests(a.value("digests"), collector)) return 1;
  return savePictures(session, collector, a, "tarnel-output");
}

// ---------------------------------------------------------------- record

int runRecord(const std::vector<std::string>& words) {
  Arguments a;
  std::string error;
  int rc = 0;
  const auto values = join(kSessionValues, {"seconds", "frames", "out", "digests"});
  if (!a.parse(words, values, &error)) return usageError("record", error);
  if (a.has("help")) {
    std::printf("usage: tarnel record --out FILE [--seconds S | --frames N] [options]\n"
                "  Records the composite frames exactly as the camera sent them, with the identification strings,\n"
                "  measuring ranges, pulse counts, calibration and settings that stream preparation read, to one\n"
                "  file (docs/RECORDING.md). The frames also run through the pipeline as in 'stream'.\n"
                "  --out FILE         the recording (required)\n"
                "  --seconds S        how long (default 3)\n"
                "  --frames N         stop after N recorded frames\n"
                "  --digests FILE     fingerprints of every delivered frame (compare with play --digests)\n%s%s"
                "example: tarnel record --seconds 5 --out scene.tnlrec && tarnel play scene.tnlrec\n",
                kDeviceHelp, kSettingsHelp);
    return 0;
  }
  if (!checkKnown(a, join(values, kSessionSwitches), "record", &rc)) return rc;
  setVerbose(a);
  SessionOptions so;
  Limits limits;
  if (!parseSession(a, &so, &error) || !parseLimits(a, &limits, &error)) return usageError("record", error);
  const auto out = a.value("out");
  if (!out) return usageError("record", "--out FILE is required");

  CameraSession session;
  FrameCollector collector(FrameCollector::Options{a.value("digests").has_value(), false, 0});
  RecordingTap tap(limits.frames);
  if (!session.open(so, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  session.camera().setFrameListener(&collector);
  session.camera().setCompositeFrameListener(&tap);
  const auto t0 = std::chrono::steady_clock::now();
  if (!session.start(&error) || !tap.begin(*out, session.snapshot(), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("recording the %s to %s\n", session.description().c_str(), out->c_str());
  std::fflush(stdout);
  {
    const bool byFrames = limits.frames != 0;
    Progress progress("recording", byFrames ? limits.frames : static_cast<uint64_t>(limits.seconds * 10));
    if (!byFrames) progress.setUnit(0.1, "s");
    for (;;) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      progress.update(byFrames ? tap.frames() : static_cast<uint64_t>(elapsed * 10));
      if (tap.full() || elapsed >= limits.seconds) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    progress.finish();
  }
  // The recorded frames still in the pipeline are delivered before the stop,
  // so the live run shows every frame the recording holds.
  tap.stopTaking();
  const int lastRecorded = static_cast<int>(tap.frames()) - 1;
  const auto drainUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (collector.maxIndex() < lastRecorded && std::chrono::steady_clock::now() < drainUntil) {
    collector.waitFrames(collector.frames() + 1, std::chrono::milliseconds(100));
  }
  session.stop();
  if (!tap.finish(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("recorded %llu composite frames, %llu bytes\n", static_cast<unsigned long long>(tap.frames()),
              static_cast<unsigned long long>(tap.bytes()));
  printStats(collector, session.engine(),
             std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  if (!writeDigests(a.value("digests"), collector, static_cast<int>(tap.frames()))) return 1;
  return tap.frames() > 0 ? 0 : 1;
}

// ---------------------------------------------------------------- play

int runPlay(const std::vector<std::string>& words) {
  Arguments a;
  std::string error;
  int rc = 0;
  const std::vector<std::string> values = {"seconds", "frames", "out", "prefix", "cloud-step", "period-ms", "digests"};
  if (!a.parse(words, values, &error)) return usageError("play", error);
  if (a.has("help")) {
    std::printf("usage: tarnel play FILE [options]\n"
                "  Plays a recording through the pipeline as if it were the camera: the virtual camera answers\n"
                "  with the recorded device and sends the recorded frames at their recorded pace; the engine\n"
                "  runs with the recorded settings. Prints the statistics and writes the last frame's pictures.\n"
                "  --loop             round and round (with --seconds or --frames)\n"
                "  --lockstep         each frame only once the previous one was delivered (a slow machine drops none)\n"
                "  --period-ms N      milliseconds between frames instead of the recorded pace\n"
                "  --seconds S        stop after S seconds\n"
                "  --frames N         stop after N delivered frames\n"
                "  --no-pictures      statistics only\n%s"
                "examples: tarnel play scene.tnlrec --out replay\n"
                "          tarnel record --out s.tnlrec --digests live.txt && tarnel play s.tnlrec --digests replay.txt &&\n"
                "          diff live.txt replay.txt\n",
                kPictureHelp);
    return 0;
  }
  if (!checkKnown(a, {"seconds", "frames", "out", "prefix", "cloud-step", "period-ms", "digests", "loop", "lockstep", "no-pictures",
                      "no-cloud", "verbose", "help"},
                  "play", &rc)) {
    return rc;
  }
  if (a.positional().size() != 1) return usageError("play", "one recording file, please");
  setVerbose(a);
  SessionOptions so;
  so.playFile = a.positional().front();
  so.loop = a.has("loop");
  so.framePeriod = std::chrono::milliseconds(0);
  std::optional<long> period;
  if (!a.integer("period-ms", &period, &error) || !inRange(period, 1, 10000)) return usageError("play", "--period-ms wants 1 to 10000");
  if (period) so.framePeriod = std::chrono::milliseconds(*period);
  Limits limits;
  limits.seconds = 3600;
  if (!parseLimits(a, &limits, &error)) return usageError("play", error);

  CameraSession session;
  FrameCollector collector(FrameCollector::Options{a.value("digests").has_value(), true, 0});
  if (!session.open(so, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  session.camera().setFrameListener(&collector);
  if (a.has("lockstep")) {
    // The next frame once the previous one was delivered (or after a second,
    // for a frame the pipeline dropped).
    auto handedAt = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    session.playback()->setGate([&collector, handedAt](uint64_t played) {
      const auto now = std::chrono::steady_clock::now();
      if (collector.frames() < played && now - *handedAt < std::chrono::seconds(1)) return false;
      *handedAt = now;
      return true;
    });
  }
  const auto t0 = std::chrono::steady_clock::now();
  if (!session.start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("playing the %s\n", session.description().c_str());
  std::fflush(stdout);
  // Done when every frame was sent and nothing more was delivered for a while.
  uint64_t lastCount = 0;
  auto lastChange = std::chrono::steady_clock::now();
  auto drained = [&]() {
    const uint64_t n = collector.frames();
    const auto now = std::chrono::steady_clock::now();
    if (n != lastCount) {
      lastCount = n;
      lastChange = now;
    }
    return session.playback()->finished() && now - lastChange > std::chrono::milliseconds(700);
  };
  if (so.loop || limits.frames != 0 || a.value("seconds")) {
    waitForStream(collector, limits, "playing", so.loop ? std::function<bool()>() : drained);
  } else {
    Limits whole;
    whole.frames = session.playback()->recording().frames.size();
    whole.seconds = 3600;
    waitForStream(collector, whole, "playing", drained);
  }
  session.stop();
  std::printf("played %llu of %zu recorded frames\n", static_cast<unsigned long long>(session.playback()->framesPlayed()),
              session.playback()->recording().frames.size());
  printStats(collector, session.engine(),
             std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  if (collector.frames() == 0) {
    std::fprintf(stderr, "no frames were delivered\n");
    return 1;
  }
  if (!writeDigests(a.value("digests"), collector)) return 1;
  if (a.has("no-pictures")) return 0;
  return savePictures(session, collector, a, "tarnel-replay");
}

// ---------------------------------------------------------------- set

int runSet(const std::vector<std::string>& words) {
  Arguments a;
  std::string error;
  int rc = 0;
  if (!a.parse(words, {"device", "period-ms"}, &error)) return usageError("set", error);
  if (a.has("help") || a.positional().empty()) {
    std::printf("usage: tarnel set [--device D] SETTING VALUE [SETTING VALUE ...]\n"
                "  Starts the stream, sends each setting to the camera in the order given, reports the result\n"
                "  and what the camera reports back, and stops.\n"
                "  work-mode N        0-3 (1: depth, IR and colour; 2: colour only; 3: standby)\n"
                "  depth-range N      0 near, 1 mid, 2 far\n"
                "  pulse-count N      -1: the depth range's own count\n"
                "  bg-threshold N     background threshold\n"
                "  gmm-gain N         ToF gain\n"
                "  rgb-resolution N   0 1920x1080, 1 1280x720, 2 640x360\n"
                "  exposure T         colour exposure time (with gain; automatic exposure goes off)\n"
                "  gain G             colour gain\n"
                "  rgb-aec on|off     colour automatic exposure\n"
                "  ld N               laser status\n"
                "  restart 1          restart the camera\n"
                "  boot-mode 1        switch to the boot loader (for 'tarnel upgrade')\n%s"
                "example: tarnel set depth-range 1 exposure 8 gain 2\n",
                kDeviceHelp);
    return a.has("help") ? 0 : 2;
  }
  if (!checkKnown(a, {"device", "period-ms", "verbose", "help"}, "set", &rc)) return rc;
  const auto& p = a.positional();
  if (p.size() % 2 != 0) return usageError("set", "settings come as SETTING VALUE pairs");
  static const std::vector<std::string> kSettings = {"work-mode", "pulse-count", "bg-threshold", "gmm-gain",
                                                     "depth-range", "rgb-resolution", "exposure", "gain",
                                                     "rgb-aec", "ld", "restart", "boot-mode"};
  for (size_t i = 0; i < p.size(); i += 2) {
    if (std::find(kSettings.begin(), kSettings.end(), p[i]) == kSettings.end()) {
      return usageError("set", "unknown setting '" + p[i] + "'");
    }
  }
  setVerbose(a);
  SessionOptions so;
  if (!parseSession(a, &so, &error)) return usageError("set", error);
  CameraSession session;
  if (!session.open(so, &error) || !session.start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  UVCCamera& cam = session.camera();
  std::optional<float> exposure, gain;
  int failures = 0;
  auto report = [&](const std::string& what, bool ok) {
    std::printf("%-28s %s\n", what.c_str(), ok ? "ok" : "FAILED");
    if (!ok) ++failures;
  };
  for (size_t i = 0; i < p.size(); i += 2) {
    const std::string& k = p[i];
    const std::string& v = p[i + 1];
    char* end = nullptr;
    const double num = std::strtod(v.c_str(), &end);
    const bool numeric = !v.empty() && *end == '\0';
    const bool onOff = v == "on" || v == "off";
    if (k == "rgb-aec" ? !onOff : !numeric) {
      std::fprintf(stderr, "tarnel set: '%s' is not a value for %s\n", v.c_str(), k.c_str());
      ++failures;
      continue;
    }
    const int n = static_cast<int>(num);
    const std::string what = k + " " + v;
    if (k == "work-mode") report(what, cam.setWorkMode(n) == 0);
    else if (k == "pulse-count") report(what, cam.setPulseCount(n) == 0);
    else if (k == "bg-threshold") report(what, cam.setBGThreshold(n) == 0);
    else if (k == "gmm-gain") report(what, cam.setGmmGain(n) == 0);
    else if (k == "depth-range") report(what, cam.setDepthRange(n) == 0);
    else if (k == "rgb-resolution") report(what, cam.setRgbResolution(n) == 0);
    else if (k == "exposure") exposure = static_cast<float>(num);
    else if (k == "gain") gain = static_cast<float>(num);
    else if (k == "rgb-aec") report(what, cam.setRgbAecEnabled(v == "on") == 0);
    else if (k == "ld") report(what, cam.setLDStatus(n) == 0);
    else if (k == "restart") report(what, cam.restartCamera() == 0);
    else if (k == "boot-mode") report(what, cam.resetToBootmode() == 1);
  }
  if (exposure || gain) {
    char what[64];
    std::snprintf(what, sizeof what, "exposure %g gain %g", exposure.value_or(0), gain.value_or(1));
    report(what, cam.setRgbExplosureTimeAndGain(exposure.value_or(0), gain.value_or(1)) == 0);
  }
  UVCPreview* e = session.engine();
  std::printf("now: work mode %d (camera reports %u), depth range %d, pulse count %d, bg threshold %d, gmm gain %d, "
              "colour resolution %d\n",
              e->workMode.load(), e->deviceStatusWorkMode(), cam.getDepthRange(), cam.getPulseCount(),
              cam.getBGThreshold(), cam.getGmmGain(), e->rgbResolution.load());
  if (session.isVirtual()) std::printf("(the virtual camera forgets its settings when the tool ends)\n");
  session.stop();
  return failures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- upgrade

int runUpgrade(const std::vector<std::string>& words) {
  Arguments a;
  std::string error;
  int rc = 0;
  if (!a.parse(words, {"device", "loader", "image", "image-device", "log-dir"}, &error)) {
    return usageError("upgrade", error);
  }
  if (a.has("help")) {
    std::printf("usage: tarnel upgrade --device D [--loader FILE] [--image FILE] [options]\n"
                "  Downloads the loader into the camera in boot-ROM mode (see 'tarnel set boot-mode 1'), then\n"
                "  writes the firmware image (plain or sparse) from sector 0 and resets the camera, showing the\n"
                "  write's progress.\n"
                "  --device D         /dev/bus/usb/BBB/DDD of the camera in boot-ROM mode, or virtual (a built-in\n"
                "                     boot ROM; without --loader/--image it makes a sample loader and image)\n"
                "  --loader FILE      the loader file\n"
                "  --image FILE       the firmware image\n"
                "  --image-device D   the device path for the image step when it differs after the loader\n"
                "  --log-dir DIR      where the upgrade log goes (default: the current directory)\n"
                "  --loader-only      only the loader step\n"
                "example: tarnel upgrade --device /dev/bus/usb/001/005 --loader loader.bin --image firmware.img\n");
    return 0;
  }
  if (!checkKnown(a, {"device", "loader", "image", "image-device", "log-dir", "loader-only", "verbose", "help"},
                  "upgrade", &rc)) {
    return rc;
  }
  setVerbose(a);
  const std::string device = a.value("device").value_or("virtual");
  const bool virtualDevice = device == "virtual";
  int bus = 1, addr = 2, imageBus = 1, imageAddr = 2;
  const std::string imageDevice = a.value("image-device").value_or(device);
  if (!virtualDevice &&
      (!CameraSession::parseUsbPath(device, &bus, &addr) || !CameraSession::parseUsbPath(imageDevice, &imageBus, &imageAddr))) {
    return usageError("upgrade", "--device wants /dev/bus/usb/BBB/DDD or virtual");
  }
  std::string loader = a.value("loader").value_or("");
  std::string image = a.value("image").value_or("");
  if (!virtualDevice && (loader.empty() || (image.empty() && !a.has("loader-only")))) {
    return usageError("upgrade", "a real camera needs --loader and --image");
  }

  std::unique_ptr<bootrom::BootRomModel> model;
  std::unique_ptr<bootrom::BootRomUsbBackend> backend;
  std::string tempDir;
  if (virtualDevice) {
    model = std::make_unique<bootrom::BootRomModel>();
    backend = std::make_unique<bootrom::BootRomUsbBackend>(*model);
    rk::setRKUsbBackend(backend.get());
    char tmpl[] = "/tmp/tarnel-upgrade-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      std::fprintf(stderr, "cannot make a temporary directory\n");
      return 1;
    }
    tempDir = tmpl;
    auto writeFile = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
      const std::string path = tempDir + "/" + name;
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      return path;
    };
    if (loader.empty()) {
      bootrom::LoaderFileBuilder b;
      b.add(1, "rv1108_ddr", bootrom::patternBytes(3000, 1))
          .add(2, "rv1108_usbplug", bootrom::patternBytes(9000, 3))
          .add(4, "FlashData", bootrom::patternBytes(500, 4));
      loader = writeFile("loader.bin", b.build());
      std::printf("sample loader: %s\n", loader.c_str());
    }
    if (image.empty()) {
      bootrom::SparseImageBuilder s;
      s.raw(bootrom::patternBytes(1 << 20, 7)).fill(0, 256).dontCare(128).raw(bootrom::patternBytes(1 << 19, 8));
      image = writeFile("firmware.img", s.build());
      std::printf("sample sparse image: %s\n", image.c_str());
    }
  }
  struct Cleanup {
    bool active;
    std::string dir;
    ~Cleanup() {
      if (!active) return;
      rk::setRKUsbBackend(nullptr);
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{virtualDevice, tempDir};

  upgrade::FirmwareUpgrade up;
  std::string logDir = a.value("log-dir").value_or(virtualDevice ? tempDir : ".");
  if (logDir.empty() || logDir.back() != '/') logDir += '/';
  up.setLogDirectory(logDir);

  // On a terminal the upgrade steps' own cursor-moving texts would garble the
  // progress bar: they go to /dev/null meanwhile, our lines to the terminal.
  std::FILE* msg = stdout;
  int savedStdout = -1;
  if (::isatty(STDOUT_FILENO) == 1) {
    std::fflush(stdout);
    savedStdout = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::FILE* terminal = savedStdout >= 0 ? ::fdopen(::dup(savedStdout), "w") : nullptr;
    if (terminal != nullptr && null >= 0 && ::dup2(null, STDOUT_FILENO) >= 0) {
      msg = terminal;
    } else if (terminal != nullptr) {
      std::fclose(terminal);
    }
    if (null >= 0) ::close(null);
  }
  struct StdoutRestore {
    std::FILE*& msg;
    int saved;
    ~StdoutRestore() {
      std::fflush(stdout);
      if (saved >= 0) {
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
      }
      if (msg != stdout) std::fclose(msg);
      msg = stdout;
    }
  } restore{msg, savedStdout};

  std::unique_ptr<Progress> bar;
  std::atomic<bool> failed{false};
  upgrade::setUpgradeStatusListener([&](int status, int value) {
    switch (status) {
      case upgrade::kStatusLoaderStart: std::fprintf(msg, "loader: downloading %s\n", loader.c_str()); break;
      case upgrade::kStatusLoaderEnd: std::fprintf(msg, "loader: download ended\n"); break;
      case upgrade::kStatusWriteStart:
        std::fprintf(msg, "image: writing %s\n", image.c_str());
        std::fflush(msg);
        bar = std::make_unique<Progress>("writing", 100);
        bar->update(0);
        break;
      case upgrade::kStatusWriteProgress:
        if (bar) bar->update(static_cast<uint64_t>(std::max(0, value)));
        break;
      case upgrade::kStatusWriteEnd:
        // Successful or not (status 6 or 7 follows): the bar ends where the
        // reports left it, at the share actually written.
        bar.reset();
        std::fprintf(msg, "image: write ended\n");
        break;
      case upgrade::kStatusResetDone: std::fprintf(msg, "camera reset: the new firmware starts\n"); break;
      case upgrade::kStatusFailed: failed = true; std::fprintf(msg, "upgrade step FAILED\n"); break;
      default: break;
    }
    std::fflush(msg);
  });
  struct ListenerReset {
    ~ListenerReset() { upgrade::setUpgradeStatusListener(nullptr); }
  } listenerReset;

  auto openFd = [&](const std::string& path) {
    return ::open(virtualDevice ? "/dev/null" : path.c_str(), O_RDWR | O_CLOEXEC);
  };
  auto productId = [&]() -> int {
    if (!model) return 0;
    rk::RKUsbDeviceDescriptor d;
    model->getDeviceDescriptor(&d);
    return d.idProduct;
  };
  int fd = openFd(device);
  if (fd < 0) {
    std::fprintf(stderr, "cannot open %s: %s\n", device.c_str(), std::strerror(errno));
    return 1;
  }
  int r = up.connectLoader(nullptr, rk::kRockchipVendorId, productId(), fd, bus, addr, device.c_str(), loader.c_str());
  ::close(fd);
  // The step's own account of the failure, when it has one beyond status 7.
  auto why = [&]() { return up.failure().empty() ? std::string() : ": " + up.failure(); };
  if (r != 0 || failed.load()) {
    std::fprintf(stderr, "loader step failed (%d)%s; see %slog.txt\n", r, why().c_str(), logDir.c_str());
    return 1;
  }
  if (a.has("loader-only")) return 0;
  fd = openFd(imageDevice);
  if (fd < 0) {
    std::fprintf(stderr, "cannot open %s: %s\n", imageDevice.c_str(), std::strerror(errno));
    return 1;
  }
  r = up.connectWriteAndReset(nullptr, rk::kRockchipVendorId, productId(), fd, imageBus, imageAddr,
                              imageDevice.c_str(), image.c_str());
  ::close(fd);
  if (r != 0 || failed.load()) {
    std::fprintf(stderr, "image step failed (%d)%s; see %slog.txt\n", r, why().c_str(), logDir.c_str());
    return 1;
  }
  if (model) {
    std::fprintf(msg, "virtual boot ROM: %d reset(s), %zu protocol errors\n", model->resetCount(),
                 model->protocolErrors().size());
  }
  std::fprintf(msg, "upgrade done\n");
  return 0;
}

}  // namespace tarnel::tools
