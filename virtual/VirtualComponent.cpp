// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The virtual camera component: the device model (model/), its ToF and colour
// encoders (tof/, colour/), the in-process virtual camera behind the transport
// seam (camera/) and the processor's boot-ROM model (bootrom/).
