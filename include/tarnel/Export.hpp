// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Marks the declarations the shared library exports.
#pragma once

/// Every public class and function of the SDK carries TARNEL_API; the library
/// is built with hidden visibility, so nothing else leaves it.
#define TARNEL_API __attribute__((visibility("default")))
/// The library's own parts of public classes stay inside it.
#define TARNEL_LOCAL __attribute__((visibility("hidden")))
