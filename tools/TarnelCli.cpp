// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// tarnel: the command-line tool (info, stream, record, play, convert, set, upgrade, view) for real and
// virtual cameras.
#include <string>
#include <vector>

#include "Commands.h"
#include "ListCommand.h"
#include "ToolCommandLine.h"
#include "ViewCommand.h"

namespace {

// `tarnel view`: its options are the viewer's own (tools/viewer/ViewCommand.h).
void addViewCommand(tarnel::tools::ToolCommandLine& tool) {
  using namespace tarnel::tools;
  static ViewOptions options;  // outlives run()
  CLI::App* c = tool.addCommand(
      "view", "live viewer in the browser (pictures, 3D point cloud, controls), served on 127.0.0.1",
      [] { return runView(options); });
  addViewOptions(*c, &options);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnel::tools;
  ToolCommandLine tool;
  addBuiltInCommands(tool);
  addViewCommand(tool);
  addListCommand(tool);
  // Commands built in other folders register here, one line each
  // (add<Name>Command(tool), declared in their own headers).
  return tool.run(std::vector<std::string>(argv + 1, argv + argc));
}
