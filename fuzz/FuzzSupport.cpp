// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Shared pieces of the fuzz targets: engines made once per process, the operation sequences, a byte reader.
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "frames/FrameAlloc.h"
#include "platform/Log.h"
#include "preview/V4l2CommandChannel.h"

namespace tarnel::fuzz {

// Builds the long-lived engines that fuzz targets share and drives them through fixed sequences on
// the calling thread. One engine is prepared against a virtual camera, and its queues are emptied
// stage by stage. The other talks to a playback installed as the process's system calls, which is
// loaded with one input, consumed by one exchange sequence and then emptied. Because both engines
// outlive an input, the sequences overwrite state before reading it and put some settings back
// afterwards.
void quietLogs() { setLogToStderr(false); }

namespace {

// Member order matters: vc is constructed before camera, so the virtual camera exists when the
// constructor body calls connect. The engine pointer is borrowed from camera.
struct PipelineRig {
  virt::ScopedVirtualCamera vc;
  UVCCamera camera;
  UVCPreview* engine = nullptr;

  static virt::VirtualCameraOptions options() {
    virt::VirtualCameraOptions o;
    o.hidReadWait = std::chrono::milliseconds(20);
    return o;
  }
  PipelineRig() : vc(options()) {
    if (camera.connect(0, 0, 0, 0, 0, nullptr) != 0 || camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f) != 0) {
      std::fprintf(stderr, "fuzz: the virtual camera did not open\n");
      std::abort();
    }
    // The engine is fetched only after connect and setPreviewSize succeed, and is marked running
    // only once preparation has succeeded.
    engine = camera.getPreviewObj();
    if (engine->prepare_preview(engine->streamCtrl()) != 0) {
      std::fprintf(stderr, "fuzz: stream preparation against the device model failed\n");
      std::abort();
    }
    engine->setRunning(true);
  }
};

}  // namespace

UVCPreview& pipelineEngine() {
  // Kept to the end of the process: its frames are large and the stages keep state.
  static PipelineRig* rig = new PipelineRig();
  return *rig->engine;
}

void drainPipeline(UVCPreview& e) {
  // Checking the size first means the wait is entered only with a frame queued; no worker thread
  // runs here to supply one. Each frame taken is freed here after its stage.
  while (e.pipeline().depthIrFrames.size() > 0) {
    uvc_frame* f = e.waitDepthIrFrame();
    if (f == nullptr) break;
    e.do_depth_ir_process(f);
    freeFrame(f);
  }
  while (e.pipeline().rgbFrames.size() > 0) {
    uvc_frame* f = e.waitRgbFrame();
    if (f == nullptr) break;
    e.do_rgb_process(f);
    freeFrame(f);
  }
  while (e.pipeline().rgbProcessedFrames.size() > 0) {
    uvc_frame* f = e.waitRgbProcessedFrame();
    if (f == nullptr) break;
    e.do_depth_rgb_map(f);
    freeFrame(f);
  }
  // The processed depth and callback queues have no loop above, and a null frame ends a loop
  // early, so leftovers are dropped before the next input.
  e.clearDepthIrFrame();
  e.clearRgbFrame();
  e.clearRgbProcessedFrame();
  e.clearDepthIrProcessedFrame();
  e.clearCallbackFrame();
}

ReplyPlayback& replyPlayback() {
  static ReplyPlayback* playback = [] {
    auto* p = new ReplyPlayback();
    setSystemCalls(p);
    return p;
  }();
  return *playback;
}

UVCPreview& replyEngine() {
  // The playback must be installed before the engine is constructed, so that any system call made
  // during set-up reaches it.
  replyPlayback();
  static UVCPreview* engine = [] {
    auto* e = new UVCPreview(nullptr, TARNEL_CAMERA_VENDOR_ID, kCameraProductId, kFuzzVideoFd);
    static_cast<V4l2CommandChannel&>(e->commands()).useHidNode(kFuzzHidFd);
    e->commands().setHidCommandChannel(1);
    return e;
  }();
  return *engine;
}

void runInfoReads(UVCPreview& e) {
  e.deviceInfo().clear();
  e.deviceInfo().readAll(e.streamCtrl());
  // What the application gets back: at most 64 bytes each.
  char out[UVCPreview::kInfoBytes + 1];
  e.getPCBA(out);
  e.getSn(out);
  e.getFWVer(out);
  e.getHWVer(out);
  e.getFlashType(out);
}

void runRangeReads(UVCPreview& e) {
  // Zeroed ranges replace those of the previous input, so whatever the read leaves unfilled cannot
  // carry over.
  e.calibrationReader().setMeasuringRange(0, MeasuringRange{0, {}, {}, {}});
  e.calibrationReader().setMeasuringRange(1, MeasuringRange{1, {}, {}, {}});
  e.calibrationReader().setMeasuringRange(2, MeasuringRange{2, {}, {}, {}});
  e.calibrationReader().readMeasuringRanges(e.streamCtrl());
  for (uint8_t r = 0; r < DepthDecoder::kRangeCount; ++r) e.depthDecoder().InitDepthDecodeTab(r);
  for (uint8_t r = 0; r <= DepthDecoder::kRangeCount; ++r) {  // one past the last range too
    e.settings().recordDepthRange(r);
    e.depthDecoder().GetMaxDepth(r);
  }
  e.settings().recordDepthRange(0);
  // The tables in use: one decode of a fixed payload per table.
  static std::vector<uint8_t> payload = [] {
    std::vector<uint8_t> p(DepthDecoder::kPayloadBytes);
    // A fixed pattern keeps runs repeatable: the cast keeps bits 24 to 31 of the product, so i = 1
    // gives 0x9E and i = 2 gives 0x3C.
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    return p;
  }();
  static std::vector<uint16_t> depth(DepthDecoder::kImageBytes / 2), ir(DepthDecoder::kImageBytes / 2);
  uvc_frame d{}, i{};
  d.data = depth.data();
  d.data_bytes = DepthDecoder::kImageBytes;
  i.data = ir.data();
  i.data_bytes = DepthDecoder::kImageBytes;
  // The step of 4 samples the nine ranges at 0, 4 and 8, keeping the number of full decodes low.
  for (uint8_t r = 0; r < DepthDecoder::kRangeCount; r += 4) {
    e.settings().recordDepthRange(r);
    e.depthDecoder().DecodeADI('C', DepthDecoder::kPayloadBytes, payload.data(), &d, &i);
  }
  e.settings().recordDepthRange(0);
}

void runCalibrationReads(UVCPreview& e) {
  e.calibrationReader().setCalibration(CameraCalibration{});
  e.calibrationReader().readCalibration(e.streamCtrl());
  try {
    e.initDistortionAndMapper();
  } catch (const std::exception&) {
    // The registration classes validate their matrices with OpenCV assertions;
    // a refused calibration is an error the caller sees, not a fault.
  }
  // The getters run even after a refused calibration, so they are exercised on that state too.
  CameraParameters depth{};
  RgbCameraParameters rgb{};
  CameraExtrinsicParameter ext{};
  e.getDepthCameraParameter(&depth);
  e.getRgbCameraParameter(&rgb);
  e.getCameraExtrinsicPara(&ext);
}

// Calls consume reply records in order, so adding, removing or moving one changes which reply
// later calls receive from an existing input.
void runHidExchanges(UVCPreview& e) {
  e.commands().setHidCommandChannel(1);
  PulseCountGet pulse{};
  e.getDevicePulseCount(e.streamCtrl(), &pulse);
  e.readPulseCountTable(e.streamCtrl());
  e.setDeviceGmmGain(e.streamCtrl(), 300);
  e.setDevicePulseCount(e.streamCtrl(), 180);
  e.setDeviceRgbAecEnabled(e.streamCtrl(), true);
  e.setDeviceExposureTimeAndGain(e.streamCtrl(), 10.0f, 2.0f);
  unsigned char matrix[59];
  for (int k = 0; k < 59; ++k) matrix[k] = static_cast<unsigned char>(k);
  e.setDeviceRgbWeightMatrix(e.streamCtrl(), matrix, 59);
  // GETs of every HID command id, into a buffer of the largest reply.
  unsigned char reply[255];
  for (int id : {5, 7, 9, 10, 18, 21, 23})
    e.SetCmdHid(id, reply, static_cast<int>(sizeof reply), UVCPreview::kCmdGet);
}

void runControlExchanges(UVCPreview& e) {
  e.setDeviceDepthRange(e.streamCtrl(), 4);
  e.setDeviceWorkMode(e.streamCtrl(), 1);
  e.setDeviceDataType(e.streamCtrl(), 3);
  e.setDeviceBGThreshold(e.streamCtrl(), 20);
  e.setDeviceRgbResolution(e.streamCtrl(), 2);
  char reply[64];
  for (int id = 0; id < 32; ++id)
    e.SetCmd(e.streamCtrl(), id, reply, static_cast<int>(sizeof reply), UVCPreview::kCmdGet);
  // These repeats are exchanges too and take records from the stream. They make mode 1 and
  // resolution 2 the last values requested.
  e.setDeviceWorkMode(e.streamCtrl(), 1);
  e.setDeviceRgbResolution(e.streamCtrl(), 2);
}

void prepareReplyTarget() {
  quietLogs();
  replyEngine();
}

void replayReplies(const uint8_t* data, size_t size, void (*run)(UVCPreview&)) {
  // The engine is obtained before the input is loaded, so its construction cannot use up replies.
  // The playback keeps only a pointer to the data, hence the reset after the run.
  UVCPreview& e = replyEngine();
  replyPlayback().reset(data, size);
  run(e);
  replyPlayback().reset(nullptr, 0);
}

const std::string& scratchDirectory() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/tarnel-fuzz-XXXXXX";
    const char* made = mkdtemp(tmpl);
    std::string d = made != nullptr ? std::string(made) + "/" : std::string("/tmp/");
    // This copy is constructed before the handler is registered, so it is still alive when the
    // handler runs; dir itself is destroyed earlier. If mkdtemp fails, the path is /tmp/ itself,
    // which the handler must not remove.
    static std::string toRemove = d;
    std::atexit([] {
      std::error_code ec;
      if (toRemove != "/tmp/") std::filesystem::remove_all(toRemove, ec);
    });
    return d;
  }();
  return dir;
}

// Opening truncates, so a reused path holds nothing from a longer earlier input, and size 0 leaves
// an empty file. If opening fails, it returns without reporting it.
void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace tarnel::fuzz
