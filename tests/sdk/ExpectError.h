// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The check that an SDK call is refused with a given error.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tarnel/Error.hpp"

namespace tarnel::test {

// `call` must throw an Error of `code` whose text holds `part` (any text
// when `part` is empty); `what` names the case in a failure.
inline void expectError(const std::function<void()>& call, ErrorCode code, const std::string& what,
                        const std::string& part = "") {
  try {
    call();
    ADD_FAILURE() << what;
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), code) << what << ": " << e.what();
    EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << what << ": " << e.what();
  }
}

}  // namespace tarnel::test
