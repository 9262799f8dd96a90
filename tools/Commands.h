// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The subcommands of the tarnel tool, each registered on the tool's command line with its options.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "CameraSession.h"
#include "ToolCommandLine.h"

namespace tarnel::tools {

// The options every camera command shares (--device, the settings, the
// virtual camera's pace), bound by addSessionOptions and turned into
// SessionOptions once parsed. A new command that opens a camera adds them
// the same way.
struct SessionArguments {
  std::string device = "virtual";
  int workMode = -1, depthRange = -1, rgbResolution = -1, mirror = -1;  // -1: not given
  std::string map;
  int periodMs = 33;
  bool motion = false;
  bool verbose = false;
  uint64_t unplugAfter = 0;
};
void addSessionOptions(CLI::App* command, SessionArguments* arguments);
SessionOptions sessionOptionsFrom(const SessionArguments& arguments);
// Sends the library's log to stderr when --verbose was given.
void applyVerbosity(const SessionArguments& arguments);

// One function per command: each adds its subcommand, options and body.
void addInfoCommand(ToolCommandLine& tool);
void addStreamCommand(ToolCommandLine& tool);
void addRecordCommand(ToolCommandLine& tool);
void addPlayCommand(ToolCommandLine& tool);
void addConvertCommand(ToolCommandLine& tool);
void addSetCommand(ToolCommandLine& tool);
void addUpgradeCommand(ToolCommandLine& tool);
// All of the above.
void addBuiltInCommands(ToolCommandLine& tool);

// One command of the tool with `args`, as "tarnel <name> <args>" (the demo, tests).
int runCommand(const std::string& name, const std::vector<std::string>& args);
inline int runInfo(const std::vector<std::string>& args) { return runCommand("info", args); }
inline int runStream(const std::vector<std::string>& args) { return runCommand("stream", args); }
inline int runRecord(const std::vector<std::string>& args) { return runCommand("record", args); }
inline int runPlay(const std::vector<std::string>& args) { return runCommand("play", args); }
inline int runConvert(const std::vector<std::string>& args) { return runCommand("convert", args); }
inline int runSet(const std::vector<std::string>& args) { return runCommand("set", args); }
inline int runUpgrade(const std::vector<std::string>& args) { return runCommand("upgrade", args); }

}  // namespace tarnel::tools
