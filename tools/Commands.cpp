// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The subcommands of the tarnel tool: info, stream, record, play, convert, set, upgrade.
#include "Commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "Exports.h"
#include "FrameCollector.h"
#include "FrameExporter.h"
#include "Pictures.h"
#include "Progress.h"
#include "RecordingTap.h"
#include "StopSignals.h"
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

namespace {

// ---------------------------------------------------------------- checks

// --device: the names CameraSession::open takes.
const CLI::Validator kDeviceName(
    [](std::string& d) -> std::string {
      // The two numbers are thrown away: parseUsbPath is called for its verdict only. The other
      // names are matched by form, so a /dev/video node that does not exist passes here and is
      // found out when the session opens. "serial:" is 7 characters long, so the size test asks
      // for at least one character of serial number after it.
      int bus = 0, addr = 0;
      if (d == "virtual" || d == "virtual-usb" || d == "v4l2" || d.rfind("/dev/video", 0) == 0 ||
          CameraSession::parseUsbPath(d, &bus, &addr) || (d.rfind("serial:", 0) == 0 && d.size() > 7)) {
        // To CLI11 an empty string from a validator means the value is accepted; a text with
        // content is the error shown to the user.
        return {};
      }
      return "unknown device '" + d +
             "' (virtual, virtual-usb, v4l2, /dev/videoN, /dev/bus/usb/BBB/DDD or serial:NUMBER)";
    },
    "DEVICE");

// A directory that exists or can be made, and that we may write into.
bool writableDirectory(const std::string& dir, std::string* error) {
  // The error_code overloads report failure without throwing. The result of create_directories is
  // not used, because it is also false when the directory is already there; ec tells the two
  // apart. When ec is set, the is_directory call is skipped by the short circuit, so the message
  // still carries the reason of the first failure.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) {
    *error = "cannot create the directory " + dir + (ec ? ": " + ec.message() : "");
    return false;
  }
  // Being a directory is not enough: an existing one may belong to another user. errno is read
  // right after the failing access() call, which is what set it.
  if (::access(dir.c_str(), W_OK) != 0) {
    *error = "cannot write into " + dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// A file we may create or replace: its directory exists and is writable.
bool writableFile(const std::string& path, std::string* error) {
  // A bare name such as "scene.tnlrec" has no parent path, so the current directory "." is tested;
  // "out/scene.tnlrec" gives "out". Unlike writableDirectory, this does not make a missing
  // directory, it refuses the path.
  std::filesystem::path p(path);
  const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    *error = "cannot write " + path + ": no directory " + dir;
    return false;
  }
  if (std::filesystem::is_directory(p, ec)) {
    *error = "cannot write " + path + ": it is a directory";
    return false;
  }
  // For an existing file its own permission decides whether it can be replaced; for a new one the
  // directory's permission decides whether it can be created. Nothing is opened here, so an
  // earlier recording keeps its contents until the command really writes.
  const bool exists = ::access(path.c_str(), F_OK) == 0;
  if (::access(exists ? path.c_str() : dir.c_str(), W_OK) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Returns the usage status so that a command can refuse its arguments in one return statement.
// Failures that come later, from the camera or while writing files, give kExitFailure instead,
// which lets a script tell a wrong call from a failed run.
int usageError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "tarnel %s: %s (see tarnel %s --help)\n", command.c_str(), message.c_str(),
               command.c_str());
  return kExitUsage;
}

// ---------------------------------------------------------------- shared options

struct Limits {
  // Zero can stand for "not given" because the range checks in addLimitOptions start at 0.001
  // seconds and at 1 frame, so a user cannot enter it. runSeconds and waitForStream depend on
  // that.
  double seconds = 0;   // 0: not given
  uint64_t frames = 0;  // 0: by time
};

// Both limits may be given together; waitForStream then ends at whichever is reached first.
void addLimitOptions(CLI::App* c, Limits* l, const char* framesWhat) {
  c->add_option("--seconds", l->seconds, "how long (default 3)")->check(CLI::Range(0.001, 3600.0));
  c->add_option("--frames", l->frames, framesWhat)->check(CLI::Range(uint64_t{1}, uint64_t{1000000}));
}

// The seconds to run for: as given, else 3 (by time) or an hour's bound on a
// stalled stream when frames decide.
double runSeconds(const Limits& l, double byDefault = 3.0) {
  // Given seconds win even beside a frame count: "--seconds 5 --frames 100" runs for at most 5 s.
  // "--frames 100" alone gives 3600 s, which bounds a stream that delivers too few frames. With
  // neither, the caller's default holds: 3 s for stream and record, 3600 s for play.
  if (l.seconds > 0) return l.seconds;
  return l.frames != 0 ? 3600.0 : byDefault;
}

// The step thins the cloud made by writePictures alone. savePictures does not hand it to
// writeExports, whereas noCloud switches off the clouds of both.
struct PictureArguments {
  std::string out;
  std::string prefix;
  bool noCloud = false;
  int cloudStep = 2;
  std::string digests;
};

// CLI11 keeps pointers to these fields and fills them while parsing, so p must live until then.
// The default directory has to be assigned before capture_default_str(), which copies the field's
// value into the help text at the moment it is called.
void addPictureOptions(CLI::App* c, PictureArguments* p, const std::string& defaultOut) {
  p->out = defaultOut;
  c->add_option("--out", p->out, "where the pictures and exports go")->capture_default_str();
  c->add_option("--prefix", p->prefix, "file name prefix");
  c->add_flag("--no-cloud", p->noCloud, "no point clouds");
  c->add_option("--cloud-step", p->cloudStep, "every N-th pixel into the picture cloud")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  c->add_option("--digests", p->digests,
                "fingerprints of every delivered frame, one line each (compare runs with diff)");
}

// Everything about the outputs is checked before the camera is touched.
bool checkPictureOutputs(const PictureArguments& p, std::string* error) {
  // This creates the output directory as a side effect, so it exists even if the camera then fails
  // to open. The digest file is tested without being created.
  if (!writableDirectory(p.out, error)) return false;
  return p.digests.empty() || writableFile(p.digests, error);
}

// ---------------------------------------------------------------- streaming

enum class RunEnd { kDone, kInterrupted, kCameraLost };

// Streams until the limit, showing progress, and watches for a stop signal
// and for the camera's loss. `done` ends the wait early (playback: the
// recording was played and the pipeline has drained); `count` is the
// progress in frames when frames decide (default: frames delivered).
RunEnd waitForStream(CameraSession& session, FrameCollector& collector, const Limits& l, double seconds,
                     const std::string& label, std::string* lost, const std::function<bool()>& done = nullptr,
                     const std::function<uint64_t()>& count = nullptr) {
  // The clock starts here, after the stream was started, so the time spent on opening the camera
  // does not count against the limit.
  const auto start = std::chrono::steady_clock::now();
  const bool byFrames = l.frames != 0;
  // By time, the bar counts tenths of a second: 5 s become a total of 50, and after 2.37 s the
  // position is 23. setUnit(0.1, "s") turns these counts back into seconds for display.
  Progress progress(label, byFrames ? l.frames : static_cast<uint64_t>(seconds * 10));
  if (!byFrames) progress.setUnit(0.1, "s");
  RunEnd end = RunEnd::kDone;
  for (;;) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t got = count ? count() : collector.frames();
    progress.update(byFrames ? got : static_cast<uint64_t>(elapsed * 10));
    // The limits are tested before the stop signal and the loss of the camera. A run that reaches
    // its limit in the same round as a Ctrl-C therefore counts as done. Reaching the time bound
    // also counts as done, even when frames were to decide and too few came.
    if ((byFrames && got >= l.frames) || elapsed >= seconds || (done && done())) break;
    if (StopSignals::received() != 0) {
      end = RunEnd::kInterrupted;
      break;
    }
    // cameraLost() judges by the time since frames last arrived and needs to be asked regularly
    // while the stream runs; this loop is where that happens. It fills the text that reportEnd
    // prints later.
    if (session.cameraLost(lost)) {
      end = RunEnd::kCameraLost;
      break;
    }
    // With a count of the caller's own, got is not the collector's number, so waiting for the
    // collector to reach got + 1 would compare two different counts. The loop polls every 50 ms
    // instead.
    if (count) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else {
      // Wakes on the next delivered frame, or after 100 ms when none comes, so that the stop
      // signal, the loss check and the time limit are still looked at while the stream stands
      // still.
      collector.waitFrames(got + 1, std::chrono::milliseconds(100));
    }
  }
  // Only a run that ended as planned completes its bar. After an early end the bar stays where it
  // was, and reportEnd begins its message with a line break to get off that line.
  if (end == RunEnd::kDone) progress.finish();
  std::fflush(stderr);
  return end;
}

// What ended a run early, on stderr; the exit status such an end gives.
int reportEnd(RunEnd end, const std::string& lost) {
  // The status returned is not the end of the command: callers keep it, go on to write the files
  // for the frames that did arrive, and return it afterwards. kDone yields kExitOk, which they
  // read as "let the later steps decide".
  switch (end) {
    case RunEnd::kInterrupted:
      std::fprintf(stderr, "\nstopped by %s: the files of what arrived so far are complete\n",
                   StopSignals::name());
      return StopSignals::exitStatus();
    case RunEnd::kCameraLost:
      std::fprintf(stderr, "\n%s\n", lost.c_str());
      return kExitFailure;
    case RunEnd::kDone:
      break;
  }
  return kExitOk;
}

void printStats(const FrameCollector& c, UVCPreview* e, double seconds) {
  // The commands pass the time since before the camera was opened, so it includes opening,
  // draining and stopping. The frame rate in the next line comes from the collector and need not
  // equal frames divided by these seconds.
  std::printf("frames received: %llu in %.1f s\n", static_cast<unsigned long long>(c.frames()), seconds);
  std::printf("frame rate: %.1f frames/s\n", c.framesPerSecond());
  std::printf("latency (arrival to delivery): mean %.1f ms, max %.1f ms\n", c.meanLatencyMs(),
              c.maxLatencyMs());
  if (e != nullptr) {
    const auto& s = e->stats();
    // "delivered" is what reached the application, not what the callback
    // stage took: a frame it takes may still carry nothing to deliver.
    std::printf(
        "pipeline: %u composite frames demultiplexed, %llu ToF and %llu colour frames queued, "
        "%llu taken for delivery, %llu delivered\n",
        e->statusRecord().frameCounter.load(), static_cast<unsigned long long>(s.tofQueued.load()),
        static_cast<unsigned long long>(s.rgbQueued.load()),
        static_cast<unsigned long long>(s.callbackTaken.load()), static_cast<unsigned long long>(c.frames()));
  }
  std::fflush(stdout);
}

// One line per delivered frame: index and the fingerprints of depth, IR and
// colour (0: absent). Two runs delivered the same frames when the files match.
bool writeDigests(const std::string& path, const FrameCollector& c, int below = -1) {
  // No --digests given: nothing to write counts as success, so callers can call this without
  // testing the option first.
  if (path.empty()) return true;
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  size_t lines = 0;
  for (const auto& [index, d] : c.digests()) {
    // Keeps frames from index `below` on out of the file; a negative value keeps none out. record
    // passes the number of frames it recorded: with 90 recorded, only indices 0 to 89 are listed,
    // and frames delivered live beyond the recording do not show up as differences against a later
    // play.
    if (below >= 0 && index >= below) continue;
    ++lines;
    // The fingerprints are zero-padded to 16 hex digits, so equal frames give identical lines and
    // a plain text diff is enough to compare two runs.
    std::fprintf(f, "%d %016llx %016llx %016llx\n", index, static_cast<unsigned long long>(d.depth),
                 static_cast<unsigned long long>(d.ir), static_cast<unsigned long long>(d.colour));
  }
  // fclose writes out what is still buffered, so a disk that filled up can show itself only here.
  // The success line is printed only after that.
  const bool ok = std::fclose(f) == 0;
  if (ok) std::printf("wrote %s (fingerprints of %zu delivered frames)\n", path.c_str(), lines);
  return ok;
}

// The calibration of the stream's current output (sizes and intrinsics as
// the engine adapted them), for calibration.json.
OutputCalibration outputCalibration(CameraSession& session, const CollectedFrame* frame) {
  // Without an engine the calibration is returned with its default values. Otherwise the sizes
  // come first from the stream's current output and are then replaced by those of the given frame.
  OutputCalibration c;
  UVCPreview* e = session.engine();
  if (e == nullptr) return c;
  c.depthWidth = static_cast<int>(e->stream().depthOutWidth.load());
  c.depthHeight = static_cast<int>(e->stream().depthOutHeight.load());
  c.colourWidth = static_cast<int>(e->stream().rgbOutWidth.load());
  c.colourHeight = static_cast<int>(e->stream().rgbOutHeight.load());
  session.camera().getDepthCameraParameter(&c.depth);
  session.camera().getRgbCameraParameter(&c.colour);
  session.camera().getCameraExtrinsicPara(&c.extrinsic);
  // The frame's own sizes take precedence, so that calibration.json describes the images written
  // beside it. Whether depth lies on the colour grid can only be asked of a frame that has depth;
  // without one the field keeps its default.
  if (frame != nullptr && frame->depth.present()) {
    c.depthWidth = frame->depth.width;
    c.depthHeight = frame->depth.height;
    c.depthOnColourGrid = session.depthOnColourGrid(*frame);
  }
  if (frame != nullptr && frame->colour.present()) {
    c.colourWidth = frame->colour.width;
    c.colourHeight = frame->colour.height;
  }
  // The identification strings come from the session's snapshot, which needs a started stream, so
  // this function is for use after openAndStart succeeded.
  const virt::RecordingHeader h = session.snapshot();
  c.serialNumber = h.info.serialNumber;
  c.firmwareVersion = h.info.firmwareVersion;
  return c;
}

// frame may be null, when nothing was delivered; the calibration then holds the stream's own
// output sizes.
bool writeCalibration(CameraSession& session, const CollectedFrame* frame, const std::string& path) {
  std::ofstream out(path);
  out << calibrationJson(outputCalibration(session, frame));
  // Closing before the test matters: the last buffered bytes are written by close(), and a failure
  // there sets the stream's error state that the next line reads.
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("wrote %s\n", path.c_str());
  return true;
}

// Works on the last delivered frame: first the pictures, then the exports, then the calibration.
// The first step that fails ends the sequence, and files already written stay in place.
int savePictures(CameraSession& session, const FrameCollector& collector, const PictureArguments& p) {
  const CollectedFrame frame = collector.last();
  // A negative index marks that the collector has no frame to give.
  if (frame.index < 0) {
    std::fprintf(stderr, "no frame was delivered: nothing to draw\n");
    return kExitFailure;
  }
  PictureOptions po;
  po.directory = p.out;
  po.prefix = p.prefix;
  po.writeCloud = !p.noCloud;
  po.cloudStep = p.cloudStep;
  std::string error;
  // The same test ran before the stream started. Repeating it makes the directory again if it was
  // removed while the stream ran.
  if (!writableDirectory(po.directory, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitFailure;
  }
  PictureResult result;
  // One set of intrinsics serves both the pictures and the exports, so their point clouds are
  // computed from the same camera model. It is chosen by the frame, since depth may lie on the
  // colour camera's grid.
  const Intrinsics k = session.intrinsicsFor(frame);
  if (!writePictures(frame, k, po, &result, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitFailure;
  }
  ExportOptions eo;
  eo.directory = p.out;
  eo.prefix = p.prefix;
  eo.writeCloud = !p.noCloud;
  // The exports get the list that writePictures was given, and the loop further down prints that
  // list once both have succeeded.
  if (!writeExports(frame, k, eo, &result.files, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitFailure;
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
  // The prefix goes directly before the name, without a separator: directory "pics" and prefix
  // "a-" give "pics/a-calibration.json".
  if (!writeCalibration(session, &frame, p.out + "/" + p.prefix + "calibration.json")) return kExitFailure;
  return kExitOk;
}

// The table has three groups of three ranges, counted from 0, which matches --depth-range N: the
// group is N/3 and the column N%3. For example 5 is group 1, far, and 7 is group 2, mid.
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

// Starts a new row after perLine values: nine values with perLine 3 print as a 3 by 3 matrix.
// Continuation rows print an empty name in the same 22-character field, which keeps the columns
// aligned.
template <size_t N>
void printRow(const char* name, const std::array<double, N>& v, size_t perLine) {
  std::printf("  %-22s", name);
  for (size_t i = 0; i < N; ++i) {
    if (i != 0 && i % perLine == 0) std::printf("\n  %-22s", "");
    std::printf(" %12.6f", v[i]);
  }
  std::printf("\n");
}

// Takes the same header type from a loaded recording and from a live session's snapshot(), so
// `info` prints both in one layout and the two outputs can be compared line by line.
void printHeader(const virt::RecordingHeader& h) {
  std::printf("identification:\n");
  std::printf("  PCBA:             %s\n", h.info.pcba.c_str());
  std::printf("  serial number:    %s\n", h.info.serialNumber.c_str());
  std::printf("  firmware version: %s\n", h.info.firmwareVersion.c_str());
  std::printf("  hardware version: %s\n", h.info.hardwareVersion.c_str());
  std::printf("  flash type:       %s\n", h.info.flashType.c_str());
  printRanges(h.ranges);
  // This row has no line break of its own; the format string of the calibration heading below
  // begins with one.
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
  std::printf(
      "settings: work mode %u, depth range %u, colour resolution %u, mirror %u, mapping%s%s%s, %s mode\n",
      s.workMode, s.depthRange, s.rgbResolution, s.imageMirror, s.mapDepthToRgb ? " depth-to-rgb" : "",
      s.mapRgbToDepth ? " rgb-to-depth" : "", s.mapRgbToIr ? " rgb-to-ir" : "", s.usbMode ? "USB" : "V4L2");
}

// Prints the reason of a failure itself, so a caller just returns the status it gets.
int openAndStart(CameraSession& session, const SessionOptions& so, const std::function<void()>& beforeStart) {
  std::string error;
  if (!session.open(so, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitFailure;
  }
  // Runs between open and start because listeners must be in place before the first frame arrives,
  // while a playback object to set a gate on exists only after open().
  if (beforeStart) beforeStart();
  if (!session.start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

// Uses the steady clock, so a change of the system's date during a run does not distort the time
// printed.
double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// ---------------------------------------------------------------- session options

void addSessionOptions(CLI::App* c, SessionArguments* s) {
  c->add_option(
       "--device", s->device,
       "virtual (the built-in virtual camera over V4L2), virtual-usb, v4l2 or /dev/videoN (a real camera "
       "over V4L2), /dev/bus/usb/BBB/DDD (over USB), serial:NUMBER (the camera of that serial number)")
      ->check(kDeviceName)
      ->capture_default_str();
  c->add_option("--work-mode", s->workMode, "0-3 (1: depth, IR and colour; 2: colour only; 3: standby)")
      ->check(CLI::Range(0, 3));
  // The number combines two choices: 4 means group 1 and its mid range, 8 means group 2 and its
  // far range. `tarnel info` prints the limits of these groups.
  c->add_option("--depth-range", s->depthRange, "0-8: range group N/3, near, mid or far by N%3")
      ->check(CLI::Range(0, 8));
  c->add_option("--rgb-resolution", s->rgbResolution, "0 1920x1080, 1 1280x720, 2 640x360")
      ->check(CLI::Range(0, 2));
  c->add_option("--mirror", s->mirror, "0 none, 1 left-right, 2 top-bottom, 3 both")->check(CLI::Range(0, 3));
  c->add_option("--map", s->map,
                "rgb-to-depth (depth and IR registered onto colour; default), depth-to-rgb, none")
      ->check(CLI::IsMember({"rgb-to-depth", "depth-to-rgb", "none"}));
  c->add_flag("--motion", s->motion, "virtual camera: the sphere rolls to and fro");
  c->add_option("--period-ms", s->periodMs, "virtual camera: milliseconds between frames")
      ->check(CLI::Range(1, 10000))
      ->capture_default_str();
  c->add_option("--unplug-after", s->unplugAfter,
                "virtual camera: it leaves the bus after N frames (what a lost camera does)")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1000000}));
  c->add_flag("--verbose", s->verbose, "the library's log on stderr");
}

// Negative numbers stand for "option not given" and leave the optional empty, so the engine keeps
// its own default. Zero is a real choice: --work-mode 0 is passed on, and a test for non-zero
// would lose it.
SessionOptions sessionOptionsFrom(const SessionArguments& a) {
  SessionOptions s;
  s.device = a.device;
  if (a.workMode >= 0) s.settings.workMode = a.workMode;
  if (a.depthRange >= 0) s.settings.depthRange = a.depthRange;
  if (a.rgbResolution >= 0) s.settings.rgbResolution = a.rgbResolution;
  if (a.mirror >= 0) s.settings.mirror = a.mirror;
  s.framePeriod = std::chrono::milliseconds(a.periodMs);
  // The three mapping flags are set together for each accepted name, so no combination is left
  // half from the option and half from the engine. A text that matches none of the names leaves
  // the three empty.
  if (a.map == "rgb-to-depth") {  // depth and IR registered onto colour (the engine's default)
    s.settings.depthToRgb = false;
    s.settings.rgbToDepth = true;
    s.settings.rgbToIr = true;
  } else if (a.map == "depth-to-rgb") {  // colour registered onto depth
    s.settings.depthToRgb = true;
    s.settings.rgbToDepth = false;
    s.settings.rgbToIr = false;
  } else if (a.map == "none") {
    s.settings.depthToRgb = false;
    s.settings.rgbToDepth = false;
    s.settings.rgbToIr = false;
  }
  s.motion = a.motion;
  s.unplugAfterFrames = a.unplugAfter;
  return s;
}

void applyVerbosity(const SessionArguments& a) { tarnel::setLogToStderr(a.verbose); }

// ---------------------------------------------------------------- info

void addInfoCommand(ToolCommandLine& tool) {
  struct Args {
    SessionArguments session;
    std::string play;
  };
  // The command's callback runs long after this function has returned, and CLI11 writes parsed
  // values through pointers into Args. The shared pointer captured by the callback keeps Args
  // alive for both. The other commands follow the same pattern.
  auto a = std::make_shared<Args>();
  CLI::App* c = tool.addCommand(
      "info",
      "identification strings, measuring ranges, calibration and settings of the camera or a recording",
      [a]() -> int {
        applyVerbosity(a->session);
        std::string error;
        if (!a->play.empty()) {
          virt::Recording rec;
          // A load that reports an error but still yielded frames is shown all the same, so a
          // recording that could be read in part can be inspected. Only one without a single frame
          // is refused.
          if (!virt::Recording::load(a->play, &rec, &error) && rec.frames.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return kExitFailure;
          }
          std::printf("recording %s: version %u, %zu composite frames", a->play.c_str(), rec.header.version,
                      rec.frames.size());
          // A time span needs at least two frames, and front() and back() must not be called on an
          // empty list. Times are in microseconds: 0 for the first frame and 2970000 for the last
          // print as 2.97 s.
          if (rec.frames.size() > 1) {
            std::printf(" over %.2f s",
                        static_cast<double>(rec.frames.back().timeUs - rec.frames.front().timeUs) / 1e6);
          }
          std::printf("\n");
          printHeader(rec.header);
          return kExitOk;
        }
        CameraSession session;
        // The stream has to run even though no frame is looked at: the strings, ranges and
        // calibration that snapshot() returns are read from the camera during preparation.
        if (const int rc = openAndStart(session, sessionOptionsFrom(a->session), nullptr); rc != 0) return rc;
        std::printf("%s\n", session.description().c_str());
        printHeader(session.snapshot());
        // These values differ from the calibration that printHeader shows: there it is as read
        // from the camera, here it is adapted to the output size in force.
        CameraParameters d{};
        RgbCameraParameters k{};
        session.camera().getDepthCameraParameter(&d);
        session.camera().getRgbCameraParameter(&k);
        UVCPreview* e = session.engine();
        std::printf("output: depth/IR %ux%u, colour %ux%u\n", e->stream().depthOutWidth.load(),
                    e->stream().depthOutHeight.load(), e->stream().rgbOutWidth.load(),
                    e->stream().rgbOutHeight.load());
        std::printf(
            "intrinsics for the output: depth fx %.3f fy %.3f cx %.3f cy %.3f; colour fx %.3f fy %.3f cx "
            "%.3f cy %.3f\n",
            d.fx, d.fy, d.cx, d.cy, k.fx, k.fy, k.cx, k.cy);
        session.stop();
        return kExitOk;
      });
  addSessionOptions(c, &a->session);
  // CLI11 rejects --play together with a --device typed by the user. The default device does not
  // count as typed, so --play alone is accepted.
  c->add_option("--play", a->play, "print a recording's header instead")
      ->check(CLI::ExistingFile)
      ->excludes("--device");
  c->footer("examples: tarnel info\n          tarnel info --play scene.tnlrec");
}

// ---------------------------------------------------------------- stream

void addStreamCommand(ToolCommandLine& tool) {
  struct Args {
    SessionArguments session;
    Limits limits;
    PictureArguments pictures;
  };
  auto a = std::make_shared<Args>();
  CLI::App* c = tool.addCommand(
      "stream",
      "stream N seconds or frames; write colour-mapped depth, IR, colour, overlay, contact sheet, 16-bit "
      "depth and "
      "IR, point clouds and the calibration of the last frame",
      [a]() -> int {
        std::string error;
        if (!checkPictureOutputs(a->pictures, &error)) return usageError("stream", error);
        applyVerbosity(a->session);
        StopSignals signals;
        CameraSession session;
        // The first option asks for fingerprints, needed only when a digest file was named. The
        // second is true here, in play and in convert, which can ask the collector for its last
        // frame afterwards, and false in record, which does not.
        FrameCollector collector(FrameCollector::Options{!a->pictures.digests.empty(), true, 0});
        const auto t0 = std::chrono::steady_clock::now();
        if (const int rc = openAndStart(session, sessionOptionsFrom(a->session),
                                        [&] { session.camera().setFrameListener(&collector); });
            rc != 0) {
          return rc;
        }
        std::printf("streaming from the %s\n", session.description().c_str());
        std::fflush(stdout);
        std::string lost;
        const RunEnd end =
            waitForStream(session, collector, a->limits, runSeconds(a->limits), "streaming", &lost);
        // The stream must end here, before the function returns. The collector is declared after
        // the session and so is destroyed before it, while the camera still has its address as the
        // listener.
        session.stop();
        const int endStatus = reportEnd(end, lost);
        printStats(collector, session.engine(), secondsSince(t0));
        if (collector.frames() == 0) {
          std::fprintf(stderr, "no frames arrived\n");
          // A signal or a lost camera explains the missing frames better than a general failure,
          // so that status is preferred if there is one.
          return endStatus != 0 ? endStatus : kExitFailure;
        }
        if (!writeDigests(a->pictures.digests, collector)) return kExitFailure;
        const int rc = savePictures(session, collector, a->pictures);
        // After an early end its status is returned, not the result of the pictures, although they
        // were still written. A script can thus tell a complete run from one that was cut short.
        return endStatus != 0 ? endStatus : rc;
      });
  addSessionOptions(c, &a->session);
  addLimitOptions(c, &a->limits, "stop after N delivered frames");
  addPictureOptions(c, &a->pictures, "tarnel-output");
  c->footer(
      "Files: depth.png ir.png colour.png overlay.png sheet.png cloud.ply (pictures), depth16.png ir16.png\n"
      "points.ply calibration.json (exports, docs/EXPORTS.md). Ctrl-C stops early and still writes them.\n"
      "example: tarnel stream --seconds 5 --out pictures --rgb-resolution 0");
}

// ---------------------------------------------------------------- record

void addRecordCommand(ToolCommandLine& tool) {
  struct Args {
    SessionArguments session;
    Limits limits;
    std::string out;
    std::string digests;
  };
  auto a = std::make_shared<Args>();
  CLI::App* c = tool.addCommand(
      "record",
      "record the raw composite frames, with what stream preparation read from the camera, to one file",
      [a]() -> int {
        std::string error;
        if (!writableFile(a->out, &error) || (!a->digests.empty() && !writableFile(a->digests, &error))) {
          return usageError("record", error);
        }
        applyVerbosity(a->session);
        StopSignals signals;
        CameraSession session;
        FrameCollector collector(FrameCollector::Options{!a->digests.empty(), false, 0});
        // The frame limit counts recorded frames, not delivered ones, so the tap gets it;
        // tap.full() then ends the wait.
        RecordingTap tap(a->limits.frames);
        const auto t0 = std::chrono::steady_clock::now();
        if (const int rc = openAndStart(session, sessionOptionsFrom(a->session),
                                        [&] {
                                          session.camera().setFrameListener(&collector);
                                          session.camera().setCompositeFrameListener(&tap);
                                        });
            rc != 0) {
          return rc;
        }
        // The header is made from what preparation read from the camera, so the file can be begun
        // only after start(), although the tap has been registered as a listener since before it.
        if (!tap.begin(a->out, session.snapshot(), &error)) {
          std::fprintf(stderr, "%s\n", error.c_str());
          return kExitFailure;
        }
        std::printf("recording the %s to %s\n", session.description().c_str(), a->out.c_str());
        std::fflush(stdout);
        std::string lost;
        // Progress and the end follow the tap, since a composite frame is recorded before the
        // pipeline has delivered it. With 100 frames wanted, the wait can end while the collector
        // still stands at 97.
        const RunEnd end = waitForStream(
            session, collector, a->limits, runSeconds(a->limits), "recording", &lost,
            [&] { return tap.full(); }, [&] { return tap.frames(); });
        // The recorded frames still in the pipeline are delivered before the
        // stop, so the live run shows every frame the recording holds.
        tap.stopTaking();
        // Frame numbers start at 0, so 90 recorded frames end with index 89. With none recorded
        // this is -1.
        const int lastRecorded = static_cast<int>(tap.frames()) - 1;
        const auto drainUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Waits for delivery of the last recorded index, for 2 seconds at most: if the pipeline
        // dropped that frame, its index would not come. After an interruption or a loss there is
        // no waiting.
        while (end == RunEnd::kDone && collector.maxIndex() < lastRecorded &&
               std::chrono::steady_clock::now() < drainUntil) {
          collector.waitFrames(collector.frames() + 1, std::chrono::milliseconds(100));
        }
        session.stop();
        const int endStatus = reportEnd(end, lost);
        // The file is finished after the stream has stopped, and for early ends as well, which is
        // what leaves an interrupted recording complete up to that point. Its failure outranks the
        // status of the early end.
        if (!tap.finish(&error)) {
          std::fprintf(stderr, "%s\n", error.c_str());
          return kExitFailure;
        }
        std::printf("recorded %llu composite frames, %llu bytes%s\n",
                    static_cast<unsigned long long>(tap.frames()),
                    static_cast<unsigned long long>(tap.bytes()),
                    end == RunEnd::kDone ? "" : " (the recording is complete up to where it stopped)");
        printStats(collector, session.engine(), secondsSince(t0));
        if (!writeDigests(a->digests, collector, static_cast<int>(tap.frames()))) return kExitFailure;
        if (endStatus != 0) return endStatus;
        // A run without a single recorded frame counts as a failure, even if nothing else went
        // wrong.
        return tap.frames() > 0 ? kExitOk : kExitFailure;
      });
  addSessionOptions(c, &a->session);
  addLimitOptions(c, &a->limits, "stop after N recorded frames");
  c->add_option("--out", a->out, "the recording (docs/RECORDING.md)")->required();
  c->add_option("--digests", a->digests,
                "fingerprints of every delivered frame (compare with play --digests)");
  c->footer(
      "Records the composite frames exactly as the camera sent them, with the identification strings,\n"
      "measuring ranges, pulse counts, calibration and settings, to one file; the frames also run through "
      "the\n"
      "pipeline as in 'stream'. A lost camera or Ctrl-C ends the recording cleanly: it stays readable.\n"
      "example: tarnel record --seconds 5 --out scene.tnlrec && tarnel play scene.tnlrec");
}

// ---------------------------------------------------------------- play

namespace {

// Shared by play and convert. convert offers neither --loop nor --lockstep, so both stay false
// there, and it sets the delivery gate itself without asking.
struct PlaybackArguments {
  std::string file;
  bool loop = false;
  bool lockstep = false;
  int periodMs = 0;  // 0: the recorded pace
  bool verbose = false;
};

void addPlaybackOptions(CLI::App* c, PlaybackArguments* p, bool withLoop) {
  c->add_option("file", p->file, "the recording")->required()->check(CLI::ExistingFile);
  if (withLoop) {
    c->add_flag("--loop", p->loop, "round and round (with --seconds or --frames)");
    c->add_flag("--lockstep", p->lockstep,
                "each frame only once the previous one was delivered (a slow machine drops none)");
  }
  c->add_option("--period-ms", p->periodMs, "milliseconds between frames instead of the recorded pace")
      ->check(CLI::Range(1, 10000));
  c->add_flag("--verbose", p->verbose, "the library's log on stderr");
}

// The next frame once the previous one was delivered (or after a second,
// for a frame the pipeline dropped).
void gateOnDelivery(CameraSession& session, std::function<uint64_t()> delivered) {
  // The time of the last release lives in a shared object because the gate is stored as a function
  // object that may be copied; each copy must see the same time. It starts at now, so the first
  // wait is bounded too.
  auto handedAt = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  session.playback()->setGate([delivered, handedAt](uint64_t played) {
    const auto now = std::chrono::steady_clock::now();
    // Answers false to hold the next frame back. With 5 frames played and 4 delivered it holds
    // until the fifth is delivered, or until a second has passed since the gate last opened.
    // Without that bound, one dropped frame would stop the playback for good.
    if (delivered() < played && now - *handedAt < std::chrono::seconds(1)) return false;
    *handedAt = now;
    return true;
  });
}

// Done when every frame was sent and nothing more was delivered for a while.
std::function<bool()> drainedWhenPlayed(CameraSession& session, std::function<uint64_t()> delivered) {
  // Remembers the last count and when it changed. It is shared for the same reason as the time in
  // gateOnDelivery: copies of the returned function must work on one state.
  struct State {
    uint64_t last = 0;
    std::chrono::steady_clock::time_point changed = std::chrono::steady_clock::now();
  };
  auto st = std::make_shared<State>();
  // The session is captured by reference, so the returned function must not be used after the
  // session is gone. The callers hand it straight to waitForStream.
  return [&session, delivered, st]() {
    const uint64_t n = delivered();
    const auto now = std::chrono::steady_clock::now();
    if (n != st->last) {
      st->last = n;
      st->changed = now;
    }
    // finished() alone would end the run with the last frames still in the pipeline, hence 700 ms
    // without a new delivery as well. If 298 of 300 frames are delivered, the run ends shortly
    // after the last one, not at the hour's bound.
    return session.playback()->finished() && now - st->changed > std::chrono::milliseconds(700);
  };
}

}  // namespace

void addPlayCommand(ToolCommandLine& tool) {
  struct Args {
    PlaybackArguments playback;
    Limits limits;
    PictureArguments pictures;
    bool noPictures = false;
    uint64_t from = 0;
    uint64_t to = UINT64_MAX;
  };
  auto a = std::make_shared<Args>();
  CLI::App* c =
      tool.addCommand("play", "play a recording through the pipeline as if it were the camera", [a]() -> int {
        std::string error;
        // With --no-pictures the output directory is neither checked nor created; a digest file,
        // if named, is still checked below.
        if (!a->noPictures && !checkPictureOutputs(a->pictures, &error)) return usageError("play", error);
        if (a->noPictures && !a->pictures.digests.empty() && !writableFile(a->pictures.digests, &error)) {
          return usageError("play", error);
        }
        tarnel::setLogToStderr(a->playback.verbose);
        StopSignals signals;
        SessionOptions so;
        so.playFile = a->playback.file;
        so.loop = a->playback.loop;
        so.framePeriod = std::chrono::milliseconds(a->playback.periodMs);
        // Equal values are allowed and play exactly one frame, since both ends are inclusive.
        if (a->to < a->from) return usageError("play", "--to is before --from");
        so.playFrom = a->from;
        so.playTo = a->to;
        CameraSession session;
        FrameCollector collector(FrameCollector::Options{!a->pictures.digests.empty(), true, 0});
        const auto t0 = std::chrono::steady_clock::now();
        auto delivered = [&collector] { return collector.frames(); };
        if (const int rc = openAndStart(session, so,
                                        [&] {
                                          session.camera().setFrameListener(&collector);
                                          if (a->playback.lockstep) gateOnDelivery(session, delivered);
                                        });
            rc != 0) {
          return rc;
        }
        std::printf("playing the %s\n", session.description().c_str());
        std::fflush(stdout);
        Limits limits = a->limits;
        // Without --loop or a limit, the number of frames chosen becomes the limit: --from 10 --to
        // 19 gives 10, provided the recording has them. A bare --loop stays without a frame limit
        // and runs for the 3600 s passed to runSeconds.
        const bool bounded = so.loop || limits.frames != 0 || limits.seconds > 0;
        if (!bounded) limits.frames = session.playback()->recording().frames.size();
        std::string lost;
        // A looped recording has no last frame to drain after, so it gets an empty function, which
        // waitForStream skips, and ends by limit, signal or time.
        const RunEnd end =
            waitForStream(session, collector, limits, runSeconds(limits, 3600), "playing", &lost,
                          so.loop ? std::function<bool()>() : drainedWhenPlayed(session, delivered));
        session.stop();
        const int endStatus = reportEnd(end, lost);
        // The playback object is still there after stop(), so its counters can be read once they
        // no longer change.
        std::printf("played %llu of %zu recorded frames\n",
                    static_cast<unsigned long long>(session.playback()->framesPlayed()),
                    session.playback()->recording().frames.size());
        printStats(collector, session.engine(), secondsSince(t0));
        if (collector.frames() == 0) {
          std::fprintf(stderr, "no frames were delivered\n");
          return endStatus != 0 ? endStatus : kExitFailure;
        }
        if (!writeDigests(a->pictures.digests, collector)) return kExitFailure;
        // --no-pictures skips the images and the calibration; digests and statistics are written
        // either way.
        const int rc = a->noPictures ? kExitOk : savePictures(session, collector, a->pictures);
        return endStatus != 0 ? endStatus : rc;
      });
  addPlaybackOptions(c, &a->playback, true);
  addLimitOptions(c, &a->limits, "stop after N delivered frames");
  addPictureOptions(c, &a->pictures, "tarnel-replay");
  c->add_flag("--no-pictures", a->noPictures, "statistics only");
  c->add_option("--from", a->from, "start at this frame of the recording (from 0)")
      ->check(CLI::NonNegativeNumber);
  c->add_option("--to", a->to, "end after this frame (inclusive)")->check(CLI::NonNegativeNumber);
  c->footer(
      "The virtual camera answers with the recorded device and sends the recorded frames at their recorded\n"
      "pace; the engine runs with the recorded settings.\n"
      "examples: tarnel play scene.tnlrec --out replay\n"
      "          tarnel record --out s.tnlrec --digests live.txt && tarnel play s.tnlrec --digests "
      "replay.txt &&\n"
      "          diff live.txt replay.txt");
}

// ---------------------------------------------------------------- convert

void addConvertCommand(ToolCommandLine& tool) {
  struct Args {
    PlaybackArguments playback;
    std::string out;
    uint64_t from = 0;
    uint64_t to = UINT64_MAX;
    uint64_t every = 1;
    bool pictures = false;
    bool noCloud = false;
    // Differs from the other commands, where the picture cloud takes every second pixel: here each
    // pixel is used unless asked otherwise.
    int cloudStep = 1;
  };
  auto a = std::make_shared<Args>();
  CLI::App* c = tool.addCommand(
      "convert", "write every frame of a recording (or a range, or every N-th) as files other tools read",
      [a]() -> int {
        std::string error;
        if (a->to < a->from) return usageError("convert", "--to is before --from");
        if (!writableDirectory(a->out, &error)) return usageError("convert", error);
        tarnel::setLogToStderr(a->playback.verbose);
        StopSignals signals;
        SessionOptions so;
        so.playFile = a->playback.file;
        so.framePeriod = std::chrono::milliseconds(a->playback.periodMs);
        so.playFrom = a->from;
        so.playTo = a->to;
        so.playEvery = a->every;
        CameraSession session;
        FrameExporter::Options eo;
        eo.directory = a->out;
        eo.pictures = a->pictures;
        eo.writeCloud = !a->noCloud;
        eo.cloudStep = a->cloudStep;
        // Files are numbered as in the recording, not as the engine counts. With --from 30 --every
        // 3 the engine's frames 0, 1, 2 are frames 30, 33, 36 of the recording, and the second is
        // written under frame-000033. Both functions refer to the session, which is declared
        // earlier and so outlives the exporter.
        FrameExporter exporter(
            eo, [&session](int index) { return session.recordedFrameNumber(index); },
            [&session](const CollectedFrame& f) { return session.intrinsicsFor(f); });
        FrameCollector collector(FrameCollector::Options{false, true, 0});
        // Both listen: the collector for the pace and the last frame, the exporter writes.
        struct Both : FrameListener {
          FrameListener* first;
          FrameListener* second;
          Both(FrameListener* f, FrameListener* s) : first(f), second(s) {}
          void onFrame(const DeliveredImage* d, const DeliveredImage* i, const DeliveredImage* c, int index,
                       uint64_t t) override {
            // The order matters: the exporter is first, the collector second. The gate opens on
            // the collector's count, so the next frame is released only once the exporter's
            // onFrame has returned for this one. The other way round, playback could run ahead of
            // the writing.
            first->onFrame(d, i, c, index, t);
            second->onFrame(d, i, c, index, t);
          }
        } both(&exporter, &collector);
        auto delivered = [&collector] { return collector.frames(); };
        const auto t0 = std::chrono::steady_clock::now();
        if (const int rc = openAndStart(session, so,
                                        [&] {
                                          session.camera().setFrameListener(&both);
                                          gateOnDelivery(session, delivered);  // every frame, none dropped
                                        });
            rc != 0) {
          return rc;
        }
        // The playback holds just the frames chosen by --from, --to and --every, while
        // recordedFrames() is the size of the whole recording. For 30 to 90 by 3 that is 60 / 3 +
        // 1 = 21 frames.
        const size_t selected = session.playback()->recording().frames.size();
        std::printf("converting %zu of the %zu frames of %s into %s%s\n", selected, session.recordedFrames(),
                    a->playback.file.c_str(), a->out.c_str(),
                    session.seekedThroughIndex() ? " (read through its index)" : "");
        std::fflush(stdout);
        Limits limits;
        limits.frames = selected;
        std::string lost;
        // Normally ends when the chosen number of frames has been delivered. If some were dropped
        // that number is not reached, and the drained test ends the wait instead.
        const RunEnd end = waitForStream(session, collector, limits, 3600, "converting", &lost,
                                         drainedWhenPlayed(session, delivered));
        session.stop();
        const int endStatus = reportEnd(end, lost);
        // Read after the stop, so the frame can no longer change. If none was delivered, the
        // calibration is written from the stream's output sizes.
        const CollectedFrame last = collector.last();
        const bool calibrationOk =
            writeCalibration(session, last.index >= 0 ? &last : nullptr, a->out + "/calibration.json");
        std::printf("converted %llu frames into %llu files in %.1f s\n",
                    static_cast<unsigned long long>(exporter.framesWritten()),
                    static_cast<unsigned long long>(exporter.filesWritten()), secondsSince(t0));
        // The results are judged in order of how much they explain: an export that failed, then an
        // interruption or lost camera, then missing frames, then the calibration file. The first
        // that applies sets the exit status.
        if (exporter.failed(&error)) {
          std::fprintf(stderr, "%s\n", error.c_str());
          return kExitFailure;
        }
        if (endStatus != 0) return endStatus;
        // A conversion with gaps is a failure even though the files present are usable: 20 of 21
        // chosen frames written reports 1 as not delivered.
        if (exporter.framesWritten() < selected) {
          std::fprintf(stderr, "%llu of the %zu frames chosen were not delivered\n",
                       static_cast<unsigned long long>(selected - exporter.framesWritten()), selected);
          return kExitFailure;
        }
        return calibrationOk ? kExitOk : kExitFailure;
      });
  addPlaybackOptions(c, &a->playback, false);
  c->add_option("--out", a->out, "the directory for the files")->required();
  c->add_option("--from", a->from, "first frame (number in the recording, from 0)")
      ->check(CLI::NonNegativeNumber);
  c->add_option("--to", a->to, "last frame (inclusive)")->check(CLI::NonNegativeNumber);
  c->add_option("--every", a->every, "every N-th frame from --from")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1000000}));
  c->add_flag("--pictures", a->pictures,
              "also the colour-mapped pictures and the contact sheet of each frame");
  c->add_flag("--no-cloud", a->noCloud, "no point clouds");
  c->add_option("--cloud-step", a->cloudStep, "every N-th pixel into the clouds")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  c->footer(
      "Per frame N of the recording: frame-NNNNNN-depth16.png, -ir16.png (16-bit, millimetres / IR counts),\n"
      "-colour.png, -points.ply (metres); once: calibration.json. Formats: docs/EXPORTS.md.\n"
      "example: tarnel convert scene.tnlrec --out frames --from 30 --to 90 --every 3");
}

// ---------------------------------------------------------------- set

namespace {

// A setting of `tarnel set`: its value's kind and range, checked before
// anything is sent.
struct SettingSpec {
  const char* name;
  enum Kind { kWhole, kNumber, kOnOff, kAction } kind;
  // Both ends belong to the range for whole numbers and actions. For kNumber the lower end is
  // excluded, so 0 means "above 0". On/off settings ignore the range. Actions have 1 as both ends,
  // so 1 is the one value they accept.
  double lo, hi;
  const char* help;
  const char* consequence;  // actions: what happens to the camera
};

// Each row also needs a branch of the same name in addSetCommand's loop; without it a new setting
// would pass its check and then not be sent. The help text serves twice, in --help and in the
// message for a wrong value.
const SettingSpec kSettings[] = {
    {"work-mode", SettingSpec::kWhole, 0, 3, "0-3 (1: depth, IR and colour; 2: colour only; 3: standby)",
     nullptr},
    {"depth-range", SettingSpec::kWhole, 0, 8, "0-8: range group N/3, near, mid or far by N%3", nullptr},
    {"pulse-count", SettingSpec::kWhole, -1, 65535, "-1 (the depth range's own count) or 1-65535", nullptr},
    {"bg-threshold", SettingSpec::kWhole, 0, 6553, "background threshold, 0-6553", nullptr},
    {"gmm-gain", SettingSpec::kWhole, 0, 65535, "ToF gain, 0-65535", nullptr},
    {"rgb-resolution", SettingSpec::kWhole, 0, 2, "0 1920x1080, 1 1280x720, 2 640x360", nullptr},
    {"exposure", SettingSpec::kNumber, 0, 1e6,
     "colour exposure time, above 0 (with gain; automatic exposure goes off)", nullptr},
    {"gain", SettingSpec::kNumber, 0, 1e6, "colour gain, above 0", nullptr},
    {"rgb-aec", SettingSpec::kOnOff, 0, 0, "on|off: colour automatic exposure", nullptr},
    {"ld", SettingSpec::kWhole, 0, 255, "laser status, 0-255", nullptr},
    {"restart", SettingSpec::kAction, 1, 1, "1: restart the camera (needs --yes)",
     "the camera restarts: it leaves the bus for a few seconds, the stream ends, and it comes back with its "
     "default settings"},
    {"boot-mode", SettingSpec::kAction, 1, 1,
     "1: switch to the boot loader for 'tarnel upgrade' (needs --yes)",
     "the camera switches to its boot loader: it stops being a camera and stays in boot-ROM mode until a "
     "firmware is written with 'tarnel upgrade' or it is power-cycled"},
};

// The pointer returned points into the static table, so callers may keep it for the whole run, as
// the list of checked settings does. Null means the name is unknown.
const SettingSpec* findSetting(const std::string& name) {
  for (const SettingSpec& s : kSettings) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

// The value checked against the setting's kind and range; false with a message.
bool checkSettingValue(const SettingSpec& s, const std::string& v, double* out, std::string* error) {
  if (s.kind == SettingSpec::kOnOff) {
    if (v != "on" && v != "off") {
      *error = std::string(s.name) + " is on or off, not '" + v + "'";
      return false;
    }
    *out = v == "on" ? 1 : 0;
    return true;
  }
  char* end = nullptr;
  // strtod sets errno on a value out of its range but does not clear it on success, so an old
  // error must be wiped first.
  errno = 0;
  const double n = std::strtod(v.c_str(), &end);
  // The whole text must be used up, so "8x" is refused. The test for an empty text is needed
  // because strtod stops at once there, on the terminating zero, which looks like a full match.
  // "inf" and "nan" parse as numbers and are caught by isfinite.
  const bool number = !v.empty() && *end == '\0' && errno == 0 && std::isfinite(n);
  // strtod also takes "1e3", "0x10" and "2.0", which have whole values. Settings that want a whole
  // number accept plain digits with a sign only, so these spellings are refused.
  const bool whole = number && std::floor(n) == n && v.find_first_of(".eExX") == std::string::npos;
  // For exposure, 0 is refused and 1000000 accepted; for bg-threshold both 0 and 6553 are
  // accepted.
  const bool inRange = s.kind == SettingSpec::kNumber ? (n > s.lo && n <= s.hi) : (n >= s.lo && n <= s.hi);
  // The range of pulse-count runs from -1 to 65535 and so contains 0, which is not one of its
  // values; a single range cannot express that gap.
  const bool pulseZero = std::string(s.name) == "pulse-count" && n == 0;
  if (!number || (s.kind != SettingSpec::kNumber && !whole) || !inRange || pulseZero) {
    *error = "'" + v + "' is not a value for " + s.name + ": " + s.help;
    return false;
  }
  *out = n;
  return true;
}

}  // namespace

void addSetCommand(ToolCommandLine& tool) {
  struct Args {
    SessionArguments session;
    std::vector<std::string> words;
    bool yes = false;
  };
  auto a = std::make_shared<Args>();
  CLI::App* c = tool.addCommand(
      "set", "change camera settings (work mode, depth range, resolution, exposure, ...)", [a]() -> int {
        const auto& p = a->words;
        // An even count also guarantees that p[i + 1] exists in the loop below.
        if (p.size() % 2 != 0) return usageError("set", "settings come as SETTING VALUE pairs");
        // Every pair is checked before the camera is opened.
        std::vector<std::pair<const SettingSpec*, double>> todo;
        for (size_t i = 0; i < p.size(); i += 2) {
          const SettingSpec* s = findSetting(p[i]);
          if (s == nullptr) return usageError("set", "unknown setting '" + p[i] + "'");
          double v = 0;
          std::string error;
          if (!checkSettingValue(*s, p[i + 1], &v, &error)) return usageError("set", error);
          if (s->kind == SettingSpec::kAction && !a->yes) {
            std::fprintf(stderr, "tarnel set: '%s %s' is not sent without --yes: %s\n", s->name,
                         p[i + 1].c_str(), s->consequence);
            return kExitUsage;
          }
          todo.emplace_back(s, v);
        }
        applyVerbosity(a->session);
        CameraSession session;
        if (const int rc = openAndStart(session, sessionOptionsFrom(a->session), nullptr); rc != 0) return rc;
        UVCCamera& cam = session.camera();
        // Exposure and gain go to the camera in one call, so the loop only notes them and they are
        // sent after the other settings, wherever they stood. If one is given twice, the later
        // value holds.
        std::optional<float> exposure, gain;
        int failures = 0;
        // A refused setting is counted and the loop goes on with the rest; the count decides the
        // exit status at the end.
        auto report = [&](const std::string& what, bool ok) {
          std::printf("%-28s %s\n", what.c_str(), ok ? "ok" : "FAILED");
          if (!ok) ++failures;
        };
        bool cameraGone = false;
        for (size_t i = 0; i < todo.size(); ++i) {
          const std::string k = todo[i].first->name;
          const double num = todo[i].second;
          // The conversion loses nothing for whole-number settings, which were checked to be whole
          // and within ranges that fit an int. Exposure and gain use num instead.
          const int n = static_cast<int>(num);
          const std::string what = k + " " + p[2 * i + 1];
          if (k == "work-mode")
            report(what, cam.setWorkMode(n) == 0);
          else if (k == "pulse-count")
            report(what, cam.setPulseCount(n) == 0);
          else if (k == "bg-threshold")
            report(what, cam.setBGThreshold(n) == 0);
          else if (k == "gmm-gain")
            report(what, cam.setGmmGain(n) == 0);
          else if (k == "depth-range")
            report(what, cam.setDepthRange(n) == 0);
          else if (k == "rgb-resolution")
            report(what, cam.setRgbResolution(n) == 0);
          else if (k == "exposure")
            exposure = static_cast<float>(num);
          else if (k == "gain")
            gain = static_cast<float>(num);
          else if (k == "rgb-aec")
            report(what, cam.setRgbAecEnabled(num != 0) == 0);
          else if (k == "ld")
            report(what, cam.setLDStatus(n) == 0);
          else if (k == "restart" || k == "boot-mode") {
            // The two calls report success differently: restartCamera() returns 0,
            // resetToBootmode() returns true.
            const bool ok = k == "restart" ? cam.restartCamera() == 0 : cam.resetToBootmode();
            report(what, ok);
            if (ok) {
              std::printf("%s\n", todo[i].first->consequence);
              cameraGone = true;
            }
          }
        }
        // "exposure 8 gain 2" becomes a single call with 8 and 2. "exposure 8" alone is sent with
        // a gain of 1.
        if (exposure || gain) {
          char what[64];
          std::snprintf(what, sizeof what, "exposure %g gain %g", exposure.value_or(0), gain.value_or(1));
          report(what, cam.setRgbExplosureTimeAndGain(exposure.value_or(0), gain.value_or(1)) == 0);
        }
        UVCPreview* e = session.engine();
        // After a successful restart or switch to the boot loader there is no camera left to
        // report its state, so the summary is skipped.
        if (!cameraGone) {
          std::printf(
              "now: work mode %d (camera reports %u), depth range %d, pulse count %d, bg threshold %d, gmm "
              "gain %d, colour resolution %d\n",
              e->settings().workMode(), e->deviceStatusWorkMode(), cam.getDepthRange(), cam.getPulseCount(),
              cam.getBGThreshold(), cam.getGmmGain(), e->settings().rgbResolution());
        }
        if (session.isVirtual())
          std::printf("(the virtual camera forgets its settings when the tool ends)\n");
        session.stop();
        return failures == 0 ? kExitOk : kExitFailure;
      });
  addSessionOptions(c, &a->session);
  std::string settingsHelp = "SETTING VALUE pairs, sent in the order given:";
  for (const SettingSpec& s : kSettings) {
    char line[160];
    // snprintf cuts what does not fit: of the 159 usable characters the line break, indent and
    // name column take 19, which leaves 140 for a setting's help text.
    std::snprintf(line, sizeof line, "\n  %-15s %s", s.name, s.help);
    settingsHelp += line;
  }
  c->add_option("settings", a->words, settingsHelp)->required();
  c->add_flag("--yes", a->yes, "really restart the camera or switch it to its boot loader");
  c->footer(
      "Starts the stream, sends each setting, reports the result and what the camera reports back, and\n"
      "stops. Values are checked before anything is sent.\n"
      "examples: tarnel set depth-range 1 exposure 8 gain 2\n"
      "          tarnel set --device /dev/bus/usb/001/004 boot-mode 1 --yes");
}

// ---------------------------------------------------------------- upgrade

void addUpgradeCommand(ToolCommandLine& tool) {
  struct Args {
    std::string device;
    std::string loader, image, imageDevice, logDir;
    bool loaderOnly = false;
    bool verbose = false;
  };
  auto a = std::make_shared<Args>();
  CLI::App* c = tool.addCommand(
      "upgrade", "download a loader and write a firmware image, with a progress bar", [a]() -> int {
        const std::string& device = a->device;
        const bool virtualDevice = device == "virtual";
        // These values are what the virtual device is given, since its name is not parsed. For a
        // real camera both pairs are overwritten from the paths.
        int bus = 1, addr = 2, imageBus = 1, imageAddr = 2;
        const std::string imageDevice = a->imageDevice.empty() ? device : a->imageDevice;
        if (!virtualDevice && (!CameraSession::parseUsbPath(device, &bus, &addr) ||
                               !CameraSession::parseUsbPath(imageDevice, &imageBus, &imageAddr))) {
          return usageError("upgrade", "--device wants /dev/bus/usb/BBB/DDD or virtual");
        }
        std::string loader = a->loader;
        std::string image = a->image;
        // The virtual device can make its own sample files further down; a real one must be given
        // them. With --loader-only the image may be missing, because that step is not reached.
        if (!virtualDevice && (loader.empty() || (image.empty() && !a->loaderOnly))) {
          return usageError("upgrade", "a real camera needs --loader and --image");
        }
        std::string error;
        if (!a->logDir.empty() && !writableDirectory(a->logDir, &error)) return usageError("upgrade", error);
        tarnel::setLogToStderr(a->verbose);

        std::unique_ptr<bootrom::BootRomModel> model;
        std::unique_ptr<bootrom::BootRomUsbBackend> backend;
        std::string tempDir;
        if (virtualDevice) {
          model = std::make_unique<bootrom::BootRomModel>();
          backend = std::make_unique<bootrom::BootRomUsbBackend>(*model);
          rk::setRKUsbBackend(backend.get());
          // mkdtemp replaces the X characters in place, so the template must be a writable array
          // and not a string literal.
          char tmpl[] = "/tmp/tarnel-upgrade-XXXXXX";
          if (::mkdtemp(tmpl) == nullptr) {
            std::fprintf(stderr, "cannot make a temporary directory\n");
            return kExitFailure;
          }
          tempDir = tmpl;
          auto writeFile = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
            const std::string path = tempDir + "/" + name;
            // The stream is a temporary and closes at the end of the statement, so the file is
            // complete before its path is handed on.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            return path;
          };
          // Files named by the user are used for the virtual device too; samples fill in only for
          // what was left out.
          if (loader.empty()) {
            loader = writeFile("loader.bin", bootrom::sampleLoaderFile());
            std::printf("sample loader: %s\n", loader.c_str());
          }
          if (image.empty()) {
            image = writeFile("firmware.img", bootrom::sampleSparseImage());
            std::printf("sample sparse image: %s\n", image.c_str());
          }
        }
        // The temporary directory (samples, and the log unless --log-dir) is
        // removed after a good upgrade and kept after a failed one, so that
        // the log the failure message names is still there.
        struct Cleanup {
          bool active;
          std::string dir;
          bool keep = false;
          ~Cleanup() {
            // With a real camera there is no registered backend and no temporary directory, so
            // there is nothing to undo.
            if (!active) return;
            // The registration holds a plain pointer to the backend. This object is declared after
            // backend and model, so its destructor runs before theirs and the pointer is cleared
            // while both still exist.
            rk::setRKUsbBackend(nullptr);
            std::error_code ec;
            // The error_code overload keeps a failed removal from throwing out of a destructor,
            // which would end the program.
            if (!keep) std::filesystem::remove_all(dir, ec);
          }
        } cleanup{virtualDevice, tempDir};

        // Declared after the cleanup object and therefore destroyed before the temporary
        // directory, which may hold its log, is removed.
        upgrade::FirmwareUpgrade up;
        std::string logDir = !a->logDir.empty() ? a->logDir : (virtualDevice ? tempDir : ".");
        // back() needs a text that is not empty, and each of the three sources is one: the option
        // was tested, the temporary directory was made, or it is ".". The closing slash lets the
        // failure message append "log.txt" directly.
        if (logDir.back() != '/') logDir += '/';
        up.setLogDirectory(logDir);

        // The upgrade steps write texts of their own to stdout, with
        // cursor-moving escape codes and carriage returns: they go to
        // /dev/null, our lines to the real stdout, terminal or not.
        std::fflush(stdout);
        // Stays stdout unless the whole redirection below works, so the messages have somewhere to
        // go in either case.
        std::FILE* msg = stdout;
        const int savedStdout = ::dup(STDOUT_FILENO);
        {
          const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
          // The stream gets a duplicate of its own, because closing it also closes its descriptor;
          // savedStdout must survive that to restore stdout at the end.
          std::FILE* real = savedStdout >= 0 ? ::fdopen(::dup(savedStdout), "w") : nullptr;
          // From a successful dup2 on, whatever is written to descriptor 1 goes to /dev/null, and
          // msg leads to the real output.
          if (real != nullptr && null >= 0 && ::dup2(null, STDOUT_FILENO) >= 0) {
            msg = real;
          } else if (real != nullptr) {
            std::fclose(real);
          }
          // Descriptor 1 now refers to /dev/null by itself, so the first descriptor is no longer
          // needed.
          if (null >= 0) ::close(null);
        }
        struct StdoutRestore {
          std::FILE*& msg;
          int saved;
          ~StdoutRestore() {
            // The order counts: text from the upgrade steps still in stdout's buffer is flushed
            // while descriptor 1 points to /dev/null. If the descriptor were restored first, that
            // text would appear on the terminal after all.
            std::fflush(stdout);
            if (msg != stdout) std::fflush(msg);
            if (saved >= 0) {
              ::dup2(saved, STDOUT_FILENO);
              ::close(saved);
            }
            // Holding msg by reference lets the destructor close the extra stream and set the
            // variable back to stdout, so nothing is left pointing to a closed stream.
            if (msg != stdout) std::fclose(msg);
            msg = stdout;
          }
        } restore{msg, savedStdout};

        std::unique_ptr<Progress> bar;
        // Set by the status listener and read after each step. It is atomic, so it stays correct
        // even if reports come from another thread than this one.
        std::atomic<bool> failed{false};
        // The listener refers to local variables here, among them msg, bar and failed. It must be
        // removed before they go, which ListenerReset does: it is declared after them and so is
        // destroyed first.
        upgrade::setUpgradeStatusListener([&](int status, int value) {
          switch (status) {
            case upgrade::kStatusLoaderStart:
              std::fprintf(msg, "loader: downloading %s\n", loader.c_str());
              break;
            case upgrade::kStatusLoaderEnd:
              std::fprintf(msg, "loader: download ended\n");
              break;
            case upgrade::kStatusWriteStart:
              std::fprintf(msg, "image: writing %s\n", image.c_str());
              std::fflush(msg);
              bar = std::make_unique<Progress>("writing", 100);
              bar->update(0);
              break;
            case upgrade::kStatusWriteProgress:
              // A negative value cast to an unsigned type would become a huge position, so it is
              // raised to 0. The test for the bar covers a progress report that comes without a
              // write start before it.
              if (bar) bar->update(static_cast<uint64_t>(std::max(0, value)));
              break;
            case upgrade::kStatusWriteEnd:
              // Successful or not (status 6 or 7 follows): the bar ends where
              // the reports left it, at the share actually written.
              bar.reset();
              std::fprintf(msg, "image: write ended\n");
              break;
            case upgrade::kStatusResetDone:
              std::fprintf(msg, "camera reset: the new firmware starts\n");
              break;
            case upgrade::kStatusFailed:
              failed = true;
              std::fprintf(msg, "upgrade step FAILED\n");
              break;
            default:
              break;
          }
          // When the output goes to a file or pipe it is buffered in full; flushing after each
          // report lets a reader follow the upgrade as it runs.
          std::fflush(msg);
        });
        struct ListenerReset {
          ~ListenerReset() { upgrade::setUpgradeStatusListener(nullptr); }
        } listenerReset;

        auto openFd = [&](const std::string& path) {
          // The upgrade steps take an open descriptor. The virtual device has no node of its own,
          // so /dev/null supplies one and the registered backend does the talking.
          return ::open(virtualDevice ? "/dev/null" : path.c_str(), O_RDWR | O_CLOEXEC);
        };
        auto productId = [&]() -> int {
          // Asked anew before each step, so the second step passes what the model's descriptor
          // says after the loader. For a real camera there is no model and 0 is passed.
          if (!model) return 0;
          rk::RKUsbDeviceDescriptor d;
          model->getDeviceDescriptor(&d);
          return d.idProduct;
        };
        auto why = [&]() { return up.failure().empty() ? std::string() : ": " + up.failure(); };
        auto stepFailed = [&](const char* step, int r) {
          // Must be set before returning, since the cleanup on the way out would otherwise delete
          // the log that the message names. The message goes to stderr, which the redirection does
          // not touch.
          cleanup.keep = true;
          std::fprintf(stderr, "%s step failed (%d)%s; the upgrade log is %slog.txt\n", step, r,
                       why().c_str(), logDir.c_str());
          return kExitFailure;
        };
        int fd = openFd(device);
        if (fd < 0) {
          std::fprintf(stderr, "cannot open %s: %s\n", device.c_str(), std::strerror(errno));
          return kExitFailure;
        }
        int r = up.connectLoader(nullptr, rk::kRockchipVendorId, productId(), fd, bus, addr, device.c_str(),
                                 loader.c_str());
        ::close(fd);
        // A step can fail in two ways, by its return value or by a failure status sent to the
        // listener; either one stops the upgrade before the image is written.
        if (r != 0 || failed.load()) return stepFailed("loader", r);
        if (a->loaderOnly) {
          std::fprintf(msg, "loader downloaded\n");
          return kExitOk;
        }
        // Opened again rather than kept from the loader step: the camera may have another device
        // path once the loader runs, which --image-device gives.
        fd = openFd(imageDevice);
        if (fd < 0) {
          std::fprintf(stderr, "cannot open %s: %s\n", imageDevice.c_str(), std::strerror(errno));
          return kExitFailure;
        }
        r = up.connectWriteAndReset(nullptr, rk::kRockchipVendorId, productId(), fd, imageBus, imageAddr,
                                    imageDevice.c_str(), image.c_str());
        ::close(fd);
        // The flag still stands from the loader step if it was set there, but that case has
        // already returned, so here it speaks for the image step.
        if (r != 0 || failed.load()) return stepFailed("image", r);
        // The reset count and protocol errors are known only to the model, so this line appears
        // for the virtual device alone.
        if (model) {
          std::fprintf(msg, "virtual boot ROM: %d reset(s), %zu protocol errors\n", model->resetCount(),
                       model->protocolErrors().size());
        }
        std::fprintf(msg, "upgrade done\n");
        return kExitOk;
      });
  c->add_option(
       "--device", a->device,
       "/dev/bus/usb/BBB/DDD of the camera in boot-ROM mode (see 'tarnel set boot-mode 1'), or virtual (a "
       "built-in boot ROM; without --loader/--image it makes a sample loader and image)")
      ->required();
  c->add_option("--loader", a->loader, "the loader file")->check(CLI::ExistingFile);
  c->add_option("--image", a->image, "the firmware image (plain or sparse)")->check(CLI::ExistingFile);
  c->add_option("--image-device", a->imageDevice,
                "the device path for the image step when it differs after the loader");
  c->add_option("--log-dir", a->logDir, "where the upgrade log goes (default: the current directory)");
  c->add_flag("--loader-only", a->loaderOnly, "only the loader step");
  c->add_flag("--verbose", a->verbose, "the library's log on stderr");
  c->footer(
      "Downloads the loader into the camera in boot-ROM mode, then writes the firmware image from sector 0\n"
      "and resets the camera, showing the write's progress.\n"
      "examples: tarnel upgrade --device virtual\n"
      "          tarnel upgrade --device /dev/bus/usb/001/005 --loader loader.bin --image firmware.img");
}

// ---------------------------------------------------------------- the tool

void addBuiltInCommands(ToolCommandLine& tool) {
  // A command defined above becomes available only when its add function is called here, so a new
  // one needs a line in this list.
  addInfoCommand(tool);
  addStreamCommand(tool);
  addRecordCommand(tool);
  addPlayCommand(tool);
  addConvertCommand(tool);
  addSetCommand(tool);
  addUpgradeCommand(tool);
}

// Builds a new command line on each call, so options from an earlier call do not carry over into
// the next. The command's name is put before its arguments, as a user would type them.
int runCommand(const std::string& name, const std::vector<std::string>& args) {
  ToolCommandLine tool;
  addBuiltInCommands(tool);
  std::vector<std::string> words{name};
  words.insert(words.end(), args.begin(), args.end());
  return tool.run(words);
}

}  // namespace tarnel::tools
