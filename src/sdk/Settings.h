// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Range checks of the setting values.
#pragma once

#include "tarnel/Device.hpp"

namespace tarnel::sdk {

// Error (InvalidArgument) stating the valid range when the value is none of its enumeration's.
void validate(WorkMode value);
void validate(Range value);
void validate(Resolution value);
void validate(Mirror value);
void validate(Mapping value);

}  // namespace tarnel::sdk
