// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Benchmarks of the whole preview pipeline on device-model frames: each stage beside its floor, and end to
// end.
//
// Stage benchmarks run the engine's own stage entry points on one thread, on
// an engine that streamed from the in-process virtual camera (so its tables,
// calibration and mapper are set up) and was then stopped; every input is
// what the demultiplexer and the stages made of a device-model composite
// frame (work mode 1, 640 x 360 MJPEG colour, portrait output). Each floor
// runs on the same bytes in the same binary.
//
// End-to-end benchmarks stream through the virtual camera's V4L2 seam into a
// running engine with its five threads:
//  - Paced: one composite frame every 1/30 s. CPU time per composite frame of
//    all threads together: the five engine threads and the helper threads
//    their stages use (the registration's helpers), measured as the process's CPU time
//    less the benchmark's own thread (the capture thread's time inside the
//    virtual camera, where the device model renders and copies the frame,
//    is taken out: a real camera does that work itself), and the latency from
//    the demultiplexer's entry (the composite-frame tap, which runs first in
//    it) to the return of a native FrameListener's onFrame on the frame
//    callback thread (the same point at which the Java IFrameCallback would
//    be called; no virtual machine runs here).
//  - Flood: frames as fast as the capture thread takes them: frames delivered
//    per second, resident memory after warm-up and at the end, peak.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <turbojpeg.h>
#include <opencv2/core/utility.hpp>
extern "C" {
#include <libavcodec/avcodec.h>
}
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "colour/ColourEncoder.h"
#include "depth/DepthDecoder.h"
#include "depth/TofPlaneDecode.h"
#include "frames/FrameAlloc.h"
#include "model/DeviceModel.h"
#include "model/SyntheticScene.h"
#include "platform/Log.h"
#include "preview/CompositeFrameListener.h"
#include "preview/DepthIrStage.h"
#include "preview/FrameListener.h"
#include "preview/MappingStage.h"
#include "preview/UVCPreview.h"
#include "preview/V4l2CaptureDevice.h"
#include "transport/SystemCalls.h"

namespace tarnel {
namespace {

using Clock = std::chrono::steady_clock;

// The engine's threads as the benchmark counts them: the four stage threads,
// then the capture thread of the V4L2 capture device.
constexpr int kCaptureThread = UVCPreview::kThreadCount;
constexpr int kEngineThreads = kCaptureThread + 1;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int64_t cpuNs(clockid_t clk) {
  timespec ts{};
  clock_gettime(clk, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t threadCpuNs() { return cpuNs(CLOCK_THREAD_CPUTIME_ID); }

long envLong(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v ? std::atol(v) : fallback;
}

// Resident set size and its peak, kB, from /proc/self/status.
long procStatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

// The virtual camera's system calls, with the dequeues counted and the CPU
// time the calling thread spends inside the virtual camera summed (the
// device model renders a composite frame inside VIDIOC_DQBUF).
class CountingCalls : public SystemCalls {
 public:
  explicit CountingCalls(SystemCalls& inner) : inner_(inner) {}

  int open(const char* path, int flags) override { return inner_.open(path, flags); }
  int close(int fd) override { return inner_.close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override {
    if (request != VIDIOC_DQBUF) return inner_.ioctl(fd, request, arg);
    const int64_t c0 = threadCpuNs();
    const int r = inner_.ioctl(fd, request, arg);
    cameraCpuNs_ += threadCpuNs() - c0;
    if (r == 0) served_.fetch_add(1, std::memory_order_release);
    return r;
  }
  void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override {
    return inner_.mmap(addr, length, prot, flags, fd, offset);
  }
  int munmap(void* addr, size_t length) override { return inner_.munmap(addr, length); }
  int waitReadable(int fd, int timeoutMs) override {
    const int64_t c0 = threadCpuNs();
    const int r = inner_.waitReadable(fd, timeoutMs);
    cameraCpuNs_ += threadCpuNs() - c0;
    return r;
  }
  ssize_t read(int fd, void* buf, size_t count) override { return inner_.read(fd, buf, count); }
  ssize_t write(int fd, const void* buf, size_t count) override { return inner_.write(fd, buf, count); }
  bool listDirectory(const char* path, std::vector<std::string>* names) override {
    return inner_.listDirectory(path, names);
  }
  int stat(const char* path, struct ::stat* st) override { return inner_.stat(path, st); }
  bool readFile(const char* path, std::string* content) override { return inner_.readFile(path, content); }

  uint64_t served() const { return served_.load(std::memory_order_acquire); }
  int64_t cameraCpuNs() const { return cameraCpuNs_.load(); }

 private:
  SystemCalls& inner_;
  std::atomic<uint64_t> served_{0};
  std::atomic<int64_t> cameraCpuNs_{0};
};

// A camera connected in V4L2 mode to the virtual camera, streaming.
class StreamingEngine {
 public:
  // resolution: the colour resolution the engine asks for (0 1920x1080, 1
  // 1280x720, 2 640x360); codec: what the camera sends it in.
  explicit StreamingEngine(std::chrono::microseconds period, int resolution = 2,
                           virt::ColourCodec codec = virt::ColourCodec::Mjpeg)
      : vc_(options(period)), calls_(vc_.camera()) {
    vc_.model().setColourCodec(codec);
    setSystemCalls(&calls_);
    if (camera_.connect(0, 0, 0, 0, 0, nullptr) != 0) return;
    e_ = camera_.getPreviewObj();
    // The stream preparation commands the engine's resolution at the
    // connection; another one is commanded while streaming, as an
    // application does.
    if (e_ == nullptr || camera_.setPreviewSize(640, 480, 1, 30, 0, 1.0f) != 0 ||
        camera_.startPreview() != 0 || camera_.setRgbResolution(resolution) != 0)
      e_ = nullptr;
  }
  ~StreamingEngine() {
    camera_.stopPreview();
    camera_.release();
    setSystemCalls(&vc_.camera());
  }
  UVCPreview* engine() const { return e_; }
  CountingCalls& calls() { return calls_; }
  virt::DeviceModel& model() { return vc_.model(); }
  void stop() { camera_.stopPreview(); }

  // CPU time of one of the engine's running threads, the stage threads and
  // then the V4L2 capture thread (kCaptureThread); 0 when it does not run.
  int64_t threadCpuNsOf(int index) const {
    clockid_t clk;
    if (index == kCaptureThread) {
      const auto* v4l2 = dynamic_cast<const V4l2CaptureDevice*>(e_->captureDevice());
      const std::optional<pthread_t> t = v4l2 != nullptr ? v4l2->captureThread() : std::nullopt;
      if (!t || pthread_getcpuclockid(*t, &clk) != 0) return 0;
      return cpuNs(clk);
    }
    const std::optional<pthread_t> t = e_->workerThreadHandle(static_cast<UVCPreview::ThreadIndex>(index));
    if (!t || pthread_getcpuclockid(*t, &clk) != 0) return 0;
    return cpuNs(clk);
  }
  // CPU time of the engine's running threads together.
  int64_t engineThreadsCpuNs() const {
    int64_t sum = 0;
    for (int i = 0; i < kEngineThreads; ++i) sum += threadCpuNsOf(i);
    return sum;
  }

  // Waits (bounded) until `pred` holds.
  static bool waitFor(const std::function<bool()>& pred,
                      std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = Clock::now() + limit;
    while (!pred()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  static virt::VirtualCameraOptions options(std::chrono::microseconds period) {
    virt::VirtualCameraOptions o;
    o.framePeriod = period;
    return o;
  }
  virt::ScopedVirtualCamera vc_;
  CountingCalls calls_;
  UVCCamera camera_;
  UVCPreview* e_ = nullptr;
};

// ---------------------------------------------------------------------------
// Stage inputs: one device-model composite frame taken apart by the engine.

struct OwnedFrame {
  uvc_frame record{};
  std::vector<uint8_t> bytes;
  bool valid() const { return !bytes.empty(); }
  // A record over our bytes (stages read the raw frame, the worker owns it).
  uvc_frame view() {
    uvc_frame f = record;
    f.data = bytes.data();
    return f;
  }
  // A heap frame the queues may free.
  uvc_frame* heapCopy() const {
    uvc_frame* f = newFrameRecord();
    *f = record;
    f->data = std::malloc(bytes.size());
    std::memcpy(f->data, bytes.data(), bytes.size());
    return f;
  }
};

OwnedFrame takeFirst(FrameQueue& q) {
  OwnedFrame out;
  uvc_frame* f = nullptr;
  {
    std::lock_guard<std::mutex> lock(q.mutex());
    f = q.array().removeFirst();
  }
  if (f == nullptr) return out;
  out.record = *f;
  out.record.data = nullptr;
  const auto* p = static_cast<const uint8_t*>(f->data);
  if (p != nullptr) out.bytes.assign(p, p + f->data_bytes);
  freeFrame(f);
  return out;
}

void clearAll(UVCPreview* e) {
  e->clearDepthIrFrame();
  e->clearRgbFrame();
  e->clearDepthIrProcessedFrame();
  e->clearRgbProcessedFrame();
  e->clearCallbackFrame();
}

struct StageRig {
  std::unique_ptr<StreamingEngine> streaming;
  UVCPreview* e = nullptr;
  std::vector<uint8_t> composite;
  OwnedFrame rawTof, rawColour, depthIr, colour;
  std::string problem;

  StageRig() {
    setLogToStderr(false);
    streaming = std::make_unique<StreamingEngine>(std::chrono::milliseconds(5));
    e = streaming->engine();
    if (e == nullptr) {
      problem = "the engine did not start on the virtual camera";
      return;
    }
    // Let the stream settle (commands of the preparation applied), then stop
    // the threads and run the stages by hand on this thread.
    StreamingEngine::waitFor(
        [&] { return e->stats().depthIrTaken.load() >= 5 && e->stats().rgbTaken.load() >= 5; });
    streaming->stop();
    e->setRunning(true);  // no threads: the queues and stages work, nothing else runs
    clearAll(e);
    composite = streaming->model().nextCompositeFrame();
    uvc_frame f{};
    f.data = composite.data();
    f.actual_bytes = composite.size();
    UVCPreview::uvc_preview_frame_callback(&f, e);
    rawTof = takeFirst(e->pipeline().depthIrFrames);
    rawColour = takeFirst(e->pipeline().rgbFrames);
    if (!rawTof.valid() || !rawColour.valid()) {
      problem = "the demultiplexer queued no ToF or colour frame";
      return;
    }
    uvc_frame t = rawTof.view();
    e->do_depth_ir_process(&t);
    depthIr = takeFirst(e->pipeline().depthIrProcessedFrames);
    uvc_frame c = rawColour.view();
    e->do_rgb_process(&c);
    colour = takeFirst(e->pipeline().rgbProcessedFrames);
    clearAll(e);
  }
  ~StageRig() { e->setRunning(false); }
};

// Made on first use; released before the end-to-end benchmarks, which
// install virtual cameras of their own.
std::unique_ptr<StageRig> gRig;

StageRig& rig() {
  if (!gRig) gRig = std::make_unique<StageRig>();
  return *gRig;
}

void releaseRig() { gRig.reset(); }

bool rigUsable(benchmark::State& state) {
  if (!rig().problem.empty()) {
    state.SkipWithError(rig().problem.c_str());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Demultiplexer and its floor.

void BM_Floor_MemcpyComposite(benchmark::State& state) {
  if (!rigUsable(state)) return;
  const std::vector<uint8_t>& src = rig().composite;
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
  state.counters["bytes"] = static_cast<double>(src.size());
}

void BM_Demultiplexer(benchmark::State& state) {
  if (!rigUsable(state)) return;
  UVCPreview* e = rig().e;
  uvc_frame f{};
  f.data = rig().composite.data();
  f.actual_bytes = rig().composite.size();
  for (auto _ : state) {
    UVCPreview::uvc_preview_frame_callback(&f, e);
    state.PauseTiming();
    if (e->pipeline().depthIrFrames.size() != 1 || e->pipeline().rgbFrames.size() != 1) {
      state.SkipWithError("the demultiplexer did not queue both blocks");
      break;
    }
    e->clearDepthIrFrame();
    e->clearRgbFrame();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rig().composite.size()));
}

// ---------------------------------------------------------------------------
// Depth: decode and portrait turn beside a memcpy of the payload.

void BM_Floor_Memcpy921600(benchmark::State& state) {
  if (!rigUsable(state)) return;
  const std::vector<uint8_t>& src = rig().rawTof.bytes;
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

// The stage's pixel work on one payload: depth through the table into the
// landscape work frame (where PreProcDepth works) and turned into the output;
// IR decoded and turned in one pass into the output's second half.
void BM_DepthDecodeAndTurn(benchmark::State& state) {
  if (!rigUsable(state)) return;
  UVCPreview* e = rig().e;
  std::vector<uint8_t>& payload = rig().rawTof.bytes;
  std::vector<uint16_t> out(2 * 307200);
  uvc_frame irView{};
  irView.data = out.data() + 307200;
  for (auto _ : state) {
    e->depthDecoder().DecodeADI('C', static_cast<unsigned>(payload.size()), payload.data(),
                                e->depthIrStage().workFrame(), &irView,
                                DepthDecoder::IrLayout::PortraitCcw90);
    tof::RotateCcw90U16(static_cast<const uint16_t*>(e->depthIrStage().workFrame()->data), 640, 480,
                        out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(tof::KernelName());
}

// Evicts the caches between iterations (argument 1): in the running pipeline
// a stage's input was written by another thread on another core, and 33 ms
// of other work lie between two frames.
void evictCaches() {
  static std::vector<uint8_t> big(64u << 20);
  static uint8_t v = 0;
  ++v;
  for (size_t i = 0; i < big.size(); i += 64) big[i] = v;
  benchmark::ClobberMemory();
}

// The whole depth/IR stage as the engine runs it (output frame allocated, queued,
// and registered ahead onto the colour picture when the mapping stage has
// registered one).
void BM_DepthIrStage(benchmark::State& state) {
  if (!rigUsable(state)) return;
  UVCPreview* e = rig().e;
  uvc_frame raw = rig().rawTof.view();
  const bool cold = state.range(0) != 0;
  for (auto _ : state) {
    e->do_depth_ir_process(&raw);
    state.PauseTiming();
    if (e->pipeline().depthIrProcessedFrames.size() != 1) {
      state.SkipWithError("the depth/IR stage queued nothing");
      break;
    }
    e->clearDepthIrProcessedFrame();
    if (cold) evictCaches();
    state.ResumeTiming();
  }
  state.SetLabel(cold ? "cold caches" : "warm");
}

// ---------------------------------------------------------------------------
// Colour: the stage beside a bare TurboJPEG decode of the same picture.

void BM_Floor_TurboJpegDecode(benchmark::State& state) {
  if (!rigUsable(state)) return;
  const OwnedFrame& raw = rig().rawColour;
  std::vector<uint8_t> out(static_cast<size_t>(raw.record.width) * raw.record.height * 3);
  tjhandle h = tjInitDecompress();
  for (auto _ : state) {
    if (tjDecompress2(h, raw.bytes.data(), static_cast<unsigned long>(raw.bytes.size()), out.data(),
                      static_cast<int>(raw.record.width), 0, static_cast<int>(raw.record.height), TJPF_RGB,
                      0) != 0) {
      state.SkipWithError(tjGetErrorStr());
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(h);
  state.SetLabel(std::to_string(raw.record.width) + "x" + std::to_string(raw.record.height));
}

void BM_ColourStage(benchmark::State& state) {
  if (!rigUsable(state)) return;
  UVCPreview* e = rig().e;
  uvc_frame raw = rig().rawColour.view();
  const bool cold = state.range(0) != 0;
  for (auto _ : state) {
    e->do_rgb_process(&raw);
    state.PauseTiming();
    const int n = e->pipeline().rgbProcessedFrames.size();
    e->clearRgbProcessedFrame();
    if (cold) evictCaches();
    state.ResumeTiming();
    if (n != 1) {
      state.SkipWithError("the colour stage queued nothing (not wired?)");
      break;
    }
  }
  const OwnedFrame& c = rig().colour;
  if (c.valid())
    state.SetLabel(std::to_string(c.record.width) + "x" + std::to_string(c.record.height) +
                   (cold ? ", cold caches" : ""));
}

// ---------------------------------------------------------------------------
// Mapping: one colour frame paired with its depth/IR frame, default flags.

void BM_MappingStage(benchmark::State& state) {
  if (!rigUsable(state)) return;
  UVCPreview* e = rig().e;
  if (!rig().depthIr.valid() || !rig().colour.valid()) {
    state.SkipWithError("no processed colour frame to map (colour stage not wired?)");
    return;
  }
  const bool cold = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The stage registers itself: nothing registered ahead (by the depth/IR
    // stage benchmark, say) is left for it to take.
    e->mappingStage().clearEarlyRegistrations();
    e->addDepthIrProcessedFrame(rig().depthIr.heapCopy());
    uvc_frame* c = rig().colour.heapCopy();
    if (cold) evictCaches();
    state.ResumeTiming();
    e->do_depth_rgb_map(c);
    state.PauseTiming();
    const int delivered = e->pipeline().callbackFrames.size();
    freeFrame(c);
    clearAll(e);
    state.ResumeTiming();
    if (delivered != 1) {
      state.SkipWithError("the mapping stage delivered nothing (not wired?)");
      break;
    }
  }
  state.SetLabel(std::string("RGBToDepth ") + (e->flags().mapRgbToDepth ? "1" : "0") + " RGBToIR " +
                 (e->flags().mapRgbToIr ? "1" : "0") + " DepthToRGB " +
                 (e->flags().mapDepthToRgb ? "1" : "0") + (cold ? ", cold caches" : ""));
}

// ---------------------------------------------------------------------------
// End to end.

// Latency probe: the composite-frame tap stamps each frame as the
// demultiplexer starts on it (the sequence it will carry is the engine's
// frame counter then: only the demultiplexer advances it, on this thread);
// the native frame listener takes the time when its onFrame returns.
class LatencyProbe : public CompositeFrameListener, public FrameListener {
 public:
  static constexpr size_t kSlots = 1 << 14;
  explicit LatencyProbe(UVCPreview* e) : e_(e), start_(kSlots) {}

  void onCompositeFrame(const uint8_t*, size_t) override {
    const uint32_t seq = e_->statusRecord().frameCounter.load(std::memory_order_relaxed);
    start_[seq % kSlots].store(nowNs(), std::memory_order_release);
  }
  void onFrame(const DeliveredImage*, const DeliveredImage*, const DeliveredImage*, int frameIndex,
               uint64_t) override {
    const int64_t begin = start_[static_cast<uint32_t>(frameIndex) % kSlots].load(std::memory_order_acquire);
    const int64_t end = nowNs();
    std::lock_guard<std::mutex> lock(m_);
    if (recording_) latencyMs_.push_back(static_cast<double>(end - begin) / 1e6);
    ++delivered_;
  }
  void record(bool on) {
    std::lock_guard<std::mutex> lock(m_);
    recording_ = on;
  }
  std::vector<double> latencies() {
    std::lock_guard<std::mutex> lock(m_);
    return latencyMs_;
  }
  uint64_t delivered() {
    std::lock_guard<std::mutex> lock(m_);
    return delivered_;
  }

 private:
  UVCPreview* e_;
  std::vector<std::atomic<int64_t>> start_;
  std::mutex m_;
  bool recording_ = false;
  std::vector<double> latencyMs_;
  uint64_t delivered_ = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t i =
      std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())) - 1));
  return v[i];
}

// The engine's frame recyclers, one per kind of frame its queues carry.
std::array<const FrameRecycler*, 5> recyclers(const UVCPreview* e) {
  return {&e->pipeline().mTofBlockFrames, &e->pipeline().mColourBlockFrames, &e->pipeline().mDepthIrFrames,
          &e->pipeline().mColourFrames, &e->pipeline().mDeliveryFrames};
}

// Frames the engine's recyclers have allocated so far (each a record and its
// buffer): in a steady stream the stages reuse what the next stage hands back.
uint64_t framesAllocated(UVCPreview* e) {
  uint64_t n = 0;
  for (const FrameRecycler* r : recyclers(e)) n += r->allocations();
  return n;
}

// Heap in use (allocated chunks and mapped blocks), MB.
double heapInUseMb() {
  const struct mallinfo2 mi = mallinfo2();
  return static_cast<double>(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0);
}

double allQueuedMb(UVCPreview* e);
double allSpareMb(UVCPreview* e);

struct HeapPeak {
  double peakMb = 0, queuedMb = 0, spareMb = 0;
  void sample(UVCPreview* e) {
    const double now = heapInUseMb();
    if (now <= peakMb) return;
    peakMb = now;
    queuedMb = allQueuedMb(e);
    spareMb = allSpareMb(e);
  }
};

// The virtual camera's V4L2 buffers (heap of the camera side, not the library's).
double cameraBuffersHeapMb() {
  const virt::VirtualCameraOptions defaults;
  return static_cast<double>(defaults.grantedBuffers) * virt::VirtualCamera::kV4l2BufferBytes /
         (1024.0 * 1024.0);
}

constexpr int kColourSize[3][2] = {{1920, 1080}, {1280, 720}, {640, 360}};

// Shortest of `runs` timings of fn, milliseconds (the floors are the least
// the work can take on this host; the measures are medians or sums).
double minMs(int runs, const std::function<void()>& fn) {
  double best = INFINITY;
  for (int i = 0; i < runs; ++i) {
    const int64_t t0 = nowNs();
    fn();
    best = std::min(best, static_cast<double>(nowNs() - t0) / 1e6);
  }
  return best;
}

// Floors of one composite frame at a colour size: a bare decode of the
// picture the camera sends (TurboJPEG into RGB with one decompressor kept;
// FFmpeg's H.264 decoder on one thread, on the stream the device model's
// libx264 encoder makes of the scene, the first access unit with the IDR
// left out) and a memcpy of the composite frame's bytes.
struct Floors {
  double decodeMs = NAN, memcpyMs = NAN;
  std::string problem;
};

double bareH264DecodeMs(const std::vector<uint8_t>& rgb, int w, int h, std::string& problem) {
  virt::H264Encoder enc(w, h);
  if (!enc.ok()) {
    problem = "no H.264 encoder";
    return NAN;
  }
  std::vector<std::vector<uint8_t>> units;
  for (int i = 0; i < 31; ++i) units.push_back(enc.encode(rgb.data()));
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (ctx == nullptr || avcodec_open2(ctx, codec, nullptr) != 0) {
    problem = "no H.264 decoder";
    avcodec_free_context(&ctx);
    return NAN;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto decode = [&](std::vector<uint8_t>& unit) {
    pkt->data = unit.data();
    pkt->size = static_cast<int>(unit.size());
    if (avcodec_send_packet(ctx, pkt) == 0)
      while (avcodec_receive_frame(ctx, frame) == 0) {
      }
  };
  decode(units[0]);
  double best = INFINITY;
  for (size_t i = 1; i < units.size(); ++i) best = std::min(best, minMs(1, [&] { decode(units[i]); }));
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return best;
}

Floors colourFloors(virt::DeviceModel& model, int resolution, virt::ColourCodec codec) {
  Floors f;
  const int w = kColourSize[resolution][0], h = kColourSize[resolution][1];
  const std::shared_ptr<const std::vector<uint8_t>> rgb = model.scene()->colourImage(w, h);
  if (codec == virt::ColourCodec::Mjpeg) {
    const std::vector<uint8_t> jpeg = virt::EncodeJpeg(rgb->data(), w, h);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    tjhandle t = tjInitDecompress();
    f.decodeMs = minMs(30, [&] {
      tjDecompress2(t, jpeg.data(), static_cast<unsigned long>(jpeg.size()), out.data(), w, 0, h, TJPF_RGB,
                    0);
    });
    tjDestroy(t);
  } else {
    f.decodeMs = bareH264DecodeMs(*rgb, w, h, f.problem);
  }
  const std::vector<uint8_t> composite = model.nextCompositeFrame();
  std::vector<uint8_t> copy(composite.size());
  f.memcpyMs = minMs(30, [&] {
    std::memcpy(copy.data(), composite.data(), composite.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  });
  return f;
}

// 30 frames a second: CPU per composite frame (all engine threads) and latency.
// Arguments: colour resolution (0, 1, 2) and codec (0 MJPEG, 1 H.264).
void BM_Pipeline_Paced30fps(benchmark::State& state) {
  releaseRig();
  const long frames = envLong("TARNEL_BENCH_PACED_FRAMES", 450);
  const int resolution = static_cast<int>(state.range(0));
  const virt::ColourCodec codec = state.range(1) != 0 ? virt::ColourCodec::H264 : virt::ColourCodec::Mjpeg;
  for (auto _ : state) {
    const double heapBeforeMb = heapInUseMb();
    StreamingEngine s(std::chrono::microseconds(33333), resolution, codec);
    UVCPreview* e = s.engine();
    if (e == nullptr) {
      state.SkipWithError("the engine did not start on the virtual camera");
      break;
    }
    LatencyProbe probe(e);
    e->setCompositeFrameListener(&probe);
    e->setFrameListener(&probe);
    // Warm-up: the first frames after the start fill caches and the allocator.
    if (!StreamingEngine::waitFor([&] { return probe.delivered() >= 15; })) {
      e->setFrameListener(nullptr);
      e->setCompositeFrameListener(nullptr);
      state.SkipWithError("no frame reached delivery (mapping stage not wired?)");
      break;
    }
    probe.record(true);
    const uint64_t served0 = s.calls().served();
    const uint64_t taken0 = probe.delivered();
    int64_t perThread0[kEngineThreads];
    for (int i = 0; i < kEngineThreads; ++i) perThread0[i] = s.threadCpuNsOf(i);
    rusage ru0{};
    getrusage(RUSAGE_SELF, &ru0);
    const uint64_t allocated0 = framesAllocated(e);
    // All threads of the process (the engine's five and the helpers its
    // stages use, such as the registration's helpers), less this thread and the camera side.
    const int64_t proc0 = cpuNs(CLOCK_PROCESS_CPUTIME_ID), self0 = threadCpuNs();
    const int64_t cpu0 = s.engineThreadsCpuNs(), cam0 = s.calls().cameraCpuNs(), wall0 = nowNs();
    // Heap in use every 20 ms while streaming, its peak with the queued and
    // spare frames at that moment.
    HeapPeak peak;
    int64_t nextSample = 0;
    StreamingEngine::waitFor(
        [&] {
          if (nowNs() >= nextSample) {
            peak.sample(e);
            nextSample = nowNs() + 20000000;
          }
          return s.calls().served() >= served0 + static_cast<uint64_t>(frames);
        },
        std::chrono::seconds(frames / 10 + 30));
    // The last frame's way through the pipeline.
    StreamingEngine::waitFor([&] { return probe.delivered() >= taken0 + static_cast<uint64_t>(frames); },
                             std::chrono::seconds(2));
    const int64_t cpu1 = s.engineThreadsCpuNs(), cam1 = s.calls().cameraCpuNs(), wall1 = nowNs();
    const int64_t proc1 = cpuNs(CLOCK_PROCESS_CPUTIME_ID), self1 = threadCpuNs();
    rusage ru1{};
    getrusage(RUSAGE_SELF, &ru1);
    const uint64_t allocated1 = framesAllocated(e);
    int64_t perThread[kEngineThreads];
    for (int i = 0; i < kEngineThreads; ++i) perThread[i] = s.threadCpuNsOf(i) - perThread0[i];
    probe.record(false);
    e->setFrameListener(nullptr);
    e->setCompositeFrameListener(nullptr);
    const uint64_t served = s.calls().served() - served0;
    const uint64_t taken = probe.delivered() - taken0;
    const double engineCpuNs = static_cast<double>((cpu1 - cpu0) - (cam1 - cam0));
    const double pipelineCpuNs = static_cast<double>((proc1 - proc0) - (self1 - self0) - (cam1 - cam0));
    const std::vector<double> latencyMs = probe.latencies();
    state.SetIterationTime(static_cast<double>(wall1 - wall0) / 1e9);
    state.counters["frames"] = static_cast<double>(served);
    state.counters["delivered"] = static_cast<double>(taken);
    state.counters["cpu_ms_per_frame"] =
        pipelineCpuNs / 1e6 / static_cast<double>(std::max<uint64_t>(served, 1));
    state.counters["cpu_ms_engine_threads"] =
        engineCpuNs / 1e6 / static_cast<double>(std::max<uint64_t>(served, 1));
    // The two clocks are read a moment apart: without helpers the difference
    // can come out a few microseconds below zero.
    state.counters["cpu_ms_helper_threads"] =
        std::max(0.0, pipelineCpuNs - engineCpuNs) / 1e6 / static_cast<double>(std::max<uint64_t>(served, 1));
    state.counters["camera_cpu_ms_per_frame"] =
        static_cast<double>(cam1 - cam0) / 1e6 / static_cast<double>(std::max<uint64_t>(served, 1));
    state.counters["latency_p50_ms"] = percentile(latencyMs, 0.50);
    state.counters["latency_p99_ms"] = percentile(latencyMs, 0.99);
    state.counters["latency_max_ms"] = percentile(latencyMs, 1.0);
    state.counters["latency_samples"] = static_cast<double>(latencyMs.size());
    // Where the time goes, per composite frame: each thread (the capture
    // thread without its time inside the virtual camera) and page faults.
    const double perFrame = 1e6 * static_cast<double>(std::max<uint64_t>(served, 1));
    static const char* const kThreadNames[kEngineThreads] = {"depth_ir", "colour", "callback", "mapping",
                                                             "capture"};
    for (int i = 0; i < kEngineThreads; ++i) {
      const int64_t ns = perThread[i] - (i == kCaptureThread ? cam1 - cam0 : 0);
      state.counters[std::string("cpu_ms_") + kThreadNames[i]] = static_cast<double>(ns) / perFrame;
    }
    state.counters["minor_faults_per_frame"] = static_cast<double>(ru1.ru_minflt - ru0.ru_minflt) /
                                               static_cast<double>(std::max<uint64_t>(served, 1));
    state.counters["frames_allocated_per_frame"] =
        static_cast<double>(allocated1 - allocated0) / static_cast<double>(std::max<uint64_t>(served, 1));
    // Composite frames that reached no delivery (dropped on the way).
    state.counters["dropped"] = served > taken ? static_cast<double>(served - taken) : 0.0;
    state.counters["colour_width"] = static_cast<double>(s.model().rgbWidth());
    state.counters["colour_height"] = static_cast<double>(s.model().rgbHeight());
    // The library's share of the peak: less what the heap held before, and
    // less the virtual camera's V4L2 buffers (the device model's scene and
    // blocks are cached before: the stage rig and the earlier runs made them).
    const double cameraBuffersMb = cameraBuffersHeapMb();
    state.counters["library_heap_peak_mb"] = peak.peakMb - heapBeforeMb - cameraBuffersMb;
    state.counters["library_peak_queued_mb"] = peak.queuedMb;
    state.counters["library_peak_spare_mb"] = peak.spareMb;
    state.counters["library_peak_rest_mb"] =
        peak.peakMb - heapBeforeMb - cameraBuffersMb - peak.queuedMb - peak.spareMb;
    // The floors, on this host now, once the engine has stopped.
    s.stop();
    const Floors f = colourFloors(s.model(), resolution, codec);
    state.counters["floor_decode_ms"] = f.decodeMs;
    state.counters["floor_memcpy_ms"] = f.memcpyMs;
    if (!f.problem.empty()) state.SetLabel(f.problem);
  }
}

// Bytes held by the frames queued on `q` now.
double queuedMb(FrameQueue& q) {
  std::lock_guard<std::mutex> lock(q.mutex());
  ObjectArray& a = q.array();
  uint64_t bytes = 0;
  for (int i = 0; i < a.size(); ++i)
    if (const uvc_frame* f = a.at(i)) bytes += f->data_bytes + sizeof(uvc_frame);
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

double allQueuedMb(UVCPreview* e) {
  return queuedMb(e->pipeline().depthIrFrames) + queuedMb(e->pipeline().rgbFrames) +
         queuedMb(e->pipeline().depthIrProcessedFrames) + queuedMb(e->pipeline().rgbProcessedFrames) +
         queuedMb(e->pipeline().callbackFrames);
}

// Bytes of the spare frames the engine's recyclers keep now (at most six of a
// kind and 64 MB each: how many wait there follows the stages' pace as well).
double allSpareMb(UVCPreview* e) {
  size_t bytes = 0;
  for (const FrameRecycler* r : recyclers(e)) bytes += r->heldBytes();
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// As fast as the pipeline accepts frames: delivered frames per second and memory.
// Argument: colour resolution (MJPEG).
void BM_Pipeline_Flood(benchmark::State& state) {
  releaseRig();
  const long frames = envLong("TARNEL_BENCH_FLOOD_FRAMES", 10000);
  const int resolution = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const double cameraSideMb = cameraBuffersHeapMb();
    const double heapBeforeMb = heapInUseMb();
    StreamingEngine s(std::chrono::microseconds(0), resolution);
    UVCPreview* e = s.engine();
    if (e == nullptr) {
      state.SkipWithError("the engine did not start on the virtual camera");
      break;
    }
    const uint64_t warm = static_cast<uint64_t>(std::min<long>(1000, frames / 10));
    StreamingEngine::waitFor([&] { return s.calls().served() >= warm; }, std::chrono::seconds(60));
    const long rssWarm = procStatusKb("VmRSS:");
    const uint64_t served0 = s.calls().served();
    const uint64_t taken0 = e->stats().callbackTaken.load();
    const uint64_t depth0 = e->stats().depthIrTaken.load(), colour0 = e->stats().rgbTaken.load();
    const int64_t cpu0 = s.engineThreadsCpuNs(), cam0 = s.calls().cameraCpuNs(), wall0 = nowNs();
    long rssMax = rssWarm;
    // Peak of the heap in use while streaming, with the queued and spare
    // frames at that moment.
    double heapPeakMb = 0, peakQueuedMb = 0, peakSpareMb = 0;
    // Resident size and heap in use (less the frames waiting in the queues
    // and the recyclers' spare frames) against frames served, every 20 ms.
    // Frames in flight make both wander, so growth is judged by the fitted
    // trend and by the floor of each window of 1,000 frames, first window
    // against last.
    std::vector<std::pair<double, double>> samples;  // (frames served, MB)
    std::vector<double> rssFloor, heapFloor;         // per window of 1,000 frames, MB
    uint64_t window = taken0 / 1000;
    double rssLow = INFINITY, heapLow = INFINITY;
    // Until `frames` composite frames have been delivered (most of what the
    // camera serves beyond the pipeline's pace is dropped at the queues).
    while (e->stats().callbackTaken.load() < taken0 + static_cast<uint64_t>(frames)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const long rss = procStatusKb("VmRSS:");
      const struct mallinfo2 mi = mallinfo2();
      // The frames waiting in the queues and the recyclers' spares come and
      // go with the stages' pace, within their bounds; what a leak would show
      // is the heap beside them.
      const double queuedNow = allQueuedMb(e), spareNow = allSpareMb(e);
      const double inUseMb = static_cast<double>(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0);
      const double heapMb = inUseMb - queuedNow - spareNow;
      if (inUseMb > heapPeakMb) {
        heapPeakMb = inUseMb;
        peakQueuedMb = queuedNow;
        peakSpareMb = spareNow;
      }
      const uint64_t servedNow = e->stats().callbackTaken.load();  // frames delivered, in fact
      rssMax = std::max(rssMax, rss);
      samples.emplace_back(static_cast<double>(servedNow), static_cast<double>(rss) / 1024.0);
      if (servedNow / 1000 != window) {
        if (std::isfinite(rssLow)) {
          rssFloor.push_back(rssLow);
          heapFloor.push_back(heapLow);
        }
        window = servedNow / 1000;
        rssLow = heapLow = INFINITY;
      }
      rssLow = std::min(rssLow, static_cast<double>(rss) / 1024.0);
      heapLow = std::min(heapLow, heapMb);
      if (nowNs() - wall0 > 300LL * 1000000000) break;  // a bound for a stuck pipeline
    }
    double trendMb = NAN;
    if (samples.size() >= 3) {
      double sx = 0, sy = 0, sxx = 0, sxy = 0;
      for (const auto& [x, y] : samples) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
      }
      const double n = static_cast<double>(samples.size());
      const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);  // MB per frame
      trendMb = slope * (samples.back().first - samples.front().first);
    }
    const int64_t cpu1 = s.engineThreadsCpuNs(), cam1 = s.calls().cameraCpuNs(), wall1 = nowNs();
    const uint64_t served = s.calls().served() - served0;
    const uint64_t taken = e->stats().callbackTaken.load() - taken0;
    const long rssEnd = procStatusKb("VmRSS:");
    const double seconds = static_cast<double>(wall1 - wall0) / 1e9;
    state.SetIterationTime(seconds);
    state.counters["frames_served"] = static_cast<double>(s.calls().served());
    state.counters["frames_delivered"] = static_cast<double>(taken);
    state.counters["served_per_s"] = static_cast<double>(served) / seconds;
    state.counters["delivered_per_s"] = static_cast<double>(taken) / seconds;
    state.counters["depth_stage_per_s"] =
        static_cast<double>(e->stats().depthIrTaken.load() - depth0) / seconds;
    state.counters["colour_stage_per_s"] =
        static_cast<double>(e->stats().rgbTaken.load() - colour0) / seconds;
    state.counters["cpu_ms_per_delivered"] = static_cast<double>((cpu1 - cpu0) - (cam1 - cam0)) / 1e6 /
                                             static_cast<double>(std::max<uint64_t>(taken, 1));
    state.counters["rss_warm_mb"] = static_cast<double>(rssWarm) / 1024.0;
    state.counters["rss_end_mb"] = static_cast<double>(rssEnd) / 1024.0;
    state.counters["rss_max_mb"] = static_cast<double>(rssMax) / 1024.0;
    state.counters["rss_growth_mb"] = static_cast<double>(rssEnd - rssWarm) / 1024.0;
    state.counters["rss_trend_mb"] = trendMb;  // fitted growth over the measured frames
    state.counters["rss_samples"] = static_cast<double>(samples.size());
    if (rssFloor.size() >= 2) {
      state.counters["rss_floor_growth_mb"] = rssFloor.back() - rssFloor.front();
      state.counters["heap_floor_growth_mb"] = heapFloor.back() - heapFloor.front();
      state.counters["heap_floor_first_mb"] = heapFloor.front();
    }
    // Queue lengths at the end (an unbounded queue that keeps growing would show here).
    state.counters["queued_depth_ir"] = e->pipeline().depthIrFrames.size();
    state.counters["queued_rgb"] = e->pipeline().rgbFrames.size();
    state.counters["queued_depth_ir_processed"] = e->pipeline().depthIrProcessedFrames.size();
    state.counters["queued_rgb_processed"] = e->pipeline().rgbProcessedFrames.size();
    state.counters["queued_callback"] = e->pipeline().callbackFrames.size();
    state.counters["spare_frames_mb_end"] = allSpareMb(e);
    state.counters["peak_rss_mb"] = static_cast<double>(procStatusKb("VmHWM:")) / 1024.0;
    // The library's share of the peak: less what the heap held before and
    // the virtual camera's V4L2 buffers. The device model's scene renders and
    // encoded blocks are cached with the scene by the runs before; its
    // composite frame in the making (one at a time) counts here.
    const double libraryPeakMb = heapPeakMb - heapBeforeMb - cameraSideMb;
    state.counters["heap_peak_mb"] = heapPeakMb;
    state.counters["heap_before_mb"] = heapBeforeMb;
    state.counters["camera_side_heap_mb"] = cameraSideMb;
    state.counters["library_heap_peak_mb"] = libraryPeakMb;
    state.counters["library_peak_queued_mb"] = peakQueuedMb;
    state.counters["library_peak_spare_mb"] = peakSpareMb;
    state.counters["library_peak_rest_mb"] = libraryPeakMb - peakQueuedMb - peakSpareMb;
    state.counters["colour_width"] = static_cast<double>(s.model().rgbWidth());
  }
}

#define STAGE_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMicrosecond)
STAGE_BENCH(BM_Floor_MemcpyComposite);
STAGE_BENCH(BM_Demultiplexer);
STAGE_BENCH(BM_Floor_Memcpy921600);
STAGE_BENCH(BM_DepthDecodeAndTurn);
// The depth/IR stage may hand its registration to a helper and the colour
// stage its cut and scale to helpers: their CPU time is the process's too.
STAGE_BENCH(BM_DepthIrStage)->Arg(0)->Arg(1)->MeasureProcessCPUTime();
STAGE_BENCH(BM_Floor_TurboJpegDecode);
STAGE_BENCH(BM_ColourStage)->Arg(0)->Arg(1)->MeasureProcessCPUTime();
// The mapping stage spreads its passes over helper threads: its CPU time is the process's.
STAGE_BENCH(BM_MappingStage)->Arg(0)->Arg(1)->MeasureProcessCPUTime();
BENCHMARK(BM_Pipeline_Paced30fps)
    ->ArgNames({"res", "h264"})
    ->Args({2, 0})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({2, 1})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_Flood)
    ->ArgName("res")
    ->Arg(2)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel

int main(int argc, char** argv) {
  tarnel::setLogToStderr(false);
  // TARNEL_BENCH_THREADS=n limits OpenCV's worker threads (0: none), to see
  // what its pool costs the pipeline.
  if (const char* n = std::getenv("TARNEL_BENCH_THREADS")) cv::setNumThreads(std::atoi(n));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  tarnel::releaseRig();
  benchmark::Shutdown();
  return 0;
}
