// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the tool's command line: every word checked before a camera is touched, help and version, `set`'s
// values.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "ScratchDir.h"
#include "ToolCommandLine.h"

namespace tarnel::tools {
namespace {

struct Output {
  int rc;
  std::string out, err;
};

// The whole tool, as `tarnel <args>`, with its output captured (not a terminal).
Output runTool(const std::vector<std::string>& args) {
  ToolCommandLine tool;
  addBuiltInCommands(tool);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int rc = tool.run(args);
  std::string out = ::testing::internal::GetCapturedStdout();
  return {rc, out, ::testing::internal::GetCapturedStderr()};
}

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recording_ = dir_ + "/r.tnlrec";
    std::ofstream(recording_) << "not a recording";
  }
  test::ScratchDir scratch_{"tarnel-cli"};
  const std::string dir_ = scratch_.path();
  std::string recording_;
};

// A wrong word ends the tool with status 2 and one message naming it, before
// the command's body runs: nothing is printed on stdout (no "streaming from",
// no "loader:"), so no camera was opened and no file written.
TEST_F(CommandLineTest, WrongWordsAreRefusedBeforeTheCamera) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"stream", "extra"}, "not expected: extra"},
      {{"stream", "--frames", "x"}, "--frames"},
      {{"stream", "--cloud-step", "0"}, "--cloud-step"},
      {{"stream", "--out", "/proc/tarnel-no/such"}, "cannot create the directory /proc/tarnel-no/such"},
      {{"stream", "--digests", "/proc/tarnel-no/d.txt"}, "cannot write /proc/tarnel-no/d.txt"},
      {{"stream", "--device", "nowhere"}, "unknown device 'nowhere'"},
      {{"stream", "--work-mode", "4"}, "--work-mode"},
      {{"stream", "--map", "sideways"}, "--map"},
      {{"stream", "--colour"}, "--colour"},
      {{"record"}, "--out is required"},
      {{"record", "--out", "/proc/tarnel-no/r.tnlrec"}, "cannot write /proc/tarnel-no/r.tnlrec"},
      {{"record", "--out", "r.tnlrec", "more"}, "not expected: more"},
      {{"play"}, "file is required"},
      {{"play", "/nonexistent.tnlrec"}, "does not exist"},
      {{"info", "--play", "/nonexistent.tnlrec"}, "does not exist"},
      {{"convert", recording_}, "--out is required"},
      {{"upgrade"}, "--device is required"},
      {{"upgrade", "--device", "virtual", "--loader", "/nonexistent/loader.bin"}, "does not exist"},
      {{"upgrade", "--device", "virtual", "--image", "/nonexistent/firmware.img"}, "does not exist"},
      {{"upgrade", "--device", "/dev/bus/usb/001/002"}, "needs --loader and --image"},
      {{"upgrade", "--device", "virtual", "--log-dir", "/proc/tarnel-no"}, "cannot create the directory"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& w : c.args) joined += w + " ";
    SCOPED_TRACE(joined);
    const Output o = runTool(c.args);
    EXPECT_EQ(o.rc, 2);
    if (c.args.empty()) {
      EXPECT_NE(o.out.find("Usage: tarnel"), std::string::npos) << o.out;  // the tool's help
      continue;
    }
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;  // one clear message
    EXPECT_EQ(o.err.find("log.txt"), std::string::npos) << o.err;
  }
}

TEST_F(CommandLineTest, ConvertRangesAreChecked) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"convert", recording_, "--out", dir_ + "/o", "--every", "0"},
           {"convert", recording_, "--out", dir_ + "/o", "--from", "5", "--to", "4"},
           {"convert", recording_, "--out", dir_ + "/o", "--from", "-1"}}) {
    SCOPED_TRACE(args.back());
    const Output o = runTool(args);
    EXPECT_EQ(o.rc, 2) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

// -h on every command shows its help and runs nothing; --version the version.
TEST_F(CommandLineTest, HelpOnEveryCommandAndVersion) {
  for (const char* command : {"info", "stream", "record", "play", "convert", "set", "upgrade"}) {
    for (const char* flag : {"-h", "--help"}) {
      SCOPED_TRACE(std::string(command) + " " + flag);
      const Output o = runTool({command, flag});
      EXPECT_EQ(o.rc, 0);
      EXPECT_NE(o.out.find(std::string("Usage: tarnel ") + command), std::string::npos) << o.out;
      EXPECT_EQ(o.out.find("streaming from"), std::string::npos);
      EXPECT_EQ(o.out.find("loader:"), std::string::npos);
    }
  }
  const Output v = runTool({"--version"});
  EXPECT_EQ(v.rc, 0);
  EXPECT_EQ(v.out, "tarnel " TARNEL_VERSION_TEXT "\n");
  const Output h = runTool({"--help"});
  EXPECT_EQ(h.rc, 0);
  for (const char* command : {"info", "stream", "record", "play", "convert", "set", "upgrade"}) {
    EXPECT_NE(h.out.find(std::string("  ") + command), std::string::npos) << command;
  }
}

// `set`: every value is checked against its range before anything is sent;
// the two actions that take the camera away need --yes and say what happens.
TEST_F(CommandLineTest, SetChecksValuesAndAsksBeforeTakingTheCameraAway) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } refused[] = {
      {{"depth-range", "9"}, "'9' is not a value for depth-range"},
      {{"depth-range", "1.9"}, "'1.9' is not a value for depth-range"},
      {{"depth-range", "-1"}, "depth-range"},
      {{"work-mode", "4"}, "work-mode"},
      {{"rgb-resolution", "3"}, "rgb-resolution"},
      {{"pulse-count", "0"}, "pulse-count"},
      {{"pulse-count", "70000"}, "pulse-count"},
      {{"bg-threshold", "7000"}, "bg-threshold"},
      {{"gmm-gain", "2x"}, "gmm-gain"},
      {{"exposure", "0"}, "exposure"},
      {{"exposure", "nan"}, "exposure"},
      {{"gain", "-2"}, "gain"},
      {{"rgb-aec", "1"}, "rgb-aec is on or off"},
      {{"ld", "256"}, "ld"},
      {{"restart", "0"}, "restart"},
      {{"boot-mode", "0"}, "boot-mode"},
      {{"boot-mode", "1"}, "boot loader"},
      {{"restart", "1"}, "restarts"},
      {{"depth-range", "1", "boot-mode", "1"}, "--yes"},  // nothing sent, not even the first pair
      {{"depth-range", "1", "gain"}, "SETTING VALUE pairs"},
      {{"brightness", "3"}, "unknown setting 'brightness'"},
  };
  for (const Case& c : refused) {
    std::vector<std::string> args{"set"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    std::string joined;
    for (const auto& w : c.words) joined += w + " ";
    SCOPED_TRACE(joined);
    const Output o = runTool(args);
    EXPECT_EQ(o.rc, 2);
    EXPECT_EQ(o.out, "");  // the camera was not opened: no "ok", no "now:"
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
  const Output ok = runTool(
      {"set", "depth-range", "5", "pulse-count", "-1", "exposure", "8.5", "gain", "2", "rgb-aec", "on"});
  EXPECT_EQ(ok.rc, 0) << ok.err;
  EXPECT_NE(ok.out.find("depth-range 5"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("depth range 5"), std::string::npos) << ok.out;
  const Output boot = runTool({"set", "boot-mode", "1", "--yes"});
  EXPECT_EQ(boot.rc, 0) << boot.err;
  EXPECT_NE(boot.out.find("boot-mode 1"), std::string::npos) << boot.out;
  EXPECT_NE(boot.out.find("switches to its boot loader"), std::string::npos) << boot.out;
}

}  // namespace
}  // namespace tarnel::tools
