// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A test's own directory under the temporary directory, removed with all it holds.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tarnel::tools::test {

// Made new and empty (`prefix`-XXXXXX, so that tests running at the same
// time never share one); removed with everything in it when the object
// goes, whether the test passed or not. Used from the test's thread.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix)
      : path_((std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string()) {
    made_ = ::mkdtemp(path_.data()) != nullptr;
    EXPECT_TRUE(made_) << "no scratch directory " << path_;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (made_) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  bool made_ = false;
};

}  // namespace tarnel::tools::test
