// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// tarnel: the command-line tool (info, stream, record, play, convert, set, upgrade) for real and virtual cameras.
#include <string>
#include <vector>

#include "Commands.h"
#include "ToolCommandLine.h"

int main(int argc, char** argv) {
  using namespace tarnel::tools;
  ToolCommandLine tool;
  addBuiltInCommands(tool);
  // Commands built in other folders register here, one line each
  // (add<Name>Command(tool), declared in their own headers).
  return tool.run(std::vector<std::string>(argv + 1, argv + argc));
}
