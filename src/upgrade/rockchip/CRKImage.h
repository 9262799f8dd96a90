// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A loader file read from disk, with its boot object.
#pragma once

#include <memory>
#include <string>

#include "upgrade/rockchip/CRKBoot.h"

namespace tarnel::rk {

class CRKImage {
 public:
  // Reads and parses the loader file at `path`; `ok` is false when the file
  // cannot be read (or exceeds kLoaderMaxFileSize) or does not parse.
  CRKImage(const char* path, bool& ok);

  CRKBoot* GetBootObject() const { return boot_.get(); }
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<CRKBoot> boot_;
  std::string error_;
};

}  // namespace tarnel::rk
