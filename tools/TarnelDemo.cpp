// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// tarnel-demo: a few seconds from the virtual camera through the whole pipeline, written as pictures and a
// point cloud.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::printf(
          "usage: tarnel-demo [stream options]\n"
          "  The demo: 'tarnel stream' on the built-in virtual camera, pictures into demo-output/.\n"
          "  Takes every option of 'tarnel stream' (tarnel stream --help), e.g. --seconds 5,\n"
          "  --device virtual-usb, --rgb-resolution 0, --out DIR.\n"
          "  Ends by telling how to open the live viewer (tarnel view).\n");
      return 0;
    }
  }
  bool hasOut = false;
  for (const std::string& a : args) hasOut = hasOut || a == "--out" || a.rfind("--out=", 0) == 0;
  if (!hasOut) {
    args.push_back("--out");
    args.push_back("demo-output");
  }
  const int rc = tarnel::tools::runStream(args);
  if (rc != 0) return rc;
  // Where to go next: the same camera live, in the browser.
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string tool = "tarnel";
  if (!ec) {
    const std::filesystem::path beside = exe.parent_path() / "tarnel";
    const std::filesystem::path relative = std::filesystem::relative(beside, ec);
    const bool below = !ec && !relative.empty() && relative.begin()->string() != "..";
    tool = below ? relative.string() : beside.string();
    if (tool.find('/') == std::string::npos) tool = "./" + tool;
  }
  std::printf(
      "\nlive viewer: run  %s view --motion  and open the http://127.0.0.1:PORT/ address it prints in a "
      "browser\n(depth, IR, colour, overlay, a 3D point cloud to turn and zoom, and the settings as "
      "controls; Ctrl-C stops it)\n",
      tool.c_str());
  return 0;
}
