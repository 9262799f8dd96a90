// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Benchmarks of the depth filters: the Filter0301 pipeline on a 640 x 480
// depth image and the point cloud at step 1.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <cstring>
#include <vector>

#include "../../tests/filters/FilterReference.h"
#include "filters/Filter0301.h"
#include "filters/ImageFilters.h"

namespace {

using namespace tarnel;

// The fixed seed gives the same 480-row, 640-column depth image on each call, so the two pipeline
// benchmarks work on identical pixels and their times can be compared from run to run.
cv::Mat Depth640() {
  cv::RNG rng(42);
  return test::RandomDepth(rng, 480, 640, 1400, 80, 0.03);
}

// Each map entry holds its own coordinates, e.g. at y = 2, x = 5 mapX is 5 and mapY is 2, so a
// remap through them keeps every pixel in place while its work is still done.
void IdentityMaps(cv::Size size, cv::Mat& mapX, cv::Mat& mapY) {
  mapX.create(size, CV_32FC1);
  mapY.create(size, CV_32FC1);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      mapX.at<float>(y, x) = static_cast<float>(x);
      mapY.at<float>(y, x) = static_cast<float>(y);
    }
  }
}

// Filter, clamp and time filter: the common configuration.
void BM_RunFilterTimeFilter(benchmark::State& state) {
  const cv::Mat input = Depth640();
  Filter0301 f;
  f.SetMode(CAMERA_MODE_0_NEAR);
  cv::Mat depth;
  for (auto _ : state) {
    input.copyTo(depth);
    f.Run(depth, false, false, true, true, true);
    benchmark::DoNotOptimize(depth.data);
  }
  state.SetItemsProcessed(state.iterations() * input.total());
}
BENCHMARK(BM_RunFilterTimeFilter)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

// The same on the calling thread alone: what the bands of the default run
// save in wall time and cost in CPU time.
void BM_RunFilterTimeFilterOneThread(benchmark::State& state) {
  const cv::Mat input = Depth640();
  Filter0301 f;
  f.SetWorkerThreads(1);
  f.SetMode(CAMERA_MODE_0_NEAR);
  cv::Mat depth;
  for (auto _ : state) {
    input.copyTo(depth);
    f.Run(depth, false, false, true, true, true);
    benchmark::DoNotOptimize(depth.data);
  }
  state.SetItemsProcessed(state.iterations() * input.total());
}
BENCHMARK(BM_RunFilterTimeFilterOneThread)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Every stage: undistortion, correction map, filter, clamp, time filter.
void BM_RunAllStages(benchmark::State& state) {
  const cv::Mat input = Depth640();
  Filter0301 f;
  f.SetMode(CAMERA_MODE_0_NEAR);
  cv::Mat mapX, mapY;
  IdentityMaps(cv::Size(320, 240), mapX, mapY);
  f.InitFilterData(460.0, 460.0, 160.0, 120.0, mapX, mapY, cv::Mat(240, 320, CV_32FC1, cv::Scalar(1.01)));
  cv::Mat depth;
  for (auto _ : state) {
    input.copyTo(depth);
    f.Run(depth, true, true, true, true, true);
    benchmark::DoNotOptimize(depth.data);
  }
  state.SetItemsProcessed(state.iterations() * input.total());
}
BENCHMARK(BM_RunAllStages)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

// One box-filter pass on the reduced 320 x 240 image, library against the
// per-pixel reference of the tests.
void BM_BoxFilterPass(benchmark::State& state) {
  // The reference benchmark below uses the same seed, size and noise arguments, hence the same
  // image; change both together or the comparison is lost.
  cv::RNG rng(7);
  const cv::Mat in = test::RandomDepth(rng, 240, 320, 1400, 80, 0.03);
  cv::Mat out(in.size(), CV_16UC1, cv::Scalar(0));
  Filter0301 f;
  for (auto _ : state) {
    f.adaptive_box_filtering(in, out, 90);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * in.total());
}
BENCHMARK(BM_BoxFilterPass)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BoxFilterPassReference(benchmark::State& state) {
  cv::RNG rng(7);
  const cv::Mat in = test::RandomDepth(rng, 240, 320, 1400, 80, 0.03);
  cv::Mat out(in.size(), CV_16UC1, cv::Scalar(0));
  for (auto _ : state) {
    test::RefBoxFilter(in, out, 90, 6, true);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * in.total());
}
BENCHMARK(BM_BoxFilterPassReference)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ComputePointCloudStep1(benchmark::State& state) {
  cv::RNG rng(9);
  cv::Mat depth = test::RandomDepth(rng, 480, 640, 2000, 1500, 0.05);
  ImageFilters f;
  int n = 0;
  for (auto _ : state) {
    n = f.ComputePointCloud(depth, cv::Mat(), 460.0f, 460.0f, 320.0f, 240.0f, false, 1, 500.0, 3000.0);
    benchmark::DoNotOptimize(n);
  }
  state.counters["points"] = n;
  state.SetItemsProcessed(state.iterations() * depth.total());
}
BENCHMARK(BM_ComputePointCloudStep1)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_ComputePointCloudStep1AngleFilter(benchmark::State& state) {
  cv::RNG rng(9);
  const cv::Mat input = test::RandomDepth(rng, 480, 640, 2000, 1500, 0.05);
  ImageFilters f;
  cv::Mat depth;
  for (auto _ : state) {
    input.copyTo(depth);
    benchmark::DoNotOptimize(
        f.ComputePointCloud(depth, cv::Mat(), 460.0f, 460.0f, 320.0f, 240.0f, true, 1, 500.0, 3000.0));
  }
  state.SetItemsProcessed(state.iterations() * input.total());
}
BENCHMARK(BM_ComputePointCloudStep1AngleFilter)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The one-thread target of the step-1 cloud: at most twice the time of
// writing its output bytes (a memcpy of as many bytes into a buffer as warm
// as the cloud's). The two are timed alternately in every iteration, so
// host noise hits both; the reported time is the cloud's, the counters give
// the floor, the ratio and the verdict (1 met, 0 not).
void BM_PointCloudStep1OneThreadVsFloor(benchmark::State& state) {
  constexpr double kTargetRatio = 2.0;
  cv::setNumThreads(1);
  cv::RNG rng(9);
  cv::Mat depth = test::RandomDepth(rng, 480, 640, 2000, 1500, 0.05);
  ImageFilters f;
  f.SetWorkerThreads(1);
  int n = f.ComputePointCloud(depth, cv::Mat(), 460.0f, 460.0f, 320.0f, 240.0f, false, 1, 500.0, 3000.0);
  const size_t bytes = static_cast<size_t>(n) * sizeof(CloudPoint);
  std::vector<char> src(bytes, 1), dst(bytes, 2);
  using Clock = std::chrono::steady_clock;
  double cloudNs = 0.0, floorNs = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    n = f.ComputePointCloud(depth, cv::Mat(), 460.0f, 460.0f, 320.0f, 240.0f, false, 1, 500.0, 3000.0);
    benchmark::DoNotOptimize(n);
    const auto t2 = Clock::now();
    const double floor = std::chrono::duration<double, std::nano>(t1 - t0).count();
    const double cloud = std::chrono::duration<double, std::nano>(t2 - t1).count();
    floorNs += floor;
    cloudNs += cloud;
    state.SetIterationTime(cloud * 1e-9);
  }
  cv::setNumThreads(-1);
  const double iterations = static_cast<double>(state.iterations());
  const double ratio = cloudNs / floorNs;
  state.counters["points"] = n;
  state.counters["floor_us"] = floorNs / iterations / 1e3;
  state.counters["ratio"] = ratio;
  state.counters["target_ratio"] = kTargetRatio;
  state.counters["target_met"] = ratio <= kTargetRatio ? 1 : 0;
}
BENCHMARK(BM_PointCloudStep1OneThreadVsFloor)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The colour map the cloud takes its colours from, on its own, one thread.
void BM_ApplyColorMapOneThread(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::RNG rng(9);
  const cv::Mat depth = test::RandomDepth(rng, 480, 640, 2000, 1500, 0.05);
  ImageFilters f;
  f.SetWorkerThreads(1);
  for (auto _ : state) benchmark::DoNotOptimize(f.ApplyColorMap(depth, 500.0, 3000.0).data);
  cv::setNumThreads(-1);
  state.SetItemsProcessed(state.iterations() * depth.total());
}
BENCHMARK(BM_ApplyColorMapOneThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
