// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Anchor of libTarnelCamera.so: the exported entry points live in tarnel_core
// (JNI_OnLoad, GetImageFilters, use_filter, dDepthRation), which the shared
// library takes whole.
