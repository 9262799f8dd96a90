// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The view command of a build without cpp-httplib (e.g. a cross build whose sysroot lacks it): says so.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "ViewCommand.h"

namespace tarnel::tools {

namespace {

int unavailable() {
  std::fprintf(stderr,
               "tarnel view: this build has no viewer (cpp-httplib was not found when it was configured)\n");
  return 1;
}

}  // namespace

// Whatever is given, the command only says that the viewer is missing.
void addViewOptions(CLI::App& app, ViewOptions*) { app.allow_extras(); }

int runView(const ViewOptions&) { return unavailable(); }

int runViewCommand(const std::vector<std::string>&) { return unavailable(); }

}  // namespace tarnel::tools
