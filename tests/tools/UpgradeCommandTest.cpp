// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Test of the upgrade command on the built-in boot ROM: what it shows when a step fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "ScratchDir.h"
#include "bootrom/LoaderFileBuilder.h"
#include "bootrom/SparseImageBuilder.h"

namespace tarnel::tools {
namespace {

struct Output {
  int rc;
  std::string out, err;  // the step messages, the progress lines
};

Output runCaptured(const std::vector<std::string>& args) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int rc = runUpgrade(args);
  std::string out = ::testing::internal::GetCapturedStdout();
  return {rc, out, ::testing::internal::GetCapturedStderr()};
}

// The log a failed upgrade names on stderr ("the upgrade log is PATH");
// empty when it names none.
std::string namedLog(const std::string& err) {
  const std::string marker = "the upgrade log is ";
  const size_t at = err.find(marker);
  if (at == std::string::npos) return "";
  return err.substr(at + marker.size(), err.find('\n', at) - at - marker.size());
}

// A failed virtual upgrade keeps its temporary directory for the log it
// names: the test removes it.
void removeKeptDirectory(const std::string& log) {
  if (!log.empty()) std::filesystem::remove_all(std::filesystem::path(log).parent_path());
}

class UpgradeCommandTest : public ::testing::Test {
 protected:
  std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  test::ScratchDir scratch_{"tarnel-upgrade-cmd"};
  const std::string dir_ = scratch_.path();
};

TEST_F(UpgradeCommandTest, GoodUpgradeShowsTheWriteToTheEnd) {
  const Output o = runCaptured({"--device", "virtual"});
  EXPECT_EQ(o.rc, 0) << o.out << o.err;
  EXPECT_NE(o.err.find("writing: 100%"), std::string::npos) << o.err;
  EXPECT_NE(o.out.find("upgrade done"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("FAILED"), std::string::npos) << o.out;
  // Output that is not a terminal carries plain lines: no escape codes, no
  // carriage returns of the upgrade steps' own texts.
  EXPECT_EQ(o.out.find_first_of("\x1b\r"), std::string::npos) << o.out;
  EXPECT_EQ(o.err.find_first_of("\x1b\r"), std::string::npos) << o.err;
  EXPECT_EQ(o.out.find("Reset Device OK"), std::string::npos) << o.out;
}

// A failed write shows only the progress of what was written, never 100 %.
TEST_F(UpgradeCommandTest, FailedWriteShowsOnlyWhatWasWritten) {
  // Two raw chunks of 512 KiB, the file cut inside the second: the first is
  // written (50 %), the second refused.
  std::vector<uint8_t> cut = bootrom::SparseImageBuilder(4096)
                                 .raw(bootrom::patternBytes(1 << 19, 1))
                                 .raw(bootrom::patternBytes(1 << 19, 2))
                                 .build();
  cut.resize(cut.size() - 1000);
  struct Case {
    const char* name;
    std::string image;
    const char* lastProgress;
  } cases[] = {
      {"image cut in its second half", writeFile("cut.img", cut), "writing: 50%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Output o = runCaptured({"--device", "virtual", "--image", c.image});
    removeKeptDirectory(namedLog(o.err));
    EXPECT_EQ(o.rc, 1);
    EXPECT_NE(o.out.find("upgrade step FAILED"), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find("100%"), std::string::npos) << o.err;
    const size_t last = o.err.rfind("writing: ");
    ASSERT_NE(last, std::string::npos) << o.err;
    EXPECT_EQ(o.err.compare(last, std::string(c.lastProgress).size(), c.lastProgress), 0) << o.err;
    EXPECT_NE(o.err.find("image step failed (0)"), std::string::npos) << o.err;
  }
}

// A refused loader file: the reason is shown, not only "failed".
TEST_F(UpgradeCommandTest, RefusedLoaderShowsWhy) {
  bootrom::LoaderFileBuilder b;
  b.add(1, "ddr", bootrom::patternBytes(3000, 1)).add(2, "usbplug", bootrom::patternBytes(9000, 2));
  std::vector<uint8_t> file = b.build();
  file.resize(file.size() - 3000);
  const Output o = runCaptured({"--device", "virtual", "--loader", writeFile("loader.bin", file)});
  EXPECT_EQ(o.rc, 1);
  EXPECT_NE(o.out.find("upgrade step FAILED"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("loader step failed (0): Opening loader failed: entry data outside the file"),
            std::string::npos)
      << o.err;
  // The log it points to is there to read.
  const std::string log = namedLog(o.err);
  ASSERT_FALSE(log.empty()) << o.err;
  EXPECT_TRUE(std::filesystem::exists(log)) << log;
  removeKeptDirectory(log);
  EXPECT_EQ(o.out.find_first_of("\x1b\r"), std::string::npos) << o.out;
}

}  // namespace
}  // namespace tarnel::tools
