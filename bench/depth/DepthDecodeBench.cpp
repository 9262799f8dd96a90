// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Benchmark of the ToF decode and portrait turn against a memcpy of the same 921,600 bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "depth/DepthDecoder.h"
#include "depth/DepthIrProcessor.h"
#include "depth/TofPlaneDecode.h"
#include "wire/MeasuringRange.h"

namespace {

using tarnel::DepthDecoder;
using tarnel::DepthDecoderState;
using tarnel::MeasuringRange;
using tarnel::uvc_frame;

constexpr size_t kPayload = 921600;
constexpr size_t kWorkBytes = 4147200;

std::vector<uint8_t> Payload() {
  std::mt19937 rng(1);
  std::vector<uint8_t> p(kPayload);
  for (auto& b : p) b = static_cast<uint8_t>(rng());
  return p;
}

// An engine-like decoder with all nine tables built.
struct Rig {
  MeasuringRange groups[3]{};
  std::atomic<uint8_t> depthRange{2};
  std::atomic<int32_t> dataType{3};
  DepthDecoder decoder{DepthDecoderState{{&groups[0], &groups[1], &groups[2]}, &depthRange, &dataType}};
  std::vector<uint8_t> depthBuf = std::vector<uint8_t>(kWorkBytes), irBuf = std::vector<uint8_t>(kWorkBytes);
  uvc_frame depth{}, ir{};
  Rig() {
    for (int g = 0; g < 3; ++g) {
      groups[g].mode = static_cast<uint8_t>(g);
      for (int i = 0; i < 3; ++i) groups[g].depthMax[i] = static_cast<uint16_t>(1000 + 1700 * i + 500 * g);
    }
    for (uint8_t r = 0; r < 9; ++r) decoder.InitDepthDecodeTab(r);
    depth.data = depthBuf.data();
    ir.data = irBuf.data();
  }
};

double gMemcpyNs = 0, gDecodeTurnNs = 0;

void BM_Memcpy921600(benchmark::State& state) {
  std::vector<uint8_t> src = Payload(), dst(kPayload);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kPayload);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
}

// The pixel work of the depth/IR stage for one payload: depth decoded into the
// landscape work frame (PreProcDepth goes there) and turned into the output;
// IR decoded and turned in one pass straight into the output.
void BM_DecodeAndTurn(benchmark::State& state) {
  Rig rig;
  std::vector<uint8_t> payload = Payload();
  std::vector<uint16_t> out(2 * 307200);
  uvc_frame irView{};
  irView.data = out.data() + 307200;
  for (auto _ : state) {
    rig.decoder.DecodeADI('C', kPayload, payload.data(), &rig.depth, &irView,
                          DepthDecoder::IrLayout::PortraitCcw90);
    tarnel::tof::RotateCcw90U16(static_cast<uint16_t*>(rig.depth.data), 640, 480, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
  state.SetLabel(tarnel::tof::KernelName());
}

// Both planes decoded and turned in one pass each (no landscape intermediate).
void BM_FusedDecodeTurn(benchmark::State& state) {
  Rig rig;
  std::vector<uint8_t> payload = Payload();
  std::vector<uint16_t> out(2 * 307200);
  const tarnel::tof::DepthMap* map = rig.decoder.GetDepthMap(2);
  for (auto _ : state) {
    tarnel::tof::DecodeTofPlaneCcw90(payload.data(), tarnel::tof::Plane::Depth, map, out.data());
    tarnel::tof::DecodeTofPlaneCcw90(payload.data(), tarnel::tof::Plane::Ir, nullptr, out.data() + 307200);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
}

void BM_DecodeOnly(benchmark::State& state) {
  Rig rig;
  std::vector<uint8_t> payload = Payload();
  for (auto _ : state) {
    rig.decoder.DecodeADI('C', kPayload, payload.data(), &rig.depth, &rig.ir);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
}

// One plane at a time: the unpacking alone (IR) and with the table lookup (depth).
void BM_DecodePlane(benchmark::State& state) {
  Rig rig;
  std::vector<uint8_t> payload = Payload();
  std::vector<uint16_t> out(307200);
  // 0: IR codes; 1: depth, computed table entries; 2: depth, table lookups
  const int mode = static_cast<int>(state.range(0));
  tarnel::tof::DepthMap map;
  if (mode != 0) map = *rig.decoder.GetDepthMap(2);
  if (mode == 2) map.arithmeticExact = map.integerExact = false;
  for (auto _ : state) {
    tarnel::tof::DecodeTofPlane(payload.data(), mode ? tarnel::tof::Plane::Depth : tarnel::tof::Plane::Ir,
                                mode ? &map : nullptr, out.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(mode == 0 ? "ir" : map.arithmeticExact ? "depth, computed entries" : "depth, lookups");
}

// The IR plane decoded and turned in one pass, as the stage decodes it.
void BM_DecodeIrPortrait(benchmark::State& state) {
  std::vector<uint8_t> payload = Payload();
  std::vector<uint16_t> out(2 * 307200);
  for (auto _ : state) {
    tarnel::tof::DecodeTofPlaneCcw90(payload.data(), tarnel::tof::Plane::Ir, nullptr, out.data() + 307200);
    benchmark::ClobberMemory();
  }
}

void BM_TurnImage(benchmark::State& state) {
  std::vector<uint16_t> in(307200, 7), out(307200);
  for (auto _ : state) {
    tarnel::tof::RotateCcw90U16(in.data(), 640, 480, out.data());
    benchmark::ClobberMemory();
  }
}

// The whole stage for one raw frame: decode, PreProcDepth, turn, output frame.
void BM_ProcessRawFrame(benchmark::State& state) {
  Rig rig;
  std::vector<uint8_t> payload = Payload();
  uvc_frame raw{};
  raw.data = payload.data();
  raw.data_bytes = kPayload;
  raw.depthStatus = raw.irStatus = 1;
  for (auto _ : state) {
    uvc_frame* out = tarnel::DepthIrProcessor::do_depth_ir_process(&raw, rig.decoder, rig.depth, 1);
    benchmark::DoNotOptimize(out);
    if (out) std::free(out->data);
    std::free(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
}

// The machine may be shared: with --benchmark_repetitions=N the fastest run
// ("_min") is the least disturbed one, and the ratio line uses it.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
#define TOF_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Min)

TOF_BENCH(BM_Memcpy921600);
TOF_BENCH(BM_DecodeOnly);
TOF_BENCH(BM_DecodeAndTurn);
TOF_BENCH(BM_FusedDecodeTurn);
TOF_BENCH(BM_DecodePlane)->Arg(0)->Arg(1)->Arg(2);
TOF_BENCH(BM_DecodeIrPortrait);
TOF_BENCH(BM_TurnImage);
TOF_BENCH(BM_ProcessRawFrame);

// Keeps the per-iteration real time of the two benchmarks whose ratio is reported.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // plain runs, or the fastest run when repetitions are asked for
      const bool plain = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      const bool fastest = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
      if (!plain && !fastest) continue;
      const double ns = r.GetAdjustedRealTime() * 1000.0;  // reported in microseconds
      const std::string& name = r.run_name.function_name;
      if (name == "BM_Memcpy921600") gMemcpyNs = ns;
      if (name == "BM_DecodeAndTurn") gDecodeTurnNs = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (gMemcpyNs > 0 && gDecodeTurnNs > 0)
    std::printf("decode+turn / memcpy(921600) = %.2f (target <= 4.00)\n", gDecodeTurnNs / gMemcpyNs);
  return 0;
}
