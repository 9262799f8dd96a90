// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Milliseconds per frame of the table-based mappings on a 480 x 640 portrait depth frame.
//
// Colour pictures: 480 x 640 (work mode 1) and 360 x 640 (resolution 0 scaled
// by 1/3, what the mapping stage registers against). The "Plain" variants run
// the single-loop reference the tests check against, on one thread. Time is
// wall-clock milliseconds per frame; for the runs that use helper threads the
// CPU column is the process's CPU time, all threads counted.
// TARNEL_BENCH_HELPERS=n gives the mappers n helper threads (default: as the
// cores allow). The OnCallingThread runs use none.
//
// Target: colour onto depth with the occlusion filter, one thread, at least 3
// times faster than before the single-write z-buffer (1.30 ms on the 15-core
// EPYC build host, pinned to one core; TARNEL_BENCH_BEFORE_MS=x to give the
// figure of another machine). After the runs a line gives the measure, its
// floor (the memory traffic the outputs force), the ratios and the verdict.
#include <benchmark/benchmark.h>

#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
    if (const char* n = std::getenv("TARNEL_BENCH_HELPERS")) mapper.setStripeHelpers(std::atoi(n));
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

// What colour onto depth must move at least, on one thread: read the depth
// image and the registration table, write the output, the landing positions
// and the z-buffer. No arithmetic at all.
void BM_Floor_ColourOntoDepthTraffic(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  f.mapper.InitRegisterParam();
  const cv::Mat& table = f.mapper.register_table_;
  std::vector<uint8_t> output(f.depth.total() * 3), coords(f.depth.total() * 8), zbuffer(f.rgb.total() * 2);
  // Reads every byte, 64 at a time in four independent vectors.
  auto readAll = [](const uint8_t* p, size_t n) {
    cv::v_uint8x16 a = cv::v_setzero_u8(), b = a, c = a, d = a;
    for (size_t i = 0; i + 64 <= n; i += 64) {
      a = a | cv::v_load(p + i);
      b = b | cv::v_load(p + i + 16);
      c = c | cv::v_load(p + i + 32);
      d = d | cv::v_load(p + i + 48);
    }
    return cv::v_reduce_max(cv::v_max(cv::v_max(a, b), cv::v_max(c, d)));
  };
  for (auto _ : state) {
    unsigned acc = readAll(table.data, table.total() * table.elemSize());
    acc |= readAll(f.depth.data, f.depth.total() * f.depth.elemSize());
    benchmark::DoNotOptimize(acc);
    std::memset(output.data(), static_cast<int>(acc & 1), output.size());
    std::memset(coords.data(), 0, coords.size());
    std::memset(zbuffer.data(), 0xff, zbuffer.size());
    benchmark::ClobberMemory();
  }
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

// The machine may be shared: with --benchmark_repetitions=N the fastest run
// ("_min") is the least disturbed one; the target line and bench_table use it.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_mapRGBFrameToDepthIRSpace)
    ->ArgName("colourCols")
    ->Arg(480)
    ->Arg(360)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_mapRGBFrameToDepthIRSpaceOnCallingThread)
    ->ArgName("colourCols")
    ->Arg(480)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_mapDepthFrameToRGBSpace_)
    ->ArgNames({"colourCols", "filter"})
    ->Args({480, 1})
    ->Args({360, 1})
    ->Args({480, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_mapDepthFrameToRGBSpace_OnCallingThread)
    ->ArgNames({"colourCols", "filter"})
    ->Args({480, 1})
    ->Args({360, 1})
    ->Args({480, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Min);
BENCHMARK(BM_Floor_ColourOntoDepthTraffic)
    ->ArgName("colourCols")
    ->Arg(480)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Min);
BENCHMARK(BM_PlainDepthIrOntoColour)
    ->ArgName("colourCols")
    ->Arg(480)
    ->Arg(360)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainColourOntoDepth)
    ->ArgNames({"colourCols", "filter"})
    ->Args({480, 1})
    ->Args({360, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Keeps the real time per frame of the target's measure and floor (plain
// runs, or the fastest run when repetitions are asked for).
double gMeasureMs = 0, gFloorMs = 0;

class TargetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const bool plain = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      const bool fastest = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
      if (!plain && !fastest) continue;
      const std::string name = r.run_name.function_name + "/" + r.run_name.args;
      const double ms = r.GetAdjustedRealTime();  // in the benchmarks' unit, milliseconds
      if (name == "BM_mapDepthFrameToRGBSpace_OnCallingThread/colourCols:480/filter:1") gMeasureMs = ms;
      if (name == "BM_Floor_ColourOntoDepthTraffic/colourCols:480") gFloorMs = ms;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace
}  // namespace tarnel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tarnel::TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (tarnel::gMeasureMs > 0) {
    const char* given = std::getenv("TARNEL_BENCH_BEFORE_MS");
    const double before = given != nullptr ? std::atof(given) : 1.30;
    const double speedUp = before / tarnel::gMeasureMs;
    std::printf("colour onto depth with the occlusion filter, one thread: %.3f ms", tarnel::gMeasureMs);
    if (tarnel::gFloorMs > 0)
      std::printf(", floor %.3f ms (%.2f x floor)", tarnel::gFloorMs, tarnel::gMeasureMs / tarnel::gFloorMs);
    std::printf("; before %.3f ms, %.2f x faster (target >= 3): %s\n", before, speedUp,
                speedUp >= 3.0 ? "met" : "NOT met");
  }
  return 0;
}
