// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A failed GET on the control channel over USB leaves the caller's buffer as
// it was, as the V4L2 query does: the callers (information reads, the
// boot-mode request) read their buffers after a failure too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "VirtualEngine.h"
#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "model/DeviceRecords.h"
#include "preview/UVCPreview.h"

namespace tarnel {
namespace {

namespace cmd = virt::cmd;

TEST(UvcFailedGetTest, ShortOrFailedTransferLeavesTheBuffer) {
  test::VirtualEngine rig{test::VirtualEngine::usbOnly(), 0x1234};
  virt::ScopedVirtualCamera& vc = rig.vc;
  ASSERT_GE(rig.appFd, 0);
  ASSERT_EQ(rig.connectResult, 0);
  UVCPreview* engine = rig.engine;
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->videoFd(), -1);

  struct Case {
    const char* name;
    size_t shortBytes;  // 0: the request itself fails
  };
  for (const Case& c : {Case{"ShortTransfer", 10}, Case{"OneByteShort", 63}, Case{"FailedRequest", 0}}) {
    SCOPED_TRACE(c.name);
    if (c.shortBytes > 0) {
      vc.model().setShortTransfer(cmd::kSystem, c.shortBytes);
    } else {
      vc.model().setShortTransfer(cmd::kSystem, 64);
      vc.model().failGet(cmd::kSystem, -EPIPE);
    }
    std::vector<char> buf(64, 0x5A);
    EXPECT_FALSE(engine->SetCmd(engine->streamCtrl(), cmd::kSystem, buf.data(), 64, UVCPreview::kCmdGet));
    EXPECT_EQ(buf, std::vector<char>(64, 0x5A));
  }
}

}  // namespace
}  // namespace tarnel
