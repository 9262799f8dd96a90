// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Parsing the tool's command line and running the chosen command.
#include "ToolCommandLine.h"

#include <algorithm>
#include <cstdio>

namespace tarnel::tools {

// Pairs each CLI11 subcommand with a body and runs the one the words choose. Commands must be
// added before run(), which handles an empty line and an unknown command itself, leaves the rest
// to CLI11 and turns its exceptions into exit statuses.
ToolCommandLine::ToolCommandLine(const std::string& program)
    : app_(
          "Command-line tool of the Tarnel depth camera: stream, record, play, convert, set and upgrade,\n"
          "on a real camera or the built-in virtual one.",
          program) {
  app_.set_version_flag("--version", program + " " TARNEL_VERSION_TEXT);
  // Exactly one, so after a successful parse run() finds a body to call.
  app_.require_subcommand(1);
  app_.footer("Every command takes --help. Without --device the built-in virtual camera is used.");
}

CLI::App* ToolCommandLine::addCommand(const std::string& name, const std::string& description,
                                      std::function<int()> body) {
  CLI::App* sub = app_.add_subcommand(name, description);
  // The app owns the sub-app; the pointer kept here is valid as long as app_ is.
  commands_.emplace_back(sub, std::move(body));
  return sub;
}

int ToolCommandLine::run(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs(app_.help().c_str(), stdout);
    return kExitUsage;
  }
  // Words starting with a dash, such as --help, go on to CLI11. An empty word is treated as an
  // unknown command, and testing for it first protects the [0].
  if (args.front().empty() || args.front()[0] != '-') {
    bool known = false;
    std::string names;
    for (const auto& command : commands_) {
      known = known || command.first->get_name() == args.front();
      names += (names.empty() ? "" : ", ") + command.first->get_name();
    }
    if (!known) {
      std::fprintf(stderr, "%s: unknown command '%s' (commands: %s; see %s --help)\n",
                   app_.get_name().c_str(), args.front().c_str(), names.c_str(), app_.get_name().c_str());
      return kExitUsage;
    }
  }
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes the words last first
  try {
    app_.parse(reversed);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {  // --help, --version
      app_.exit(e);
      return kExitOk;
    }
    // Names the chosen command too, so the hint reads "tarnel stream --help" rather than the
    // general help.
    std::string where = app_.get_name();
    for (const auto& command : commands_) {
      if (command.first->parsed()) where += " " + command.first->get_name();
    }
    std::fprintf(stderr, "%s: %s (see %s --help)\n", where.c_str(), e.what(), where.c_str());
    return kExitUsage;
  }
  for (const auto& command : commands_) {
    if (command.first->parsed()) return command.second();
  }
  return kExitUsage;  // not reached: a subcommand is required
}

}  // namespace tarnel::tools
