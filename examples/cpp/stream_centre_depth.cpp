// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Streams a few frame sets from a camera (the built-in virtual one by default) and prints the centre depth.
#include <tarnel/tarnel.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "virtual";
  const int count = argc > 2 ? std::atoi(argv[2]) : 5;
  try {
    auto device = tarnel::Device::open(name);
    tarnel::Pipeline pipeline(device);
    pipeline.start();
    for (int i = 0; i < count; ++i) {
      const tarnel::FrameSet frames = pipeline.waitForFrames(std::chrono::milliseconds(5000));
      const tarnel::Frame& depth = frames.depth();
      if (!depth) continue;
      std::printf("frame %u: %dx%d depth, centre depth %u mm\n", frames.sequence(), depth.width(),
                  depth.height(), depth.value16(depth.width() / 2, depth.height() / 2));
    }
    const tarnel::Calibration cal = device->calibration();
    std::printf("camera %s, serial %s, depth fx %.1f, libtarnel %s\n", device->info().name.c_str(),
                device->identity().serialNumber.c_str(), cal.depthFrame.fx, tarnel::libraryVersion());
    pipeline.stop();
  } catch (const tarnel::Error& e) {
    std::fprintf(stderr, "error (%s): %s\n", tarnel::toString(e.code()), e.what());
    return 1;
  }
  return 0;
}
