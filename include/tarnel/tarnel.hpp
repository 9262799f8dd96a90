// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The Tarnel camera SDK: everything a program needs, in one include.
#pragma once

#include "tarnel/Calibration.hpp"
#include "tarnel/Device.hpp"
#include "tarnel/Error.hpp"
#include "tarnel/Frame.hpp"
#include "tarnel/Log.hpp"
#include "tarnel/Pipeline.hpp"
#include "tarnel/Upgrade.hpp"
#include "tarnel/Version.hpp"
