// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The view command of a build without cpp-httplib (e.g. a cross build whose sysroot lacks it): says so.
#include <cstdio>
#include <string>
#include <vector>

namespace tarnel::tools {

int runViewCommand(const std::vector<std::string>&) {
  std::fprintf(stderr, "tarnel view: this build has no viewer (cpp-httplib was not found when it was configured)\n");
  return 1;
}

}  // namespace tarnel::tools
