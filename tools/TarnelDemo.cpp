// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// tarnel-demo: streams from the in-process virtual camera for a few seconds and reports what arrived.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "platform/Log.h"
#include "preview/UVCPreview.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: tarnel-demo [--seconds N] [--mode v4l2|uvc] [--verbose]\n"
               "  Streams from the in-process virtual camera and prints what the pipeline received.\n");
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 3;
  std::string mode = "v4l2";
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (a == "--mode" && i + 1 < argc) {
      mode = argv[++i];
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }
  if (seconds < 1 || (mode != "v4l2" && mode != "uvc")) {
    usage();
    return 2;
  }
  tarnel::setLogToStderr(verbose);

  tarnel::virt::VirtualCameraOptions options;
  options.framePeriod = std::chrono::milliseconds(33);  // about 30 composite frames a second
  if (mode == "uvc") {
    options.videoNode = false;  // no V4L2 node: the camera is opened over USB
    options.hidrawNode = false;
  }
  tarnel::virt::ScopedVirtualCamera vc(options);
  tarnel::UVCCamera camera;

  const int appFd = ::open("/dev/null", O_RDONLY);  // stands in for the USB manager's descriptor
  int r = camera.connect(0, 0, mode == "uvc" ? appFd : 0, 1, 2, "/dev/bus/usb/001/002");
  std::printf("connect (%s): %d\n", mode.c_str(), r);
  if (r != 0) return 1;
  tarnel::UVCPreview* engine = camera.getPreviewObj();
  r = camera.setPreviewSize(1920, 1080, 1, 30, 0, 1.0f);
  std::printf("setPreviewSize: %d%s\n", r, mode == "uvc" && r == -99 ? " (size already requested)" : "");
  if (mode == "v4l2" && r != 0) return 1;
  r = camera.startPreview();
  std::printf("startPreview: %d\n", r);
  if (r != 0) return 1;

  std::this_thread::sleep_for(std::chrono::seconds(seconds));

  const uint32_t composite = engine->frameCounter.load();
  const auto& s = engine->stats;
  char sn[65] = {};
  camera.getSn(sn);
  std::printf("streamed %d s from the virtual camera (%s mode)\n", seconds, mode.c_str());
  std::printf("  composite frames served by the camera: %llu\n",
              static_cast<unsigned long long>(vc.camera().framesServed()));
  std::printf("  composite frames demultiplexed:        %u\n", composite);
  std::printf("  ToF frames queued / taken by depth/IR: %llu / %llu\n",
              static_cast<unsigned long long>(s.tofQueued.load()),
              static_cast<unsigned long long>(s.depthIrTaken.load()));
  std::printf("  colour frames queued / taken:          %llu / %llu\n",
              static_cast<unsigned long long>(s.rgbQueued.load()),
              static_cast<unsigned long long>(s.rgbTaken.load()));
  std::printf("  processed colour frames mapped:        %llu\n",
              static_cast<unsigned long long>(s.rgbProcessedTaken.load()));
  std::printf("  frames delivered to the callback:      %llu\n",
              static_cast<unsigned long long>(s.callbackTaken.load()));
  std::printf("  output sizes: depth/IR %ux%u, colour %ux%u\n", engine->depthOutWidth.load(),
              engine->depthOutHeight.load(), engine->rgbOutWidth.load(), engine->rgbOutHeight.load());
  std::printf("  HID channel: %s\n", engine->hid_fd != -1 ? "hidraw node" : (engine->mHidEndpointOut != 0 ? "USB interrupt endpoints" : "none"));
  std::printf("  serial number: %s\n", sn[0] != 0 ? sn : "(not read)");

  camera.stopPreview();
  camera.release();
  ::close(appFd);
  const bool ok = composite > 0 && s.tofQueued.load() > 0 && s.rgbQueued.load() > 0;
  std::printf("%s\n", ok ? "demo: OK" : "demo: no frames arrived");
  return ok ? 0 : 1;
}
