// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the tarnel binary when a run ends early: Ctrl-C or SIGTERM, and a camera that leaves the bus.
#include <gtest/gtest.h>

#include <signal.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "ScratchDir.h"
#include "ToolProcess.h"
#include "recording/Recording.h"

namespace tarnel::tools {
namespace {

using test::ScratchDir;
using test::ToolProcess;
using namespace std::chrono_literals;

class StopAndLossTest : public ::testing::Test {
 protected:
  // The number right after `before` in the text; -1 when absent.
  static long numberIn(const std::string& text, const std::string& before) {
    const size_t at = text.find(before);
    if (at == std::string::npos) return -1;
    char* end = nullptr;
    const long n = std::strtol(text.c_str() + at + before.size(), &end, 10);
    return end == text.c_str() + at + before.size() ? -1 : n;
  }
  ScratchDir scratch_{"tarnel-stop"};
  const std::string dir_ = scratch_.path();
};

// A stop signal ends the stream as its end would: the summary, the pictures
// and exports of the last frame, then the conventional status 128 + N.
TEST_F(StopAndLossTest, StopSignalsFinishStreamAndRecord) {
  struct Case {
    const char* name;
    int sig;
    std::vector<std::string> args;
    const char* started;
  } cases[] = {
      {"stream, SIGINT",
       SIGINT,
       {"stream", "--seconds", "120", "--period-ms", "20", "--out", "pictures"},
       "streaming from"},
      {"record, SIGTERM",
       SIGTERM,
       {"record", "--seconds", "120", "--period-ms", "20", "--out", "r.tnlrec"},
       "recording the"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The signal comes once frames flow; a machine too slow to have
    // delivered any by then (an emulated one) gets a longer wait.
    std::unique_ptr<ToolProcess> run;
    for (auto wait : {700ms, 4000ms, 16000ms}) {
      run = std::make_unique<ToolProcess>(TARNEL_TOOL_PATH, dir_, TARNEL_TOOL_LAUNCHER);
      ASSERT_TRUE(run->start(c.args));
      ASSERT_TRUE(run->waitForOutput(c.started, 120s)) << run->out() << run->err();
      std::this_thread::sleep_for(wait);
      run->signal(c.sig);
      ASSERT_EQ(run->wait(120s), 128 + c.sig) << run->out() << run->err();
      if (run->out().find("frames received: 0 ") == std::string::npos) break;
    }
    ToolProcess& tool = *run;
    const std::string out = tool.out(), err = tool.err();
    EXPECT_NE(err.find(c.sig == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"), std::string::npos)
        << err;
    const long received = numberIn(out, "frames received: ");
    EXPECT_GT(received, 0) << out;
    if (c.sig == SIGINT) {
      for (const char* f : {"sheet.png", "depth16.png", "calibration.json"}) {
        EXPECT_NE(out.find(std::string("wrote pictures/") + f), std::string::npos) << f << "\n" << out;
        EXPECT_TRUE(std::filesystem::exists(dir_ + "/pictures/" + f)) << f;
      }
      EXPECT_FALSE(cv::imread(dir_ + "/pictures/sheet.png").empty());
    } else {
      // The recording ends where the run stopped and reads back whole.
      const long recorded = numberIn(out, "recorded ");
      virt::Recording rec;
      std::string error;
      EXPECT_TRUE(virt::Recording::load(dir_ + "/r.tnlrec", &rec, &error)) << error;
      EXPECT_GT(recorded, 0) << out;
      EXPECT_EQ(static_cast<long>(rec.frames.size()), recorded);
    }
  }
}

// A camera that leaves the bus mid-stream ends the command with a message
// and status 1; what was recorded before stays readable.
TEST_F(StopAndLossTest, LostCameraEndsTheRunWithAMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"record over V4L2",
       {"record", "--seconds", "120", "--period-ms", "20", "--unplug-after", "15", "--out", "lost.tnlrec"}},
      {"stream over USB",
       {"stream", "--device", "virtual-usb", "--seconds", "120", "--period-ms", "20", "--unplug-after", "15",
        "--out", "pictures"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolProcess tool(TARNEL_TOOL_PATH, dir_, TARNEL_TOOL_LAUNCHER);
    ASSERT_TRUE(tool.start(c.args));
    EXPECT_EQ(tool.wait(180s), 1) << tool.out() << tool.err();
    const std::string out = tool.out(), err = tool.err();
    EXPECT_NE(err.find("the camera was lost: no frame from it for"), std::string::npos) << err;
    EXPECT_NE(err.find("after 15 frames (the virtual camera was unplugged)"), std::string::npos) << err;
    EXPECT_GT(numberIn(out, "frames received: "), 0) << out;
    if (c.args.front() == "record") {
      virt::Recording rec;
      std::string error;
      EXPECT_TRUE(virt::Recording::load(dir_ + "/lost.tnlrec", &rec, &error)) << error;
      EXPECT_EQ(rec.frames.size(), 15u);
      EXPECT_EQ(numberIn(out, "recorded "), 15) << out;
    } else {
      EXPECT_TRUE(std::filesystem::exists(dir_ + "/pictures/sheet.png"));
    }
  }
}

}  // namespace
}  // namespace tarnel::tools
