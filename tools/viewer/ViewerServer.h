// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The live viewer's web server on 127.0.0.1: the page, the newest frame's pictures and cloud, the status and
// the settings.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FrameRenderer.h"
#include "LiveFrames.h"
#include "ViewerSettings.h"

namespace httplib {
class Server;
}

namespace tarnel::tools {

class CameraSession;

// Serves on its own threads (cpp-httplib's listener and worker pool); the
// session's camera is used from them for settings and queries, one settings
// request at a time. The session and the frames outlive the server.
//
// GET  /                      the page and its assets (from the web directory)
// GET  /api/status            JSON: state (starting, streaming, applying, standby, lost, ended),
//                             counters, rate, latency, drops, sizes, settings
// GET  /api/frame/PART        JPEG of the newest frame's depth, ir, colour or overlay picture
//                             (headers X-Frame-Index, X-Depth-Min, X-Depth-Max); 404 when the
//                             frame does not carry it, 503 before the first frame
// GET  /api/cloud             the newest frame's point cloud (FrameRenderer's CloudBytes layout);
//                             503 while a settings request runs
// GET  /api/depth-scale.png   the depth colour map, near to far
// POST /api/settings          form parameters of parseSettingsChange (or in the query); 400 with a
//                             message when invalid, 502 when the camera refused one
class ViewerServer {
 public:
  // No frame for this long while the camera should stream: the camera is lost.
  static constexpr std::chrono::milliseconds kLostAfter{2000};
  // A recording played to its end and no frame for this long: it has ended.
  static constexpr std::chrono::milliseconds kEndedAfter{500};

  ViewerServer(CameraSession& session, LiveFrames& frames, std::string webDirectory);
  ~ViewerServer();
  ViewerServer(const ViewerServer&) = delete;
  ViewerServer& operator=(const ViewerServer&) = delete;

  // Binds to 127.0.0.1:port (0: a free port) and starts serving. False with a message.
  bool start(int port, std::string* error);
  int port() const { return port_; }
  void stop();

  // The status document the page polls (also for tests).
  std::string statusJson();

 private:
  void routes();
  const char* state(const LiveFrames::Stats& s, int workMode) const;

  CameraSession& session_;
  LiveFrames& frames_;
  const std::string webDirectory_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  FrameRenderer renderer_;
  std::mutex settingsMutex_;  // one settings request at a time; camera queries wait for none
  ManualExposure manual_;     // guarded by settingsMutex_
  // What was sent last, for the status (NaN before any): read without waiting for a request.
  std::atomic<double> exposureSent_{std::nan("")}, gainSent_{std::nan("")};
  std::atomic<bool> applying_{false};
  std::atomic<int64_t> appliedAtMs_{0};  // steady clock, when the last settings request ended
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace tarnel::tools
