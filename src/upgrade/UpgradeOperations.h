// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The upgrade steps on a described device: loader download, image writes, erase, reset.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>

#include "upgrade/rockchip/CRKLog.h"
#include "upgrade/rockchip/CRKUsbComm.h"
#include "upgrade/rockchip/RKDeviceDesc.h"

namespace tarnel::upgrade {

using rk::STRUCT_RKDEVICE_DESC;

// The log of the running upgrade step, or null. Set by FirmwareUpgrade for
// the duration of a step; only that step's thread uses it.
extern rk::CRKLog* g_pLogObject;

// Sectors per write command (64 KiB) and per erase command.
constexpr uint32_t kWriteSectors = 128;
constexpr uint32_t kWriteBytes = kWriteSectors * 512;
constexpr uint32_t kEraseSectors = 32768;

// True when the description's USB type has no bit outside `allowed`
// (RKUSB_MASKROM, RKUSB_LOADER bits); otherwise prints the unsupported-device
// message.
bool check_device_type(const STRUCT_RKDEVICE_DESC& dev, uint32_t allowed);

// Downloads the loader file at `path` into a device in boot-ROM mode; sets
// dev.emDeviceType to the loader's chip. True on success. A refused file is
// recorded in the upgrade log with its reason; `failure`, when given, then
// receives "Opening loader failed: <reason>".
bool download_boot(STRUCT_RKDEVICE_DESC& dev, const char* path, std::string* failure = nullptr);

// True when the file at `path` starts with the sparse magic.
bool is_sparse_image(const char* path);

// Erases `count` sectors from `start` in pieces of kEraseSectors. True when
// every piece succeeded (at once for 0).
bool erase_partition(rk::CRKUsbComm* comm, uint32_t start, uint32_t count);

// Writes the plain image at `path` from sector `begin`, the last sector
// zero-padded, reporting progress (status 4) through `env`.
bool write_lba(JNIEnv* env, STRUCT_RKDEVICE_DESC& dev, uint32_t begin, const char* path);

// Writes the sparse image at `path` from sector `begin` after erasing `count`
// sectors there (-1: the image's extent). Don't-care areas stay erased. Fails
// without touching sectors beyond the image's extent on a malformed image.
bool write_sparse_lba(JNIEnv* env, STRUCT_RKDEVICE_DESC& dev, uint32_t begin, int64_t count,
                      const char* path);

// Resets the device with `subcode` (0: plain reset). True on success.
bool reset_device(STRUCT_RKDEVICE_DESC& dev, uint8_t subcode);

}  // namespace tarnel::upgrade
