// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Milliseconds per frame of the whole mapping stage (do_depth_rgb_map) on a 480 x 640 portrait pair.
//
// An engine without a camera, its mapper set up with a portrait calibration:
// each iteration queues one processed depth/IR frame (outside the timing),
// hands the colour frame of the same sequence to do_depth_rgb_map and takes
// the frame for delivery off callbackFrames again (outside the timing). Time
// is wall-clock per frame. The first argument selects the mapping flags:
// 0 the default (RGBToDepth, RGBToIR), 1 DepthToRGB alone, 2 none. Beside it
// the bare memory traffic the stage cannot avoid: the copy of the frame for
// delivery into callbackFrames and the parts written into the delivery frame.
// TARNEL_BENCH_THREADS=n limits OpenCV's worker threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "SyntheticScene.h"
#include "frames/FrameAlloc.h"
#include "preview/UVCPreview.h"
#include "registration/CoordinateMapper.h"

namespace tarnel {
namespace {

constexpr int kW = 480, kH = 640;
constexpr size_t kImageBytes = static_cast<size_t>(kW) * kH * 2;

struct StageRig {
  UVCPreview e{nullptr, 0, kCameraProductId, -1};
  cv::Mat depth = test::sceneDepth(kH, kW);
  cv::Mat ir = test::sceneIr(kH, kW);
  cv::Mat colour = test::sceneColour(kH, kW);
  uvc_frame c{};
  uint32_t sequence = 1;

  StageRig() {
    e.setRunning(true);
    auto* m = new CoordinateMapper();
    test::install(*m, test::sensorCalibration(true, kW, kH), 1);
    m->setMode(CAMERA_MODE_0_MID);
    e.replaceCoordinateMapper(m);  // the engine deletes it
    c.data = colour.data;
    c.data_bytes = colour.total() * colour.elemSize();
    c.width = kW;
    c.height = kH;
    c.frametypeid = 1;
  }
  ~StageRig() { e.setRunning(false); }

  void queueDepthIr() {
    uvc_frame* f = newFrameRecord();
    auto* px = static_cast<uint8_t*>(std::malloc(2 * kImageBytes));
    std::memcpy(px, depth.data, kImageBytes);
    std::memcpy(px + kImageBytes, ir.data, kImageBytes);
    f->data = px;
    f->data_bytes = 2 * kImageBytes;
    f->width = kW;
    f->height = kH;
    f->sequence = sequence;
    f->depthStatus = 1;
    f->irStatus = 1;
    e.addDepthIrProcessedFrame(f);
    c.sequence = sequence++;
  }
};

void BM_MappingStage(benchmark::State& state) {
  StageRig rig;
  const int flags = static_cast<int>(state.range(0));
  rig.e.setMapperEnabledRGBToDepth(flags == 0);
  rig.e.setMapperEnabledRGBToIR(flags == 0);
  rig.e.setMapperEnabledDepthToRGB(flags == 1);
  for (auto _ : state) {
    state.PauseTiming();
    rig.queueDepthIr();
    state.ResumeTiming();
    rig.e.do_depth_rgb_map(&rig.c);
    state.PauseTiming();
    const int delivered = rig.e.pipeline().callbackFrames.size();
    rig.e.clearCallbackFrame();
    state.ResumeTiming();
    if (delivered != 1) {
      state.SkipWithError("the mapping stage delivered nothing");
      break;
    }
  }
}

// What the default flags must move at least: depth, IR and colour parts into
// the delivery frame, and its copy into a fresh buffer for callbackFrames.
void BM_Floor_StageCopies(benchmark::State& state) {
  const size_t delivered = 2 * kImageBytes + static_cast<size_t>(kW) * kH * 3;
  std::vector<uint8_t> parts(delivered, 1), assembly(delivered);
  for (auto _ : state) {
    std::memcpy(assembly.data(), parts.data(), delivered);
    void* copy = std::malloc(delivered);
    std::memcpy(copy, assembly.data(), delivered);
    benchmark::DoNotOptimize(copy);
    std::free(copy);
  }
}

// The stage spreads its mappings over helper threads: the CPU column counts them all.
BENCHMARK(BM_MappingStage)
    ->ArgName("flags")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_Floor_StageCopies)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarnel

int main(int argc, char** argv) {
  if (const char* n = std::getenv("TARNEL_BENCH_THREADS")) cv::setNumThreads(std::atoi(n));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
