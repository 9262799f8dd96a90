// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// System tests: checks shared by the V4L2-mode and UVC-mode tests of the engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "UsbIpServerProcess.h"

namespace tarnel {
class UVCCamera;
class UVCPreview;
}  // namespace tarnel

namespace tarnel::systest {

std::string fdPath(int fd);
std::vector<uint8_t> bytes(std::initializer_list<int> v);
// The last journal entry for (channel, dir, id), or null.
const JournalEntry* lastEntry(const std::vector<JournalEntry>& j, char channel, unsigned dir, unsigned id);
// Unbinds every interface uvcvideo holds (the machine then looks like a phone: no video node).
void unbindUvcvideo();
// unbindUvcvideo, then the camera's usbfs node once its video node is gone;
// empty, with a test failure, when the video node stays.
std::string usbNodeWithoutUvcvideo(UsbIpServerProcess& server);
// Three more ToF and colour frames reached the stages.
bool framesFlow(UVCPreview* e);

// After a successful startPreview: information, ranges and calibration as the device model
// answers them, and what the preparation sent as the model received it.
void expectPreparedFromDevice(UVCPreview* e, const UsbIpServerProcess& server);
// Settings sent while streaming reach the model with the right bytes (gtest failures).
void expectSettingsReachDevice(UVCCamera& camera, UVCPreview* e, const UsbIpServerProcess& server);
// stop, start (threads only), frames again, stop, release.
void expectRestartAndRelease(UVCCamera& camera, UVCPreview* e);

// The engine tests of both modes. Parameter: isochronous streaming
// (alternate settings) instead of bulk. SetUp skips where the kernel has no
// vhci_hcd and starts the server; a derived SetUp goes on only when
// serverStarted().
class StreamingTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override;
  bool serverStarted() const { return !IsSkipped() && !HasFatalFailure(); }
  UsbIpServerProcess server;
};
// The instances' names: "Bulk" and "Isochronous".
std::string streamingName(const ::testing::TestParamInfo<bool>& p);

}  // namespace tarnel::systest
