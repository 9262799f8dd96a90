// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The viewer's HTTP server: routes, the status document and the settings requests.
#include "ViewerServer.h"

#include <httplib.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "CameraSession.h"

namespace tarnel::tools {

namespace {

// Serves the live viewer over HTTP: handlers read the newest frame and statistics from LiveFrames,
// have FrameRenderer turn the frame into pictures or a cloud, and pass settings to the session's
// camera. start() registers the routes and binds the port before the listening thread exists, and
// stop() ends that thread. Handlers run on the library's worker threads and may overlap, so
// settings changes go through one mutex, while the status reads atomics and does not wait for
// them. The status combines the time since the last frame with the time since the last settings
// request to name the stream's state.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// JSON has no NaN or infinity, so these become null. Exposure and gain start as NaN and therefore
// show as null until one is sent.
std::string jsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

std::string sizeJson(const CollectedImage& im) {
  if (!im.present()) return "null";
  return "[" + std::to_string(im.width) + "," + std::to_string(im.height) + "]";
}

void sendError(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content("{\"error\":" + jsonString(message) + "}", "application/json");
}

// The URLs stay the same from frame to frame, so a cached answer would show an old picture or
// status.
void noStore(httplib::Response& res) { res.set_header("Cache-Control", "no-store"); }

}  // namespace

ViewerServer::ViewerServer(CameraSession& session, LiveFrames& frames, std::string webDirectory)
    : session_(session),
      frames_(frames),
      webDirectory_(std::move(webDirectory)),
      server_(std::make_unique<httplib::Server>()) {}

ViewerServer::~ViewerServer() { stop(); }

bool ViewerServer::start(int port, std::string* error) {
  auto fail = [error](const std::string& m) {
    if (error) *error = m;
    return false;
  };
  // An empty folder name mounts nothing and leaves only the API routes.
  if (!webDirectory_.empty() && !server_->set_mount_point("/", webDirectory_)) {
    return fail("the viewer's page is not in " + webDirectory_);
  }
  routes();
  // Loopback only: the viewer controls the camera and has no access control.
  static const char* kHost = "127.0.0.1";
  if (port == 0) {
    // Returns the port the system chose, or a negative number on failure. Binding here rather than
    // on the thread lets start() report the error and makes port() valid on return.
    port_ = server_->bind_to_any_port(kHost);
    if (port_ <= 0) return fail("cannot bind to a free port on 127.0.0.1");
  } else {
    if (!server_->bind_to_port(kHost, port)) return fail("cannot bind to 127.0.0.1:" + std::to_string(port));
    port_ = port;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

void ViewerServer::stop() {
  // Makes a second call harmless, as when the destructor follows an explicit stop, and covers a
  // start that failed before the thread existed.
  if (!thread_.joinable()) return;
  server_->stop();
  // Waits until listening has ended, so the members the handlers use are not destroyed under them.
  thread_.join();
}

// The order of the tests decides: standby comes first because no frames are expected then, and a
// running settings request hides the silence it may cause.
const char* ViewerServer::state(const LiveFrames::Stats& s, int workMode) const {
  if (workMode == 3) return "standby";
  if (applying_.load()) return "applying";
  const int64_t sinceApplied = steadyMs() - appliedAtMs_.load();
  // Before the first frame sinceLastMs is -1, so the silence is counted from the server's
  // construction: "starting" can turn into "lost" after 2 seconds without any frame.
  const double quietMs =
      s.sinceLastMs >= 0
          ? s.sinceLastMs
          : std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
  const double limit = static_cast<double>(kLostAfter.count());
  // A recording played to its end sends nothing more: that is no lost camera.
  virt::PlaybackCamera* playback = session_.playback();
  // Comes before the streaming test because its limit is shorter: a finished recording silent for
  // 800 ms is "ended", though 800 is still below the 2000 of kLostAfter.
  if (playback != nullptr && playback->finished() && quietMs > static_cast<double>(kEndedAfter.count()))
    return "ended";
  if (quietMs <= limit) return s.frameIndex < 0 ? "starting" : "streaming";
  // Gives the camera time to resume after a settings request. With 3000 ms of silence and a
  // request that ended 1200 ms ago the state is "applying"; once that reaches 2001 ms it is
  // "lost". An appliedAtMs_ of 0 means no request has ended yet.
  if (appliedAtMs_.load() != 0 && static_cast<double>(sinceApplied) <= limit) return "applying";
  return "lost";
}

std::string ViewerServer::statusJson() {
  const LiveFrames::Stats s = frames_.stats();
  const std::shared_ptr<const CollectedFrame> f = frames_.newest();
  UVCPreview* e = session_.engine();
  // Without an engine the mode is 0, which cannot be mistaken for standby (3).
  const int workMode = e != nullptr ? e->settings().workMode() : 0;
  std::ostringstream o;
  o << "{\"device\":" << jsonString(session_.description()) << ",\"state\":\"" << state(s, workMode) << "\""
    << ",\"frames\":" << s.frames << ",\"frameIndex\":" << s.frameIndex
    << ",\"fps\":" << jsonNumber(s.framesPerSecond) << ",\"latencyMs\":" << jsonNumber(s.latencyMs)
    << ",\"meanLatencyMs\":" << jsonNumber(s.meanLatencyMs) << ",\"dropped\":" << s.dropped
    << ",\"sinceLastMs\":" << jsonNumber(s.sinceLastMs) << ",\"lostAfterMs\":" << kLostAfter.count();
  o << ",\"parts\":{\"depth\":" << (f ? sizeJson(f->depth) : "null")
    << ",\"ir\":" << (f ? sizeJson(f->ir) : "null") << ",\"colour\":" << (f ? sizeJson(f->colour) : "null")
    << "}";
  // Without an engine both the settings and the pipeline objects are left out, not sent as null,
  // so a reader must test for them.
  if (e != nullptr) {
    o << ",\"settings\":{\"workMode\":" << workMode
      << ",\"reportedWorkMode\":" << static_cast<int>(e->deviceStatusWorkMode())
      << ",\"depthRange\":" << static_cast<int>(e->settings().depthRange())
      << ",\"rgbResolution\":" << e->settings().rgbResolution()
      << ",\"mirror\":" << e->flags().imageMirror.load()
      << ",\"autoExposure\":" << (e->flags().rgbAecEnabled.load() ? "true" : "false")
      << ",\"exposure\":" << jsonNumber(exposureSent_.load()) << ",\"gain\":" << jsonNumber(gainSent_.load())
      << "}";
    const auto& p = e->stats();
    o << ",\"pipeline\":{\"composite\":" << e->statusRecord().frameCounter.load()
      << ",\"tofQueued\":" << p.tofQueued.load() << ",\"rgbQueued\":" << p.rgbQueued.load()
      << ",\"delivered\":" << p.callbackTaken.load() << "}";
  }
  o << "}";
  return o.str();
}

void ViewerServer::routes() {
  httplib::Server& s = *server_;
  s.Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
    noStore(res);
    res.set_content(statusJson(), "application/json");
  });
  s.Get(R"(/api/frame/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
    noStore(res);
    FramePart part{};
    // matches[0] is the whole path; matches[1] is the word after /api/frame/.
    if (!parseFramePart(req.matches[1], &part)) return sendError(res, 404, "no such picture");
    const std::shared_ptr<const RenderedFrame> r = renderer_.render(frames_.newest());
    if (!r) return sendError(res, 503, "no frame yet");
    const int i = static_cast<int>(part);
    // Set before the next test, so that a 404 also says which frame lacks the picture.
    res.set_header("X-Frame-Index", std::to_string(r->index));
    if (r->jpeg[i].empty()) return sendError(res, 404, "the frame does not carry this picture");
    res.set_header("X-Depth-Min", jsonNumber(r->minDepth));
    res.set_header("X-Depth-Max", jsonNumber(r->maxDepth));
    res.set_content(reinterpret_cast<const char*>(r->jpeg[i].data()), r->jpeg[i].size(), "image/jpeg");
  });
  s.Get("/api/cloud", [this](const httplib::Request&, httplib::Response& res) {
    noStore(res);
    const std::shared_ptr<const CollectedFrame> f = frames_.newest();
    if (!f) return sendError(res, 503, "no frame yet");
    Intrinsics k;
    {
      // The intrinsics come from the camera, which a settings request may be re-initialising:
      // the page asks again rather than wait for it.
      std::unique_lock<std::mutex> lock(settingsMutex_, std::try_to_lock);
      if (!lock.owns_lock()) return sendError(res, 503, "settings are being applied");
      k = session_.intrinsicsFor(*f);
    }
    // The settings lock is already released, so building a large cloud does not delay a settings
    // request. As f is not null here, neither is the result.
    const std::shared_ptr<const CloudBytes> c = renderer_.cloud(f, k);
    res.set_header("X-Frame-Index", std::to_string(c->index));
    res.set_header("X-Points", std::to_string(c->points));
    res.set_content(reinterpret_cast<const char*>(c->bytes.data()), c->bytes.size(),
                    "application/octet-stream");
  });
  s.Get("/api/depth-scale.png", [](const httplib::Request&, httplib::Response& res) {
    // The scale depends on no frame, so it is made once, at the first request; C++ makes other
    // threads wait for that initialisation.
    static const std::vector<uint8_t> png = FrameRenderer::depthScalePng();
    res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
  });
  s.Post("/api/settings", [this](const httplib::Request& req, httplib::Response& res) {
    noStore(res);
    SettingsChange change;
    std::string error;
    // Parsed before the lock is taken, so an invalid request neither waits nor reaches the camera.
    if (!parseSettingsChange(req.params, &change, &error)) return sendError(res, 400, error);
    std::vector<std::string> refused;
    {
      std::lock_guard<std::mutex> lock(settingsMutex_);
      applying_ = true;
      refused = applySettingsChange(session_.camera(), change, &manual_);
      // A change to either value publishes both, since manual_ holds the pair.
      if (change.exposure || change.gain) {
        exposureSent_ = manual_.exposure;
        gainSent_ = manual_.gain;
      }
      // Stored before applying_ is cleared, so that state() goes straight from the running request
      // to the time allowed after it, with no moment of "lost" between.
      appliedAtMs_ = steadyMs();
      applying_ = false;
    }
    // The answer names just the refused settings; others in the same request may have been
    // applied.
    if (!refused.empty()) {
      std::string names;
      for (const std::string& n : refused) names += (names.empty() ? "" : ", ") + n;
      return sendError(res, 502, "the camera refused " + names);
    }
    // Sends the whole status, so the page sees the outcome without another poll.
    res.set_content(statusJson(), "application/json");
  });
  // An exception from a handler becomes the same JSON error form, without the exception's own
  // text.
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    sendError(res, 500, "internal error");
  });
}

}  // namespace tarnel::tools
