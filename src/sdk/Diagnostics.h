// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The SDK's default for the engine's diagnostic lines.
#pragma once

namespace tarnel::sdk {

// Standard error off (unless TARNEL_LOG_STDERR is set), once, unless the
// program chose already. Called by the first open.
void applyDiagnosticsDefault();

}  // namespace tarnel::sdk
