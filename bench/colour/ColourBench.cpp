// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Colour stage benchmark: one 640x360 MJPEG block to a 480x640 processed frame, beside a bare TurboJPEG
// decode.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "colour/ColourBuffers.h"
#include "colour/ColourEncoder.h"
#include "colour/ColourProcessor.h"
#include "colour/CutScaleRotate.h"
#include "colour/Mjpeg2Rgb.h"
#include "colour/RgbDecode.h"
#include "frames/uvc_frame.h"
#include "platform/Log.h"

namespace {

using namespace tarnel;

// A camera-like 640x360 picture: smooth ramps with some texture, JPEG quality 90.
const std::vector<uint8_t>& jpeg640x360() {
  static const std::vector<uint8_t> jpeg = [] {
    std::vector<uint8_t> rgb(640 * 360 * 3);
    for (int y = 0; y < 360; ++y)
      for (int x = 0; x < 640; ++x) {
        uint8_t* p = &rgb[(y * 640 + x) * 3];
        p[0] = static_cast<uint8_t>(x * 255 / 639);
        p[1] = static_cast<uint8_t>(y * 255 / 359);
        p[2] = static_cast<uint8_t>(((x ^ y) & 31) * 8);
      }
    return virt::EncodeJpeg(rgb.data(), 640, 360, 90);
  }();
  return jpeg;
}

// The floor: TurboJPEG alone, one decompressor for all iterations.
void BM_BareTurboDecode(benchmark::State& state) {
  auto jpeg = jpeg640x360();
  std::vector<uint8_t> out(kColourWorkFrameBytes);
  tjhandle h = tjInitDecompress();
  for (auto _ : state) {
    tjDecompress2(h, jpeg.data(), jpeg.size(), out.data(), 640, 0, 360, TJPF_RGB, 0);
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(h);
}
BENCHMARK(BM_BareTurboDecode);

// TurboJPEG with the decompressor made and released per picture, as the stage's decoder does.
void BM_BareTurboDecodePerCall(benchmark::State& state) {
  auto jpeg = jpeg640x360();
  std::vector<uint8_t> out(kColourWorkFrameBytes);
  for (auto _ : state) {
    tjhandle h = tjInitDecompress();
    int w = 0, hh = 0, sub = 0, cs = 0;
    tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &hh, &sub, &cs);
    tjDecompress2(h, jpeg.data(), jpeg.size(), out.data(), w, 0, hh, TJPF_RGB, 0);
    tjDestroy(h);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BareTurboDecodePerCall);

// The stage's decode alone: only the blocks around the 480-column cut, one
// decompressor kept.
void BM_StageDecodeColumns(benchmark::State& state) {
  auto jpeg = jpeg640x360();
  std::vector<uint8_t> out(kColourWorkFrameBytes);
  MjpegDecoder decoder;
  for (auto _ : state) {
    if (decoder.decodeColumns(jpeg.data(), 640, 360, static_cast<int>(jpeg.size()), out.data(), out.size(),
                              80, 480) != 0) {
      state.SkipWithError("the picture did not decode");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_StageDecodeColumns);

// The straightforward sequence: decode, cut, scale into a new picture, turn
// into another, copy into the frame buffer.
void BM_ColourStageStraightforward(benchmark::State& state) {
  auto jpeg = jpeg640x360();
  std::vector<uint8_t> work(kColourWorkFrameBytes);
  tjhandle h = tjInitDecompress();
  for (auto _ : state) {
    tjDecompress2(h, jpeg.data(), jpeg.size(), work.data(), 640, 0, 360, TJPF_RGB, 0);
    cv::Mat wide(360, 640, CV_8UC3, work.data());
    cv::Mat scaled, turned;
    cv::resize(wide(cv::Rect(80, 0, 480, 360)), scaled, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
    cv::transpose(scaled, turned);
    cv::flip(turned, turned, 0);
    auto* buffer = static_cast<uint8_t*>(std::malloc(kColourOutputBytes));
    std::memcpy(buffer, turned.data, turned.total() * 3);
    benchmark::DoNotOptimize(buffer);
    std::free(buffer);
  }
  tjDestroy(h);
}
BENCHMARK(BM_ColourStageStraightforward);

// The colour stage itself, as the colour processing thread runs it, with
// `helpers` threads for the scale and turn (below 0: as the engine chooses).
void runColourStage(benchmark::State& state, int helpers) {
  auto jpeg = jpeg640x360();
  uvc_frame* work = nullptr;
  std::vector<uint8_t> workBuffer(kColourWorkFrameBytes);
  uvc_frame workFrame{};
  workFrame.data = workBuffer.data();
  workFrame.data_bytes = workBuffer.size();
  work = &workFrame;
  uvc_frame raw{};
  raw.data = jpeg.data();
  raw.data_bytes = jpeg.size();
  raw.width = 640;
  raw.height = 360;
  RgbDecode decoder;
  ColourProcessor processor(helpers);
  ColourStageSettings settings;  // resolution 2, portrait, no correction
  int32_t codecSeen = 0;
  for (auto _ : state) {
    uvc_frame* out = processor.do_rgb_process(&raw, &decoder, work, settings, &codecSeen);
    if (out == nullptr) {
      state.SkipWithError("the stage dropped the frame");
      break;
    }
    benchmark::DoNotOptimize(out->data);
    std::free(out->data);
    std::free(out);
  }
}
void BM_ColourStage(benchmark::State& state) { runColourStage(state, -1); }
// Helpers as the cores allow: the CPU column counts every thread.
BENCHMARK(BM_ColourStage)->MeasureProcessCPUTime();

// The same with a given number of helpers.
void BM_ColourStageHelpers(benchmark::State& state) {
  runColourStage(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ColourStageHelpers)->ArgName("helpers")->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// The same, its CPU column counting every thread of the process (the helpers
// too, with their wake-ups), its time column the wall time.
BENCHMARK(BM_ColourStageHelpers)
    ->Name("BM_ColourStageAllThreads")
    ->ArgName("helpers")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// As in the running engine, where a frame comes every 33 ms: before each
// frame (outside the timing) an 8 MB sweep evicts the caches and a short sleep
// lets the helpers park, so each frame pays for its cold input, work buffer
// and output. CPU column: all threads.
void BM_ColourStageCold(benchmark::State& state) {
  const auto jpeg = jpeg640x360();
  std::vector<uint8_t> workBuffer(kColourWorkFrameBytes);
  std::vector<uint8_t> sweep(8u << 20, 1);
  uvc_frame workFrame{};
  workFrame.data = workBuffer.data();
  workFrame.data_bytes = workBuffer.size();
  uvc_frame raw{};
  raw.data = const_cast<uint8_t*>(jpeg.data());
  raw.data_bytes = jpeg.size();
  raw.width = 640;
  raw.height = 360;
  RgbDecode decoder;
  ColourProcessor processor(static_cast<int>(state.range(0)));
  ColourStageSettings settings;
  int32_t codecSeen = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < sweep.size(); i += 64) sum += ++sweep[i];
    usleep(2000);
    state.ResumeTiming();
    uvc_frame* out = processor.do_rgb_process(&raw, &decoder, &workFrame, settings, &codecSeen);
    if (out == nullptr) {
      state.SkipWithError("the stage dropped the frame");
      break;
    }
    benchmark::DoNotOptimize(out->data);
    std::free(out->data);
    std::free(out);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ColourStageCold)
    ->ArgName("helpers")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(400)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The bare decode under the same conditions, for comparison.
void BM_BareTurboDecodeCold(benchmark::State& state) {
  const auto jpeg = jpeg640x360();
  std::vector<uint8_t> out(kColourWorkFrameBytes);
  std::vector<uint8_t> sweep(8u << 20, 1);
  tjhandle h = tjInitDecompress();
  uint64_t sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < sweep.size(); i += 64) sum += ++sweep[i];
    usleep(2000);
    state.ResumeTiming();
    tjDecompress2(h, jpeg.data(), jpeg.size(), out.data(), 640, 0, 360, TJPF_RGB, 0);
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(h);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_BareTurboDecodeCold)->Iterations(400)->MeasureProcessCPUTime()->UseRealTime();

// The fused cut, scale and turn alone, on a decoded picture, into a new frame buffer.
void BM_CutScaleTurn(benchmark::State& state) {
  auto jpeg = jpeg640x360();
  std::vector<uint8_t> work(kColourWorkFrameBytes);
  tjhandle h = tjInitDecompress();
  tjDecompress2(h, jpeg.data(), jpeg.size(), work.data(), 640, 0, 360, TJPF_RGB, 0);
  tjDestroy(h);
  CutScaleRotate fused(480, 360, 640, 480, true, static_cast<int>(state.range(0)));
  if (!fused.fused()) state.SetLabel("cv::resize fallback");
  for (auto _ : state) {
    auto* buffer = static_cast<uint8_t*>(std::malloc(921600));
    fused.run(work.data() + 80 * 3, 640 * 3, buffer);
    benchmark::DoNotOptimize(buffer);
    std::free(buffer);
  }
}
BENCHMARK(BM_CutScaleTurn)->ArgName("helpers")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->MeasureProcessCPUTime();

// Keeps each benchmark's real time per iteration (the median when repeated) so
// main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times[name] = r.GetAdjustedRealTime();
        medians[name] = true;
      } else if (r.run_type == Run::RT_Iteration && !medians[name]) {
        times[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::map<std::string, bool> medians;
};

}  // namespace

int main(int argc, char** argv) {
  tarnel::setLogToStderr(false);
  benchmark::Initialize(&argc, argv);
  // Colours only on a terminal, so that scripts can read the table.
  RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                               : benchmark::ConsoleReporter::OO_None);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  auto ratio = [&](const char* a, const char* b) {
    if (t.count(a) && t.count(b) && t[b] > 0) std::printf("%-32s / %-28s = %.2f\n", a, b, t[a] / t[b]);
  };
  ratio("BM_ColourStage", "BM_BareTurboDecode");
  ratio("BM_ColourStage", "BM_BareTurboDecodePerCall");
  ratio("BM_ColourStageStraightforward", "BM_BareTurboDecode");
  ratio("BM_CutScaleTurn", "BM_BareTurboDecode");
  ratio("BM_StageDecodeColumns", "BM_BareTurboDecode");
  benchmark::Shutdown();
  return 0;
}
