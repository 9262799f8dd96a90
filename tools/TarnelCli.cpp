// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// tarnel: the command-line tool (info, stream, record, play, set, upgrade) for real and virtual cameras.
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"

int main(int argc, char** argv) {
  using namespace tarnel::tools;
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h" || std::string(argv[1]) == "help") {
    printUsage();
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "info") return runInfo(args);
  if (command == "stream") return runStream(args);
  if (command == "record") return runRecord(args);
  if (command == "play") return runPlay(args);
  if (command == "set") return runSet(args);
  if (command == "upgrade") return runUpgrade(args);
  std::fprintf(stderr, "tarnel: unknown command '%s'\n\n", command.c_str());
  printUsage();
  return 2;
}
