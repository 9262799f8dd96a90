// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Definitions of the exported registration switches.
#include "registration/RegistrationGlobals.h"

__attribute__((visibility("default"))) bool use_filter = true;
__attribute__((visibility("default"))) double dDepthRation = 1.0;
