// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// tarnel-demo: a few seconds from the virtual camera through the whole pipeline, written as pictures and a point cloud.
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::printf("usage: tarnel-demo [stream options]\n"
                  "  The demo: 'tarnel stream' on the built-in virtual camera, pictures into demo-output/.\n"
                  "  Takes every option of 'tarnel stream' (tarnel stream --help), e.g. --seconds 5,\n"
                  "  --device virtual-usb, --rgb-resolution 0, --out DIR.\n");
      return 0;
    }
  }
  bool hasOut = false;
  for (const std::string& a : args) hasOut = hasOut || a == "--out" || a.rfind("--out=", 0) == 0;
  if (!hasOut) {
    args.push_back("--out");
    args.push_back("demo-output");
  }
  return tarnel::tools::runStream(args);
}
