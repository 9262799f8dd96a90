// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Process-wide switches of the depth-colour registration, exported for other native code.
#pragma once

// Occlusion test of CoordinateMapper::mapDepthFrameToRGBSpace_ (initially true).
// Read once per mapping call; nothing in the library changes it.
extern __attribute__((visibility("default"))) bool use_filter;

// Scale of the depth intrinsics handed to the registration (1.0); the mapping
// stage also scales its registered colour image by 1 / dDepthRation. Nothing in
// the library changes it.
extern __attribute__((visibility("default"))) double dDepthRation;
