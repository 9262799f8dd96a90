// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Milliseconds per frame of the table-based mappings on a 480 x 640 portrait depth frame.
//
// Colour pictures: 480 x 640 (work mode 1) and 360 x 640 (resolution 0 scaled
// by 1/3, what the mapping stage registers against). The "Plain" variants run
// the single-loop reference the tests check against, on one thread. Time is
// wall-clock milliseconds per frame. TARNEL_BENCH_THREADS=n limits OpenCV's
// worker threads.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "ReferenceMapping.h"
#include "SyntheticScene.h"
#include "registration/CoordinateMapper.h"
#include "registration/RegistrationGlobals.h"

namespace tarnel {
namespace {

struct Fixture {
  explicit Fixture(int colourCols) {
    install(mapper, test::sensorCalibration(true, colourCols, 640), 1);
    mapper.setMode(CAMERA_MODE_0_MID);
    depth = test::sceneDepth(640, 480);
    ir = test::sceneIr(640, 480);
    rgb = test::sceneColour(640, colourCols);
  }
  CoordinateMapper mapper;
  cv::Mat depth, ir, rgb, out1, out2;
};

void BM_mapRGBFrameToDepthIRSpace(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    f.mapper.mapRGBFrameToDepthIRSpace(f.depth, f.ir, f.rgb, f.out1, f.out2, cv::Mat());
    benchmark::DoNotOptimize(f.out1.data);
  }
}

// The same lean, on the calling thread alone (what the depth/IR stage runs
// ahead of the colour picture): its wall time is its CPU time.
void BM_mapRGBFrameToDepthIRSpaceOnCallingThread(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  f.out1.create(f.rgb.size(), CV_16UC1);
  f.out2.create(f.rgb.size(), CV_16UC1);
  for (auto _ : state) {
    f.mapper.mapRGBFrameToDepthIRSpaceInto(f.depth, f.ir, f.rgb.size(), f.out1, f.out2,
                                           CoordinateMapper::SplatMode::Lean);
    benchmark::DoNotOptimize(f.out1.data);
  }
}

void BM_mapDepthFrameToRGBSpace_(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const bool saved = use_filter;
  use_filter = state.range(1) != 0;
  for (auto _ : state) {
    f.mapper.mapDepthFrameToRGBSpace_(f.depth, f.rgb, f.out1);
    benchmark::DoNotOptimize(f.out1.data);
  }
  use_filter = saved;
}

// The same with no helper threads: all of it on the calling thread.
void BM_mapDepthFrameToRGBSpace_OnCallingThread(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  f.mapper.setStripeHelpers(0);
  const bool saved = use_filter;
  use_filter = state.range(1) != 0;
  for (auto _ : state) {
    f.mapper.mapDepthFrameToRGBSpace_(f.depth, f.rgb, f.out1);
    benchmark::DoNotOptimize(f.out1.data);
  }
  use_filter = saved;
}

void BM_PlainDepthIrOntoColour(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  f.mapper.InitRegisterParam();
  for (auto _ : state) {
    auto r = test::refMapRGBFrameToDepthIRSpace(f.mapper, f.depth, f.ir, f.rgb);
    benchmark::DoNotOptimize(r.depth.data);
  }
}

void BM_PlainColourOntoDepth(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  f.mapper.InitRegisterParam();
  for (auto _ : state) {
    auto r = test::refMapDepthFrameToRGBSpace(f.mapper, f.depth, f.rgb, state.range(1) != 0);
    benchmark::DoNotOptimize(r.output.data);
  }
}

BENCHMARK(BM_mapRGBFrameToDepthIRSpace)->ArgName("colourCols")->Arg(480)->Arg(360)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mapRGBFrameToDepthIRSpaceOnCallingThread)->ArgName("colourCols")->Arg(480)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mapDepthFrameToRGBSpace_)->ArgNames({"colourCols", "filter"})->Args({480, 1})->Args({360, 1})->Args({480, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mapDepthFrameToRGBSpace_OnCallingThread)->ArgNames({"colourCols", "filter"})->Args({480, 1})->Args({360, 1})->Args({480, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainDepthIrOntoColour)->ArgName("colourCols")->Arg(480)->Arg(360)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainColourOntoDepth)->ArgNames({"colourCols", "filter"})->Args({480, 1})->Args({360, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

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
