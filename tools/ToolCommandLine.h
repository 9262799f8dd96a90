// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The tool's command line: one CLI11 app, each subcommand registered with its options and its body.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::tools {

// Runs on the tool's main thread. Every option is parsed and checked by
// CLI11 before a command's body runs, so a wrong word never reaches a camera.
class ToolCommandLine {
 public:
  explicit ToolCommandLine(const std::string& program = "tarnel");
  ToolCommandLine(const ToolCommandLine&) = delete;
  ToolCommandLine& operator=(const ToolCommandLine&) = delete;

  // Adds subcommand `name`; `body` runs when it was chosen and everything
  // parsed, and returns the exit status. The caller adds the options to the
  // returned sub-app, binding them to variables that outlive run().
  CLI::App* addCommand(const std::string& name, const std::string& description, std::function<int()> body);

  // Parses `args` (the words after the program name) and runs the chosen
  // command. Exit status: the command's; 0 for --help and --version; 2 for a
  // usage error, with the message and a pointer to the help on stderr.
  int run(const std::vector<std::string>& args);

  CLI::App& app() { return app_; }

 private:
  CLI::App app_;
  std::vector<std::pair<CLI::App*, std::function<int()>>> commands_;
};

// Exit statuses of the commands.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

}  // namespace tarnel::tools
