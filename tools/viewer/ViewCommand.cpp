// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The view command: camera, frame listener and server together, until the time is up or a signal comes.
#include "ViewCommand.h"

#include <CLI/CLI.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "LiveFrames.h"
#include "ViewerServer.h"
#include "platform/Log.h"

namespace tarnel::tools {

namespace {

// Runs the viewer from the command line: parses the options, finds the page's folder, opens and
// starts the camera session, then serves the page until a signal or the time limit ends the wait.
// Frames go from the session into a LiveFrames object, which the server reads. The signal handler
// and the waiting loop share only this atomic number, where 0 means no signal yet. Shutdown runs
// against the start order: first the server, whose handlers use the session, then the session, and
// last the totals are read.
std::atomic<int> gSignal{0};

// Only stores the number, as little else is allowed inside a signal handler; the loop in runView
// notices it and does the real shutdown.
void onSignal(int sig) { gSignal = sig; }

// SIGINT and SIGTERM end the run cleanly while it lasts; the old handlers come back after.
class SignalScope {
 public:
  SignalScope() {
    // Clears a signal left by an earlier run in the same process, which would end this one at
    // once.
    gSignal = 0;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
  }
  ~SignalScope() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }

 private:
  struct sigaction oldInt_ {
  }, oldTerm_{};
};

// Both files are needed, the page and its three.js module. With the error code argument, a folder
// that cannot be read counts as missing instead of throwing.
bool pageIn(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::exists(dir / "index.html", ec) &&
         std::filesystem::exists(dir / "three" / "three.module.js", ec);
}

// The page's folder: the option, else beside the program (build/tools/viewer/web), else where the build put
// it.
std::string webDirectory(const std::string& given) {
  // Returned unchecked: runView tests the result with pageIn whichever way it was found.
  if (!given.empty()) return given;
  std::error_code ec;
  // The link names the running program itself, so the search does not depend on the current
  // directory.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && pageIn(exe.parent_path() / "viewer" / "web"))
    return (exe.parent_path() / "viewer" / "web").string();
#ifdef TARNEL_VIEWER_WEB_DIR
  return TARNEL_VIEWER_WEB_DIR;
#else
  return {};
#endif
}

}  // namespace

void addViewOptions(CLI::App& app, ViewOptions* o) {
  // The option callbacks below keep references into *o, so it must outlive the parsing. They run
  // only for options that were given; the other settings keep the values they had.
  auto& s = o->session;
  app.add_option(
      "--device", s.device,
      "virtual (default), virtual-usb, v4l2 or /dev/videoN (over V4L2), /dev/bus/usb/BBB/DDD (over USB)");
  app.add_option("--port", o->port, "port on 127.0.0.1 (default 0: a free one, printed)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--seconds", o->seconds, "stop after S seconds (default: at Ctrl-C)")
      ->check(CLI::Range(0.0, 86400.0));
  app.add_option("--web", o->webDirectory, "the page's folder (default: the build's copy)")
      ->check(CLI::ExistingDirectory);
  app.add_option_function<int>(
         "--work-mode", [&s](const int& v) { s.settings.workMode = v; },
         "1 depth, IR and colour; 2 colour only; 3 standby")
      ->check(CLI::Range(1, 3));
  app.add_option_function<int>(
         "--depth-range", [&s](const int& v) { s.settings.depthRange = v; },
         "0-8 (group x 3 + 0 near, 1 mid, 2 far)")
      ->check(CLI::Range(0, 8));
  app.add_option_function<int>(
         "--rgb-resolution", [&s](const int& v) { s.settings.rgbResolution = v; },
         "0 1920x1080, 1 1280x720, 2 640x360")
      ->check(CLI::Range(0, 2));
  app.add_option_function<int>(
         "--mirror", [&s](const int& v) { s.settings.mirror = v; },
         "0 none, 1 left-right, 2 top-bottom, 3 both")
      ->check(CLI::Range(0, 3));
  app.add_option_function<int>(
         "--period-ms", [o](const int& v) { o->periodMs = v; },
         "virtual camera or playback: milliseconds between frames (default 33; playback: as recorded)")
      ->check(CLI::Range(1, 10000));
  app.add_option("--play", s.playFile, "a recording (tarnel record) played as the camera")
      ->check(CLI::ExistingFile);
  app.add_flag("--loop", s.loop, "with --play: round and round");
  app.add_flag("--motion", s.motion, "virtual camera: the sphere rolls to and fro");
  app.add_flag("--verbose", o->verbose, "the library's log on stderr");
}

int runView(const ViewOptions& options) {
  tarnel::setLogToStderr(options.verbose);
  const std::string web = webDirectory(options.webDirectory);
  // Tested before the camera is opened, so there is nothing to undo on failure.
  if (!pageIn(web)) {
    std::fprintf(
        stderr,
        "tarnel view: the viewer's page is not in '%s' (three.js missing? run scripts/setup.sh, then build "
        "again)\n",
        web.c_str());
    return 1;
  }
  SessionOptions so = options.session;
  // A given period wins over the recorded pace, also with --play.
  if (options.periodMs) {
    so.framePeriod = std::chrono::milliseconds(*options.periodMs);
  } else if (!so.playFile.empty()) {
    so.framePeriod = std::chrono::milliseconds(0);  // the recorded pace
  }
  LiveFrames frames;  // outlives the session, which may deliver to it until stopped
  CameraSession session;
  std::string error;
  if (!session.open(so, &error)) {
    std::fprintf(stderr, "tarnel view: %s\n", error.c_str());
    return 1;
  }
  // Set before start, so that the first frame is not missed.
  session.camera().setFrameListener(&frames);
  if (!session.start(&error)) {
    std::fprintf(stderr, "tarnel view: %s\n", error.c_str());
    return 1;
  }
  SignalScope signals;
  int status = 0;
  {
    // The inner block destroys the server before the session is stopped below.
    ViewerServer server(session, frames, web);
    if (!server.start(options.port, &error)) {
      std::fprintf(stderr, "tarnel view: %s\n", error.c_str());
      session.stop();
      return 1;
    }
    std::printf("viewing the %s\n", session.description().c_str());
    std::printf("viewer: open http://127.0.0.1:%d/ in a browser (Ctrl-C stops)\n", server.port());
    // Output into a pipe or file is buffered in blocks; without the flush a program waiting for
    // the address would not see it.
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
    // With seconds at 0 the deadline is ignored. The 50 ms sleep bounds how late a signal or the
    // deadline is noticed.
    while (gSignal.load() == 0 && (options.seconds <= 0 || std::chrono::steady_clock::now() < until)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The shell's convention: SIGINT (2) gives 130, SIGTERM (15) gives 143.
    if (gSignal.load() != 0) status = 128 + gSignal.load();
    server.stop();
  }
  session.stop();
  // Read after the stop, so the totals include the last frames delivered.
  const LiveFrames::Stats s = frames.stats();
  std::printf("viewer stopped: %llu frames delivered, %llu dropped\n",
              static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.dropped));
  return status;
}

int runViewCommand(const std::vector<std::string>& args) {
  CLI::App app(
      "Streams the camera into a live viewer in the browser, served on 127.0.0.1 only: depth (with its "
      "scale), IR, colour and the registered overlay, a 3D point cloud, rate, latency, dropped frames, and "
      "the camera's settings as controls.",
      "tarnel view");
  ViewOptions options;
  addViewOptions(app, &options);
  app.footer("examples: tarnel view --port 8080 --motion\n          tarnel view --play scene.tnlrec --loop");
  // CLI11 takes a vector of arguments from its back, so "--port 8080" must be passed as "8080",
  // "--port".
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // exit() prints the help or the error. A request for help also arrives as an exception, with
    // code 0; every other code becomes 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  return runView(options);
}

}  // namespace tarnel::tools
