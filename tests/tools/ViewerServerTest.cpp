// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the live viewer: settings validation, the frame statistics, and the server's endpoints
// over HTTP against the virtual camera (status, pictures, cloud, settings applied, camera loss).
#include <gtest/gtest.h>

#include <httplib.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "CameraSession.h"
#include "Commands.h"
#include "LiveFrames.h"
#include "ViewCommand.h"
#include "ViewerServer.h"
#include "ViewerSettings.h"

namespace tarnel::tools {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------- settings validation

TEST(ViewerSettingsTest, AcceptsValuesInRangeAndRejectsTheRestWithoutAChange) {
  struct Case {
    std::multimap<std::string, std::string> params;
    bool ok;
    const char* message;  // part of the error
  };
  // The refused values sit just outside a range (9, 4, 65), are not whole or finite numbers, or
  // clash with another setting. The message is matched as a part of the error, so a row needs to
  // give just the words that matter to it.
  const Case cases[] = {
      {{{"work-mode", "2"}}, true, ""},
      {{{"depth-range", "8"}, {"mirror", "3"}}, true, ""},
      {{{"rgb-resolution", "0"}}, true, ""},
      {{{"exposure", "12.5"}, {"gain", "2"}}, true, ""},
      {{{"auto-exposure", "off"}}, true, ""},
      {{{"depth-range", "9"}}, false, "depth-range wants a whole number from 0 to 8, not '9'"},
      {{{"depth-range", "1.9"}}, false, "not '1.9'"},
      {{{"depth-range", "-1"}}, false, "from 0 to 8"},
      {{{"work-mode", "0"}}, false, "work-mode wants a whole number from 1 to 3"},
      {{{"work-mode", ""}}, false, "not ''"},
      {{{"rgb-resolution", "3"}}, false, "rgb-resolution"},
      {{{"rgb-resolution", "1x"}}, false, "not '1x'"},
      {{{"mirror", "4"}}, false, "mirror"},
      {{{"exposure", "0"}}, false, "exposure wants a number from 0.01 to 1000"},
      {{{"exposure", "nan"}}, false, "exposure"},
      {{{"exposure", "inf"}}, false, "exposure"},
      {{{"gain", "0.5"}}, false, "gain wants a number from 1 to 64"},
      {{{"gain", "65"}}, false, "gain"},
      {{{"auto-exposure", "1"}}, false, "auto-exposure is on or off"},
      {{{"auto-exposure", "on"}, {"exposure", "5"}}, false, "not together with auto-exposure on"},
      {{{"brightness", "3"}}, false, "unknown setting 'brightness'"},
      {{{"work-mode", "1"}, {"gain", "x"}}, false, "gain"},  // one bad value spoils the request
      {{}, false, "no setting given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.empty() ? std::string("(none)")
                                  : c.params.begin()->first + "=" + c.params.begin()->second);
    SettingsChange change;
    // 7 is outside the accepted 0 to 3, so the parser could not have stored it itself. Finding it
    // again after an error shows that the field was left alone.
    change.mirror = 7;  // untouched on an error
    std::string error;
    EXPECT_EQ(parseSettingsChange(c.params, &change, &error), c.ok) << error;
    if (c.ok) continue;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(change.mirror, 7);
    // This bites in the row with a good work-mode and a bad gain: the good value must not be
    // stored either, whatever the order of parsing.
    EXPECT_FALSE(change.workMode);
  }
  SettingsChange change;
  std::string error;
  ASSERT_TRUE(parseSettingsChange({{"work-mode", "3"}, {"exposure", "0.5"}, {"auto-exposure", "off"}},
                                  &change, &error));
  EXPECT_EQ(change.workMode, 3);
  EXPECT_DOUBLE_EQ(*change.exposure, 0.5);
  EXPECT_EQ(change.autoExposure, false);
  // A setting the request does not name stays unset, which is different from being set to a
  // default.
  EXPECT_FALSE(change.gain);
}

// ---------------------------------------------------------------- frame statistics

struct FakeClocks {
  std::chrono::steady_clock::time_point now{};
  uint64_t wallMs = 1'000'000;
  // Both clocks move together, as the statistics take intervals from the steady one and latency
  // from the wall one. No real time passes, so the expected numbers do not depend on the machine's
  // speed.
  void advance(std::chrono::milliseconds d) {
    now += d;
    wallMs += static_cast<uint64_t>(d.count());
  }
};

TEST(LiveFramesTest, CountsRateLatencyDropsAndStaleness) {
  FakeClocks clock;
  LiveFrames frames([&] { return clock.now; }, [&] { return clock.wallMs; });
  // Before the first frame there is no picture, and -1 stands for "none yet" in the index and in
  // the time since the last frame.
  EXPECT_EQ(frames.newest(), nullptr);
  EXPECT_EQ(frames.stats().frameIndex, -1);
  EXPECT_EQ(frames.stats().sinceLastMs, -1);

  const uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  const DeliveredImage colour{1, 2, 3, pixels, 6};
  // 25 frames a second for 4 s, each arriving 7 ms after the camera stamped it; indices 40 to 45
  // are missing (6 dropped), and the count starting again at 0 is no drop.
  int index = 0;
  for (int i = 0; i < 100; ++i) {
    // Frame 39 has index 39 and the next one 46, which leaves a gap of six. Indices run on to 95
    // at i = 89, then restart at 0 and reach 9 at i = 99, the frameIndex expected below.
    if (i == 40) index += 6;
    if (i == 90) index = 0;
    frames.onFrame(nullptr, nullptr, &colour, index++, clock.wallMs - 7);
    // The clock moves after the delivery, so when the loop ends the newest frame is already 40 ms
    // old; sinceLastMs below relies on it.
    clock.advance(40ms);
  }
  const LiveFrames::Stats s = frames.stats();
  EXPECT_EQ(s.frames, 100u);
  EXPECT_EQ(s.dropped, 6u);
  EXPECT_EQ(s.frameIndex, 9);
  // One frame per 40 ms is 25 a second. The tolerance leaves room for how the frames at the edges
  // of the window are counted.
  EXPECT_NEAR(s.framesPerSecond, 25.0, 0.6);
  EXPECT_DOUBLE_EQ(s.latencyMs, 7.0);
  EXPECT_DOUBLE_EQ(s.meanLatencyMs, 7.0);
  EXPECT_DOUBLE_EQ(s.sinceLastMs, 40.0);
  const auto newest = frames.newest();
  ASSERT_NE(newest, nullptr);
  EXPECT_FALSE(newest->depth.present());
  EXPECT_EQ(newest->colour.width, 1);
  EXPECT_EQ(std::vector<uint8_t>(newest->colour.data), std::vector<uint8_t>(pixels, pixels + 6));

  // A stalled stream: the rate falls to 0 within the window, the silence grows.
  clock.advance(LiveFrames::kRateWindow);
  // The newest frame is now 40 ms older than the whole window, so no frame is left inside it to
  // count.
  EXPECT_EQ(frames.stats().framesPerSecond, 0.0);
  EXPECT_DOUBLE_EQ(frames.stats().sinceLastMs, 40.0 + static_cast<double>(LiveFrames::kRateWindow.count()));
}

// ---------------------------------------------------------------- the server on the virtual camera

// Returns once `done` holds, or false after `timeout`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline, so that a condition that came true during the final sleep
  // still counts.
  return done();
}

// Picks one value out of the server's flat JSON as text, without a parser: a string comes without
// its quotes, an array with its brackets, a number, true or null as written.
// {"state":"lost","depth":[480,640]} gives lost and [480,640]. A missing name gives an empty
// string. No space may follow the colon, and escapes are not decoded.
std::string field(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const size_t at = json.find(key);
  if (at == std::string::npos) return {};
  size_t end = at + key.size();
  if (json[end] == '"') return json.substr(end + 1, json.find('"', end + 1) - end - 1);
  // Arrays need their own branch, because the scan below would stop at the comma between the two
  // sizes.
  if (json[end] == '[') return json.substr(end, json.find(']', end) - end + 1);
  while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
  return json.substr(at + key.size(), end - at - key.size());
}

class ViewerServerTest : public ::testing::Test {
 protected:
  // The listener is set before the session starts, so that the first frames are not missed, and
  // the server comes up on a running session. A failed ASSERT here skips the test body, but
  // TearDown still runs.
  void SetUp() override {
    SessionOptions o;
    o.framePeriod = 20ms;
    std::string error;
    ASSERT_TRUE(session.open(o, &error)) << error;
    session.camera().setFrameListener(&frames);
    ASSERT_TRUE(session.start(&error)) << error;
    server = std::make_unique<ViewerServer>(session, frames, "");
    // Port 0 lets the system choose a free port, so tests running side by side do not collide;
    // port() then tells which one it was.
    ASSERT_TRUE(server->start(0, &error)) << error;
    ASSERT_GT(server->port(), 0);
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    client->set_read_timeout(10, 0);
    // With three frames in, the tests can use frames.newest() without a null check and ask for
    // pictures at once.
    ASSERT_TRUE(waitUntil([&] { return frames.stats().frames >= 3; }));
  }
  // The server goes first, since it answers from the session. It may be null when SetUp stopped
  // early.
  void TearDown() override {
    if (server) server->stop();
    session.stop();
  }

  // Any failure gives an empty text, from which field() reads empty values, so the comparison in
  // the test fails instead of a null reply being used.
  std::string status() {
    auto r = client->Get("/api/status");
    return r && r->status == 200 ? r->body : std::string();
  }
  // The picture as the page gets it; empty when absent.
  cv::Mat picture(const std::string& part, int* httpStatus = nullptr) {
    auto r = client->Get(("/api/frame/" + part).c_str());
    // -1 marks a request without any reply, so that it is not taken for a 404 from the server.
    if (httpStatus) *httpStatus = r ? r->status : -1;
    if (!r || r->status != 200) return {};
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
    return cv::imdecode(std::vector<uint8_t>(r->body.begin(), r->body.end()), cv::IMREAD_COLOR);
  }
  // Sent as a form body, the name=value pairs that parseSettingsChange is tested with above.
  httplib::Result post(const httplib::Params& params) { return client->Post("/api/settings", params); }

  LiveFrames frames;  // outlives the session that delivers to it
  CameraSession session;
  // Members are destroyed in reverse order: the client, then the server, then the session and the
  // frames that the server was given by reference.
  std::unique_ptr<ViewerServer> server;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(ViewerServerTest, StatusAndPicturesOfTheNewestFrame) {
  const std::string s = status();
  EXPECT_EQ(field(s, "state"), "streaming") << s;
  EXPECT_EQ(field(s, "device"), "virtual camera (V4L2 mode)");
  EXPECT_GE(std::stoi(field(s, "frames")), 3);
  // Indices start at 0, so after the three frames SetUp waited for, the newest is at least 2.
  EXPECT_GE(std::stoi(field(s, "frameIndex")), 2);
  EXPECT_GT(std::stod(field(s, "fps")), 0);
  EXPECT_EQ(field(s, "depth"), "[480,640]");
  EXPECT_EQ(field(s, "colour"), "[480,640]");
  EXPECT_EQ(field(s, "rgbResolution"), "2");
  EXPECT_EQ(field(s, "autoExposure"), "true");

  for (const char* part : {"depth", "ir", "colour", "overlay"}) {
    SCOPED_TRACE(part);
    const cv::Mat m = picture(part);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.cols, 480);
    EXPECT_EQ(m.rows, 640);
    cv::Scalar mean, stddev;
    cv::meanStdDev(m, mean, stddev);
    // A picture of one colour has a deviation near 0 in all three channels, even after JPEG, so
    // this tells a real scene from a blank picture of the right size.
    EXPECT_GT(stddev[0] + stddev[1] + stddev[2], 20.0) << "a flat picture";
  }
  auto d = client->Get("/api/frame/depth");
  ASSERT_TRUE(d);
  // The nearest and farthest depth travel as headers beside the JPEG. They must be positive and
  // distinct, or the colour scale would have no span.
  const double lo = std::stod(d->get_header_value("X-Depth-Min")),
               hi = std::stod(d->get_header_value("X-Depth-Max"));
  EXPECT_GT(lo, 0);
  EXPECT_GT(hi, lo);
  EXPECT_FALSE(d->get_header_value("X-Frame-Index").empty());

  int code = 0;
  EXPECT_TRUE(picture("thermal", &code).empty());
  EXPECT_EQ(code, 404);
  auto scale = client->Get("/api/depth-scale.png");
  ASSERT_TRUE(scale);
  const cv::Mat bar =
      cv::imdecode(std::vector<uint8_t>(scale->body.begin(), scale->body.end()), cv::IMREAD_COLOR);
  EXPECT_EQ(bar.cols, 256);
  // The first and last columns are the two ends of the scale; a difference of 0 would mean a bar
  // without a gradient.
  EXPECT_NE(cv::norm(bar.col(0), bar.col(255)), 0.0);
}

TEST_F(ViewerServerTest, CloudIsInMetresInFrontOfTheCameraWithColours) {
  auto r = client->Get("/api/cloud");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  const std::string& b = r->body;
  ASSERT_GE(b.size(), 4u);
  uint32_t n = 0;
  // The body starts with the point count, lowest byte first, so the loop runs from byte 3 down to
  // byte 0. The bytes 16, 39, 0, 0 give 39 x 256 + 16 = 10,000.
  for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<uint8_t>(b[static_cast<size_t>(i)]);
  EXPECT_EQ(std::to_string(n), r->get_header_value("X-Points"));
  // 480 x 640 at step 3 (under the 60,000 point cap): at most 160 x 214, most pixels have depth.
  EXPECT_GT(n, 160u * 214u / 2);
  // Step 2 would give 240 x 320 = 76,800 points, over the cap; step 3 gives 34,240 at most.
  EXPECT_LE(n, static_cast<uint32_t>(FrameRenderer::kMaxCloudPoints));
  // After the count come all positions, 12 bytes a point, and then all colours, 3 bytes a point.
  // With 10,000 points the body has 150,004 bytes, and the colours start at byte 120,004.
  ASSERT_EQ(b.size(), 4 + static_cast<size_t>(n) * 15);
  // The start values lie on the far sides of the expected range, so the first point in the scene
  // replaces both.
  float zMin = 0, zMax = -100;
  bool colourful = false;
  for (uint32_t i = 0; i < n; ++i) {
    float p[3];
    // Copied rather than read through a float pointer, as the body is a string of bytes with no
    // promise of float alignment.
    std::memcpy(p, b.data() + 4 + static_cast<size_t>(i) * 12, sizeof p);
    zMin = std::min(zMin, p[2]);
    zMax = std::max(zMax, p[2]);
    const auto* c = reinterpret_cast<const uint8_t*>(b.data() + 4 + static_cast<size_t>(n) * 12 + i * 3);
    // One point with unequal channels is enough; a cloud coloured in greys would never set this.
    colourful = colourful || c[0] != c[1] || c[1] != c[2];
  }
  // The scene lies 1.2 to 2.5 m away, towards -z.
  EXPECT_LT(zMax, -1.0f);
  EXPECT_GT(zMin, -3.0f);
  EXPECT_TRUE(colourful);
}

TEST_F(ViewerServerTest, InvalidSettingsAreRefusedAndChangeNothing) {
  UVCPreview* e = session.engine();
  for (const httplib::Params& p :
       {httplib::Params{{"depth-range", "9"}}, httplib::Params{{"depth-range", "1.9"}},
        httplib::Params{{"work-mode", "1"}, {"rgb-resolution", "5"}}, httplib::Params{{"volume", "3"}},
        httplib::Params{}}) {
    auto r = post(p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(field(r->body, "error"), "");
  }
  // These are the values the session opened with. They are read from the engine itself, so a
  // refused request that still reached it would show.
  EXPECT_EQ(e->settings().depthRange(), 0);
  EXPECT_EQ(e->settings().rgbResolution(), 2);
  EXPECT_EQ(e->settings().workMode(), 1);
}

// The steps build on each other: one session runs through them all, and a setting stays in force
// until a later step changes it. Replies and status show what the page is told, `model` what
// reached the camera.
TEST_F(ViewerServerTest, SettingsAreAppliedAndReflectedInThePictures) {
  virt::DeviceModel& model = session.virtualCamera()->model();
  // Mirror: the colour picture turns left to right (the scene stands still).
  const auto before = frames.newest();
  auto r = post({{"mirror", "1"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(field(r->body, "mirror"), "1");
  std::shared_ptr<const CollectedFrame> after;
  ASSERT_TRUE(waitUntil([&] {
    after = frames.newest();
    // Frames already on their way when the setting was applied may still be unmirrored, so the
    // next two are passed over: with `before` at index 10, the first one accepted is 13.
    return after->index > before->index + 2;
  }));
  // These Mats use the frames' own bytes without a copy, so `before` and `after` must stay alive
  // while they are in use. The const_cast is there because the constructor takes a plain pointer;
  // the pixels are only read.
  const cv::Mat a(640, 480, CV_8UC3, const_cast<uint8_t*>(before->colour.data.data()));
  const cv::Mat b(640, 480, CV_8UC3, const_cast<uint8_t*>(after->colour.data.data()));
  cv::Mat flipped;
  cv::flip(a, flipped, 1);
  // NORM_INF is the largest difference of any one byte, so 0 means identical pictures. That can be
  // asked of the raw frames, not of the JPEGs the server sends.
  EXPECT_EQ(cv::norm(flipped, b, cv::NORM_INF), 0.0);

  // Colour resolution: the pictures come at the new size.
  r = post({{"rgb-resolution", "1"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(model.rgbResolution(), 1);
  // The reply can come before the first frame of the new size. A picture that is missing for a
  // moment has 0 columns, and the wait simply goes on.
  ASSERT_TRUE(waitUntil([&] { return picture("colour").cols == 720; }));
  EXPECT_EQ(picture("colour").rows, 1280);
  EXPECT_EQ(field(status(), "colour"), "[720,1280]");

  // Manual exposure: auto-exposure goes off, the camera gets both values, the status shows them.
  r = post({{"exposure", "8.5"}, {"gain", "3"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_FALSE(model.rgbAecEnabled());
  EXPECT_FLOAT_EQ(model.rgbExposure(), 8.5f);
  EXPECT_FLOAT_EQ(model.rgbGain(), 3.0f);
  // The request named only exposure and gain; switching auto-exposure off is a consequence of
  // giving manual values.
  EXPECT_EQ(field(r->body, "autoExposure"), "false");
  EXPECT_EQ(field(r->body, "exposure"), "8.500");
  r = post({{"gain", "4"}});  // the exposure stays
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(model.rgbExposure(), 8.5f);
  EXPECT_FLOAT_EQ(model.rgbGain(), 4.0f);
  r = post({{"auto-exposure", "on"}, {"depth-range", "1"}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(model.rgbAecEnabled());
  EXPECT_EQ(model.depthRange(), 1);
  EXPECT_EQ(field(r->body, "depthRange"), "1");

  // Colour only: depth, IR and overlay leave the frame, the colour comes at 1920x1080.
  r = post({{"work-mode", "2"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // The pictures stand upright, so the long side of 1920 is the number of rows.
  ASSERT_TRUE(waitUntil([&] { return picture("colour").rows == 1920; }));
  int code = 0;
  EXPECT_TRUE(picture("depth", &code).empty());
  EXPECT_EQ(code, 404);
  EXPECT_TRUE(picture("overlay", &code).empty());
  EXPECT_EQ(code, 404);
  // A part the frame does not carry is null in the status, not a size of zero.
  EXPECT_EQ(field(status(), "depth"), "null");

  // Standby: no frames, and the page is told why rather than that the camera is lost.
  r = post({{"work-mode", "3"}});
  ASSERT_TRUE(r);
  // Taken from the reply to the request itself: standby is known from the work mode, without
  // waiting for frames to stop.
  EXPECT_EQ(field(r->body, "state"), "standby");
}

TEST_F(ViewerServerTest, ManualExposureShowsInTheColourPicture) {
  // The mean over all bytes of all channels, from the raw frame, so JPEG compression does not
  // enter the comparison.
  auto meanOfNewest = [&] {
    const auto f = frames.newest();
    double sum = 0;
    for (uint8_t v : f->colour.data) sum += v;
    return sum / static_cast<double>(f->colour.data.size());
  };
  const double automatic = meanOfNewest();
  // The picture must be bright enough for a quarter of it to be told from black.
  ASSERT_GT(automatic, 40.0);
  // Two stops under the auto-exposed picture (exposure x gain 10): a quarter as bright.
  auto r = post({{"exposure", "2.5"}, {"gain", "1"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  double mean = 0;
  // The condition also stores the mean it judged, for the message and for the lower bound below.
  // From an automatic mean of 100 the manual one must land between 20 and 30, around 2.5 x 1 / 10
  // = 0.25.
  EXPECT_TRUE(waitUntil([&] { return (mean = meanOfNewest()) < automatic * 0.3; }))
      << mean << " vs " << automatic;
  EXPECT_GT(mean, automatic * 0.2);
  r = post({{"auto-exposure", "on"}});
  ASSERT_TRUE(r);
  // The scene stands still, so auto-exposure must come back to its earlier brightness, here within
  // one level of 255.
  EXPECT_TRUE(waitUntil([&] { return std::abs(meanOfNewest() - automatic) < 1.0; }));
}

TEST_F(ViewerServerTest, CameraLossIsReportedOnceFramesStop) {
  EXPECT_EQ(field(status(), "state"), "streaming");
  // The node goes away as on an unplugged camera: the capture ends, no frame comes again.
  session.virtualCamera()->failIoctl(VIDIOC_DQBUF, ENODEV);
  // Kept outside the condition, so that the checks below look at the very status that first said
  // "lost".
  std::string s;
  // The loss is reported after kLostAfter of silence, so the wait must be longer than that; 5 s
  // more leaves room for a slow machine.
  ASSERT_TRUE(
      waitUntil([&] { return field(s = status(), "state") == "lost"; }, ViewerServer::kLostAfter + 5s))
      << s;
  EXPECT_GT(std::stod(field(s, "sinceLastMs")), static_cast<double>(ViewerServer::kLostAfter.count()));
  EXPECT_EQ(std::stod(field(s, "fps")), 0.0);
}

// A recording played as the camera stops sending at its end: the page is told it ended, and
// only then (a camera that stops mid-stream is lost, not ended).
TEST(ViewerPlaybackTest, ARecordingPlayedToItsEndHasEnded) {
  const std::string file = ::testing::TempDir() + "viewer-playback-" + std::to_string(::getpid()) + ".tnlrec";
  // The recording is made by the record command itself: 30 frames at 20 ms, about 0.6 s of
  // playing. The process id in its name keeps parallel runs apart.
  ASSERT_EQ(runRecord({"--frames", "30", "--period-ms", "20", "--out", file}), 0);
  SessionOptions o;
  o.playFile = file;
  o.framePeriod = 20ms;
  // Declared before the session, and so destroyed after it, because the session delivers into it.
  LiveFrames frames;
  CameraSession session;
  std::string error;
  ASSERT_TRUE(session.open(o, &error)) << error;
  session.camera().setFrameListener(&frames);
  ASSERT_TRUE(session.start(&error)) << error;
  ViewerServer server(session, frames, "");
  ASSERT_TRUE(server.start(0, &error)) << error;
  httplib::Client client("127.0.0.1", server.port());
  std::string s;
  auto state = [&] {
    auto r = client.Get("/api/status");
    return field(s = r ? r->body : "", "state");
  };
  ASSERT_TRUE(waitUntil([&] { return frames.stats().frames >= 1; }));
  // Still playing: streaming (ended needs the end and half a second without a frame).
  if (!session.playback()->finished()) {
    // Checked only while frames are left to play, as a slow machine may have reached the end by
    // now.
    EXPECT_EQ(state(), "streaming") << s;
  }
  ASSERT_TRUE(waitUntil([&] { return state() == "ended"; })) << s;
  EXPECT_TRUE(session.playback()->finished());
  // The playback must not start over: more than 30 frames would mean it had looped.
  EXPECT_LE(std::stoi(field(s, "frames")), 30);  // a loaded machine may drop some
  server.stop();
  session.stop();
  std::remove(file.c_str());
  // A recording has an index file beside it, which has to be removed too.
  std::remove(virt::Recording::indexPath(file).c_str());
}

TEST_F(ViewerServerTest, ListensOnlyOn127001) {
  httplib::Client other("127.0.0.2", server->port());
  other.set_connection_timeout(2, 0);
  EXPECT_FALSE(other.Get("/api/status"));
  // The same server still answers on its own address, so the failure above is not that of a server
  // that has stopped.
  EXPECT_TRUE(client->Get("/api/status"));
}

// ---------------------------------------------------------------- the command's arguments

TEST(ViewCommandTest, ArgumentsAreCheckedBeforeTheCameraIsOpened) {
  EXPECT_EQ(runViewCommand({"--help"}), 0);
  // Each row is a usage error and must give status 2: a value out of range or malformed, an
  // unknown option, a stray word, or a web directory that does not exist.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--port", "70000"},
                                              {"--port", "x"},
                                              {"--work-mode", "0"},
                                              {"--depth-range", "9"},
                                              {"--rgb-resolution", "1.5"},
                                              {"--bogus"},
                                              {"extra"},
                                              {"--seconds", "-1"},
                                              {"--web", "/nonexistent-dir"}}) {
    SCOPED_TRACE(bad.front());
    EXPECT_EQ(runViewCommand(bad), 2);
  }
  // The arguments are well formed here and opening the camera is what fails, hence 1 and not 2.
  EXPECT_EQ(runViewCommand({"--device", "nowhere", "--seconds", "1"}), 1);
  // A run that reaches its time limit is a success; the short limit lets the test end without a
  // signal.
  EXPECT_EQ(runViewCommand({"--seconds", "0.3", "--period-ms", "20"}), 0);
}

}  // namespace
}  // namespace tarnel::tools
