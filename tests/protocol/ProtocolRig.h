// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Test rig of the device control tests: an engine on the in-process virtual camera, wire checks, fakes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ImgPreprocess.h"
#include "VirtualEngine.h"
#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "filters/ImageFiltersApi.h"
#include "model/DeviceRecords.h"
#include "preview/UVCPreview.h"

namespace tarnel::test {

using virt::DeviceModel;

// How the engine reaches the camera: video node and hidraw node (V4L2), or
// control and interrupt transfers over USB (UVC).
enum class Transport { V4l2, Uvc };

inline std::ostream& operator<<(std::ostream& os, Transport t) {
  return os << (t == Transport::V4l2 ? "V4l2" : "Uvc");
}

inline std::string transportName(const ::testing::TestParamInfo<Transport>& p) {
  return p.param == Transport::V4l2 ? "V4l2" : "Uvc";
}

inline virt::VirtualCameraOptions optionsFor(Transport t) {
  virt::VirtualCameraOptions o;
  if (t == Transport::Uvc) {
    o.videoNode = false;
    o.hidrawNode = false;
  }
  return o;
}

// A field of the packed MeasuringRange as a value: the assertion macros take
// their arguments by reference, which a packed field cannot give.
inline int unpacked(int v) { return v; }

// One camera object with its engine on a fresh virtual camera.
class ProtocolRig : public VirtualEngine {
 public:
  explicit ProtocolRig(Transport t)
      : VirtualEngine(optionsFor(t)), transport(t), connected(connectResult == 0) {}
  ~ProtocolRig() {
    if (engine != nullptr && !streaming) engine->setRunning(false);  // prepared only: no threads to stop
  }
  ProtocolRig(const ProtocolRig&) = delete;
  ProtocolRig& operator=(const ProtocolRig&) = delete;

  // The first stream preparation without streaming: running is set (so that
  // the public settings send), no frames arrive and no worker threads run.
  int prepare() {
    engine->setRunning(true);
    return engine->prepare_preview(engine->streamCtrl());
  }

  // A real start: preparation, stream and worker threads.
  int start() {
    if (transport == Transport::V4l2) {
      const int r = camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f);
      if (r != 0) return r;
    }
    streaming = true;
    return camera.startPreview();
  }

  // Waits (at most 10 s, a bound for a broken build) until the engine has
  // taken a status record showing `cond`.
  bool statusShows(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
  }

  Transport transport;
  bool connected = false;
  bool streaming = false;
};

// What one command looked like on the wire, as the camera saw it.
struct Wire {
  DeviceModel::Command::Channel channel;
  uint8_t dir;  // 0x01 SET, 0x81 GET
  uint8_t id;
  std::vector<uint8_t> payload;  // HID: the exact payload; control SET: the block's leading bytes (rest 0)
};

inline Wire hid(uint8_t id, std::vector<uint8_t> payload) {
  return {DeviceModel::Command::Hid, virt::kSetCur, id, std::move(payload)};
}
inline Wire ctlSet(uint8_t id, std::vector<uint8_t> payload) {
  return {DeviceModel::Command::Control, virt::kSetCur, id, std::move(payload)};
}
inline Wire ctlGet(uint8_t id) { return {DeviceModel::Command::Control, virt::kGetCur, id, {}}; }

inline std::string describe(const DeviceModel::Command& c) {
  std::string s = c.channel == DeviceModel::Command::Hid ? "hid" : "control";
  s += c.dir == virt::kSetCur ? " SET " : " GET ";
  s += std::to_string(c.id) + " [";
  for (size_t i = 0; i < c.payload.size() && i < 16; ++i) s += std::to_string(c.payload[i]) + " ";
  return s + "]";
}

inline void expectWire(const DeviceModel::Command& c, const Wire& w) {
  SCOPED_TRACE(describe(c));
  EXPECT_EQ(c.channel, w.channel);
  EXPECT_EQ(c.dir, w.dir);
  EXPECT_EQ(c.id, w.id);
  if (w.dir != virt::kSetCur) return;
  if (c.channel == DeviceModel::Command::Hid) {
    EXPECT_EQ(c.payload, w.payload);
    return;
  }
  ASSERT_EQ(c.payload.size(), 64u);
  std::vector<uint8_t> expected(64, 0);
  std::copy(w.payload.begin(), w.payload.end(), expected.begin());
  EXPECT_EQ(c.payload, expected);
}

inline void expectWires(const std::vector<DeviceModel::Command>& got, const std::vector<Wire>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("command " + std::to_string(i));
    expectWire(got[i], want[i]);
  }
}

inline std::vector<uint8_t> le16(uint16_t v) {
  return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
}

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Depth filter stand-in that records the calls the engine makes on it.
class RecordingFilters : public ImageFiltersApi {
 public:
  struct RangeCall {
    unsigned group;
    MeasuringRange_ range;
  };
  std::vector<int> modes;
  std::vector<RangeCall> ranges;

  void ComputeRealDepth(cv::Mat&, float, float, float, float) override {}
  cv::Mat& ApplyColorMap(const cv::Mat&, double, double) override { return scratch_; }
  cv::Mat& ApplyNormalMap(cv::Mat&, const cv::Mat&) override { return scratch_; }
  int ComputePointCloud(cv::Mat&, const cv::Mat&, float, float, float, float, bool, int, double,
                        double) override {
    return 0;
  }
  int GetPos(int, float*, float*, float*) override { return -1; }
  int GetColor(int, float*, float*, float*) override { return -1; }
  void ApplyIRFilter(cv::Mat&, const cv::Mat&, int) override {}
  void setMaxDepth(unsigned int) override {}
  void SetMode(CameraMode mode) override { modes.push_back(static_cast<int>(mode)); }
  void InitFilterData(double, double, double, double, cv::Mat, cv::Mat, cv::Mat) override {}
  void Compute3dCoord(int, int, unsigned short, cv::Point3d&) override {}
  void SetMeasuringRange(MeasuringRange_& range) override { ranges.push_back({0, range}); }
  void SetMeasuringRange(unsigned char group, MeasuringRange_& range) override {
    ranges.push_back({group, range});
  }
  void Run(cv::Mat&, bool, bool, bool, bool, bool) override {}
  void SetRangeValue(CameraMode, int, int) override {}
  MeasuringRange_ GetMeasuringRange(CameraMode) override { return {}; }

 private:
  cv::Mat scratch_;
};

// Puts a RecordingFilters in place of the engine's filter object (the engine deletes it).
inline RecordingFilters* installRecordingFilters(UVCPreview* engine) {
  auto* f = new RecordingFilters();
  engine->replaceImageFilters(f);
  return f;
}

// The preprocessing library of the test binaries: records every call and
// leaves depth unchanged unless depthFill is set (PreprocRecorder.cpp).
struct PreprocCalls {
  int init = 0;
  PreProcInitRecord record{};
  int oldSensor = -1;
  std::vector<std::vector<int>> measuringRange;  // (range, maxDepth, minDepth) per call
  std::vector<bool> timeFilter;
  std::vector<bool> undistortion;
  // PreProcDepth: number of calls, the last call's descriptor and whether its
  // second argument was null.
  int depth = 0;
  int depthKind = -1;
  int depthWidth = 0;
  int depthHeight = 0;
  bool depthExtraNull = true;
  // When not 0, PreProcDepth sets every pixel of the image to this value, in
  // place, as a library that changes depth would.
  uint16_t depthFill = 0;
  int shutDown = 0;
};
PreprocCalls& preprocCalls();
void resetPreprocCalls();
// A copy taken under the recorder's lock, for tests whose engine threads still call it.
PreprocCalls preprocSnapshot();
void setPreprocDepthFill(uint16_t value);

}  // namespace tarnel::test
