// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// `tarnel view`: the camera streaming into the live viewer page until Ctrl-C; its options and its run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CameraSession.h"

namespace CLI {
class App;
}

namespace tarnel::tools {

struct ViewOptions {
  SessionOptions session;  // the camera (or a recording played as one) and the settings at the start
  std::optional<int>
      periodMs;        // frame period of the virtual camera or the playback (default: 33 ms, recorded pace)
  int port = 0;        // 0: a free port
  double seconds = 0;  // 0: until SIGINT or SIGTERM
  std::string webDirectory;  // empty: the copy beside the program (the build's)
  bool verbose = false;      // the library's log on stderr
};

// The view command's options on a CLI11 (sub)command, stored into `options`.
void addViewOptions(CLI::App& app, ViewOptions* options);
// Streams, serves the page on 127.0.0.1 and prints its address; returns the
// exit status: 0 after --seconds, 128 + the signal after SIGINT or SIGTERM,
// 1 when the camera or the server cannot start.
int runView(const ViewOptions& options);
// "tarnel view ARGS...": parses with addViewOptions, then runView; 2 on a usage error.
int runViewCommand(const std::vector<std::string>& args);

}  // namespace tarnel::tools
