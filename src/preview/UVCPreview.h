// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The preview engine of one camera: stream, queues, worker threads, command channels and stage state.
#pragma once

#include <jni.h>
#include <linux/videodev2.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "depth/DepthDecoder.h"
#include "display/DisplayConversion.h"
#include "frames/FramePool.h"
#include "frames/FrameQueue.h"
#include "frames/FrameRecycler.h"
#include "frames/uvc_frame.h"
#include "preview/AutoExposure.h"
#include "preview/CommandChannel.h"
#include "preview/EngineState.h"
#include "protocol/CalibrationReader.h"
#include "protocol/CameraParameters.h"
#include "protocol/DeviceInfoReader.h"
#include "protocol/DeviceSettings.h"
#include "protocol/PulseCountGet.h"
#include "transport/UvcTypes.h"
#include "wire/CameraIdentity.h"
#include "wire/MeasuringRange.h"

namespace tarnel {

// Objects owned by the engine whose classes live in other subsystems.
class CoordinateMapper;        // registration/
class ImageFiltersApi;         // filters/ (from GetImageFilters())
class FrameListener;           // preview/FrameListener.h
class CompositeFrameListener;  // preview/CompositeFrameListener.h
class CaptureDevice;           // preview/CaptureDevice.h
// The stages of a frame's road, one object each (preview/<name>.h).
class DepthIrStage;
class ColourStage;
class MappingStage;
class DeliveryStage;

// Threads: public operations run on the application's calling threads; the
// demultiplexer on the V4L2 capture thread or the USB library's event thread;
// the stages on four worker threads of the engine. Flags written by callers
// and read by the workers are atomics; a change takes effect at the next test.
class UVCPreview {
 public:
  using uvc_frame = tarnel::uvc_frame;  // the global libuvc name is a different record

  // Direction codes of the two command channels.
  static constexpr int kCmdSet = DeviceChannel::kCmdSet;
  static constexpr int kCmdGet = DeviceChannel::kCmdGet;
  static constexpr int STANDBY_WORK_MODE = 3;

  // Buffer sizes of the pipeline.
  static constexpr size_t kStagingBytes = 4032000;        // largest composite frame
  static constexpr size_t kDepthIrWorkBytes = 4147200;    // 1920 x 1080 x 2
  static constexpr size_t kColourWorkBytes = 8294400;     // 1920 x 1080 x 4
  static constexpr size_t kAssemblyWorkBytes = 16588800;  // 1920 x 1080 x 8: largest frame for delivery
  static constexpr uint32_t kMaxTofBytes = 921600;
  static constexpr uint32_t kMaxRgbBytes = 3110400;
  static constexpr int kV4l2BufferCount = 4;

  // mDeviceHandle is null in V4L2 mode; videoFd -1 selects UVC mode.
  UVCPreview(uvc_device_handle* devh, int vendorId, int productId, int videoFd);
  ~UVCPreview();
  UVCPreview(const UVCPreview&) = delete;
  UVCPreview& operator=(const UVCPreview&) = delete;

  // ---- Lifecycle and stream (UVCPreviewStream.cpp) ----
  int setPreviewSize(int width, int height, int minFps, int maxFps, int mode, float bandwidth);
  int startPreview();
  int stopPreview();
  int prepare_preview(uvc_stream_ctrl* ctrl);
  void do_preview(uvc_stream_ctrl* ctrl);
  int startProcessAndCallbackThreads();  // the worker threads run the loops below

  // ---- Flag setters (UVCPreview.cpp) ----
  int setFilterEnabled(bool enabled);
  int setDepthUndistortionEnabled(bool enabled);
  int setIrUndistortionEnabled(bool enabled);
  int setRgbUndistortionEnabled(bool enabled);
  int setRemoveEdgeEnabled(bool enabled);
  int setTimeFilterEnabled(bool enabled);
  int setRgbCorrectionEnabled(bool enabled);
  int setDepthFrameEnabled(bool enabled);
  int setIrFrameEnabled(bool enabled);
  int setTofAecEnabled(bool enabled);
  int setImageMirror(int mirror);
  int setImageRotation(int rotation);
  int setMapperEnabledDepthToRGB(bool enabled);
  int setMapperEnabledRGBToDepth(bool enabled);
  int setMapperEnabledRGBToIR(bool enabled);
  int setDataType(int type);  // does nothing
  uint16_t getCenterDepthValue() const;

  // ---- Pool and queues (UVCPreviewQueues.cpp) ----
  void init_pool(size_t size);
  uvc_frame* get_frame(size_t size);
  void clear_pool();
  // Unbounded puts (lock, put, signal, unlock).
  void addDepthIrFrame(uvc_frame* frame);
  void addRgbFrame(uvc_frame* frame);
  void addRgbProcessedFrame(uvc_frame* frame);
  void addDepthIrProcessedFrame(uvc_frame* frame);
  // Keep-newest-two takes; null when woken without a frame or stopped.
  uvc_frame* waitDepthIrFrame();
  uvc_frame* waitRgbFrame();
  uvc_frame* waitRgbProcessedFrame();
  // Deep copy onto callbackFrames: at most 4 queued, at most 16,588,800 bytes.
  void addCallbackFrame(uvc_frame* frame);
  // addCallbackFrame for a frame the caller hands over instead of one to copy
  // (record and buffer from malloc); the queue owns it afterwards.
  void addOwnedCallbackFrame(uvc_frame* frame);
  // First-in-first-out take of callbackFrames.
  uvc_frame* waitCallbackFrame();
  void clearDepthIrFrame();
  void clearRgbFrame();
  void clearCallbackFrame();
  void clearRgbProcessedFrame();
  void clearDepthIrProcessedFrame();

  // ---- Demultiplexer (UVCPreviewDemux.cpp) ----
  // Transport callback, once per composite frame; reads only data and actual_bytes.
  static void uvc_preview_frame_callback(uvc_frame* frame, void* vptr_args);
  // Parses a 25-byte device status record into deviceStatus; always 0.
  int GetDeviceStatus(unsigned char* record);
  // Copy of the last status payload (22 bytes), and its two watched fields.
  void copyDeviceStatus(uint8_t out[22]) const;
  uint16_t deviceStatusPulseCount() const;  // payload offset 8, little-endian
  uint8_t deviceStatusWorkMode() const;     // payload offset 21

  // ---- Command transport: the engine's command channel (CommandChannel) ----
  bool SetCmd(uvc_stream_ctrl* ctrl, int cmdid, char* buf, int len, int dir) {
    return mCommands->SetCmd(ctrl, cmdid, buf, len, dir);
  }
  bool SetCmdHid(int cmdid, unsigned char* buf, int len, int dir) {
    return mCommands->SetCmdHid(cmdid, buf, len, dir);
  }
  static char* ToHEX(char* data, int len, char* out) { return CommandChannel::ToHEX(data, len, out); }
  // Both channels and their HID set-up, chosen with the transport at construction.
  CommandChannel& commands() { return *mCommands; }
  const CommandChannel& commands() const { return *mCommands; }

  // ---- Stages (DepthIrStage, ColourStage, MappingStage, DeliveryStage), each
  // an object of its own that the engine owns. The entry points take a frame
  // owned by the worker, which frees it afterwards (UVCPreviewStages.cpp);
  // the loops are the worker threads' bodies (UVCPreviewStream.cpp). ----
  void do_depth_ir_process(uvc_frame* frame);
  void do_rgb_process(uvc_frame* frame);
  void do_depth_rgb_map(uvc_frame* frame);
  void do_frame_callback(JNIEnv* env, uvc_frame* frame);
  void do_depth_ir_process_loop(JNIEnv* env);  // the depth/IR thread's loop
  void do_rgb_process_loop(JNIEnv* env);       // the colour thread's loop
  void do_depth_rgb_map_loop(JNIEnv* env);     // the frame mapping thread's loop
  void do_frame_callback_loop(JNIEnv* env);    // the frame callback thread's loop
  DepthIrStage& depthIrStage() { return *mDepthIrStage; }
  ColourStage& colourStage() { return *mColourStage; }
  MappingStage& mappingStage() { return *mMappingStage; }
  DeliveryStage& delivery() { return *mDelivery; }
  using DvFrame = AutoExposure::DvFrame;  // the image descriptor of the auto-exposure check
  void waitWeightMatrixSenders();         // until no weight-matrix thread of the mapping stage runs

  // ---- Delivery registration (DeliveryStage) ----
  int setFrameCallback(JNIEnv* env, jobject callback, int pixelFormat);
  void fillObject(JNIEnv* env, jobject frameObject, int kind, jobject byteBuffer, int width, int height,
                  int frameIndex, uint64_t timeStamp);

  // ---- Display conversions (display/DisplayConversion.h; no engine state) ----
  // Any thread. 0 for every accepted image; -1, with nothing written, for a
  // null buffer, a size that is not positive or a maxValue below 1.
  int Y16ToRgba(char* src, char* dst, int width, int height, int maxValue) {
    return ::tarnel::Y16ToRgba(src, dst, width, height, maxValue);
  }
  int RgbToRgba(char* src, char* dst, int width, int height) {
    return ::tarnel::RgbToRgba(src, dst, width, height);
  }
  // Native delivery beside the Java callback (DeliveryStage). The
  // listeners stay the caller's; null unregisters. A setter waits for a call
  // in progress, so an unregistered listener may be destroyed once it returns.
  void setFrameListener(FrameListener* listener);
  void setCompositeFrameListener(CompositeFrameListener* listener);
  void notifyCompositeFrame(const uint8_t* data, size_t bytes);

  // ---- Device settings, information and calibration reads (protocol/). ----
  // Public settings (UVCPreviewSettings.cpp): record in the engine's
  // DeviceSettings, and send only while running unless noted. 0 success, -1 failure.
  int setWorkMode(int mode);          // waits up to ~2 s for the status record
  int setDepthRange(int range);       // also filter SetMode and maxDepth
  int setPulseCount(int count);       // -1: the camera's count of the depth range; waits up to ~1 s
  int setBGThreshold(int threshold);  // sent and recorded x 10 while running
  int setGmmGain(int gain);
  int setRgbResolution(int resolution);
  int setLensConfig(int resolution);                                     // same as setRgbResolution
  int setRgbAecEnabled(bool enabled);                                    // sent always; 0
  int setRgbExplosureTimeAndGain(float exposure, float gain);            // sent always
  int setRgbFrameEnabled(bool enabled);                                  // records nothing; 0
  int restartCamera() { return mSettings.restartCamera(&mStreamCtrl); }  // sent always
  int setLDStatus(int status) { return mSettings.setLDStatus(&mStreamCtrl, status); }  // sent always
  bool resetToBootmode() { return mSettings.resetToBootmode(&mStreamCtrl); }           // sent always
  int getGmmGain() const { return mSettings.gmmGain(); }
  int getPulseCount() const { return mSettings.pulseCount(); }
  uint16_t getBGThreshold() const { return mSettings.bgThreshold(); }
  uint8_t getDepthRange() const { return mSettings.depthRange(); }
  // The recorded settings and the settings commands.
  DeviceSettings& settings() { return mSettings; }
  const DeviceSettings& settings() const { return mSettings; }
  // Device-level commands: send one command and record the value whatever the
  // exchange gave. 0 success, -1 failure. Work mode, data type and colour
  // resolution also record the stream content and output sizes they imply.
  int setDeviceDepthRange(uvc_stream_ctrl* ctrl, int range) {
    return mSettings.setDeviceDepthRange(ctrl, range);
  }
  int setDeviceWorkMode(uvc_stream_ctrl* ctrl, int mode);
  int setDeviceDataType(uvc_stream_ctrl* ctrl, int type);
  int setDeviceBGThreshold(uvc_stream_ctrl* ctrl, int threshold) {
    return mSettings.setDeviceBGThreshold(ctrl, threshold);
  }
  int setDeviceRgbResolution(uvc_stream_ctrl* ctrl, int resolution);
  int setDevicePulseCount(uvc_stream_ctrl* ctrl, int count) {
    return mSettings.setDevicePulseCount(ctrl, count);
  }
  int setDeviceGmmGain(uvc_stream_ctrl* ctrl, int gain) {  // also from the mapping thread
    return mSettings.setDeviceGmmGain(ctrl, gain);
  }
  bool getDevicePulseCount(uvc_stream_ctrl* ctrl, PulseCountGet* out) {
    return mSettings.getDevicePulseCount(ctrl, out);
  }
  int setDeviceRgbAecEnabled(uvc_stream_ctrl* ctrl, bool enabled) {
    return mSettings.setDeviceRgbAecEnabled(ctrl, enabled);
  }
  int setDeviceExposureTimeAndGain(uvc_stream_ctrl* ctrl, float exposure, float gain) {
    return mSettings.setDeviceExposureTimeAndGain(ctrl, exposure, gain);
  }
  int setDeviceRgbWeightMatrix(uvc_stream_ctrl* ctrl, unsigned char* matrix, int len) {  // len <= 59
    return mSettings.setDeviceRgbWeightMatrix(ctrl, matrix, len);
  }
  int setDeviceRgbFlipEnabled(uvc_stream_ctrl* ctrl, bool enabled) {
    return mSettings.setDeviceRgbFlipEnabled(ctrl, enabled);
  }
  int setDeviceRgbMirrorEnabled(uvc_stream_ctrl* ctrl, bool enabled) {
    return mSettings.setDeviceRgbMirrorEnabled(ctrl, enabled);
  }
  static bool containDepth(int type) { return DeviceSettings::containDepth(type); }
  static bool containIr(int type) { return DeviceSettings::containIr(type); }
  static bool containRgb(int type) { return DeviceSettings::containRgb(type); }
  // SET of a command the camera takes on the HID channel: a HID report while
  // the channel's HID flag is 1, otherwise a class request with the same payload.
  bool SendDeviceCommand(uvc_stream_ctrl* ctrl, int cmdid, unsigned char* payload, int len) {
    return mCommands->SendDeviceCommand(ctrl, cmdid, payload, len);
  }

  // Information and calibration reads: the engine's DeviceInfoReader and
  // CalibrationReader over its command channel; ctrl null: no stream prepared.
  DeviceInfoReader& deviceInfo() { return mDeviceInfo; }
  const DeviceInfoReader& deviceInfo() const { return mDeviceInfo; }
  CalibrationReader& calibrationReader() { return mCalibrationReader; }
  const CalibrationReader& calibrationReader() const { return mCalibrationReader; }
  bool GetPCBA(uvc_stream_ctrl* ctrl, char* dst, int len) { return mDeviceInfo.GetPCBA(ctrl, dst, len); }
  bool GetSN(uvc_stream_ctrl* ctrl, char* dst, int len) { return mDeviceInfo.GetSN(ctrl, dst, len); }
  bool GetFWVer(uvc_stream_ctrl* ctrl, char* dst, int len) { return mDeviceInfo.GetFWVer(ctrl, dst, len); }
  bool GetHWVer(uvc_stream_ctrl* ctrl, char* dst, int len) { return mDeviceInfo.GetHWVer(ctrl, dst, len); }
  bool GetFlashType(uvc_stream_ctrl* ctrl, char* dst, int len) {
    return mDeviceInfo.GetFlashType(ctrl, dst, len);
  }
  bool GetMeasuringRange(uvc_stream_ctrl* ctrl, MeasuringRange& rec) {
    return mCalibrationReader.GetMeasuringRange(ctrl, rec);
  }
  void UpdateMeasuringRange(uvc_stream_ctrl* ctrl, MeasuringRange& rec) {
    mCalibrationReader.UpdateMeasuringRange(ctrl, rec);
  }
  bool GetDepthCameraIntrinsic(uvc_stream_ctrl* ctrl, double* dst) {  // 9
    return mCalibrationReader.GetDepthCameraIntrinsic(ctrl, dst);
  }
  bool GetDepthCameraDistortion(uvc_stream_ctrl* ctrl, double* dst) {  // 8
    return mCalibrationReader.GetDepthCameraDistortion(ctrl, dst);
  }
  bool GetRgbCameraIntrinsic(uvc_stream_ctrl* ctrl, double* dst) {  // 9
    return mCalibrationReader.GetRgbCameraIntrinsic(ctrl, dst);
  }
  bool GetRgbCameraDistortion(uvc_stream_ctrl* ctrl, double* dst) {  // 8
    return mCalibrationReader.GetRgbCameraDistortion(ctrl, dst);
  }
  bool GetCameraRotation(uvc_stream_ctrl* ctrl, double* dst) {  // 9
    return mCalibrationReader.GetCameraRotation(ctrl, dst);
  }
  bool GetCameraTransfer(uvc_stream_ctrl* ctrl, double* dst) {  // 3
    return mCalibrationReader.GetCameraTransfer(ctrl, dst);
  }
  bool GetCameraE(uvc_stream_ctrl* ctrl, double* dst) {  // 9
    return mCalibrationReader.GetCameraE(ctrl, dst);
  }
  bool GetCameraF(uvc_stream_ctrl* ctrl, double* dst) {  // 9
    return mCalibrationReader.GetCameraF(ctrl, dst);
  }
  // Copy the kept text without its terminating zero; 0.
  int getPCBA(char* dst) { return DeviceInfoReader::copyKeptText(mDeviceInfo.pcba(), dst); }
  int getSn(char* dst) { return DeviceInfoReader::copyKeptText(mDeviceInfo.serialNumber(), dst); }
  int getFWVer(char* dst) { return DeviceInfoReader::copyKeptText(mDeviceInfo.firmwareVersion(), dst); }
  int getHWVer(char* dst) { return DeviceInfoReader::copyKeptText(mDeviceInfo.hardwareVersion(), dst); }
  int getFlashType(char* dst) { return DeviceInfoReader::copyKeptText(mDeviceInfo.flashType(), dst); }
  void getDepthCameraParameter(CameraParameters* out);
  // The records the last calibration-driven set-up made (zero before it).
  const CameraParameters& cameraParameters() const { return mCalibration.mCameraParameters; }
  const RgbCameraParameters& rgbCameraParameters() const { return mCalibration.mRgbCameraParameters; }
  void getRgbCameraParameter(RgbCameraParameters* out);
  void getCameraExtrinsicPara(CameraExtrinsicParameter* out);

  // Calibration-driven set-up (UVCPreviewCalibrationSetup.cpp).
  void initDistortionAndMapper();
  int GetDepthCameraIntrinsicInternal(double* dst);  // 1
  int GetRgbCameraIntrinsicInternal(double* dst);    // 1
  static double GetRGBRation(int length);            // 640 -> 1, 1280 -> 1/2, 1920 -> 1/3, else 1/4 (logged)

  // Device part of prepare_preview (UVCPreviewPreparation.cpp).
  void prepareDeviceState(uvc_stream_ctrl* ctrl);  // strings .. initDistortionAndMapper
  // The pulse-count table; its entry 0 becomes the recorded pulse count.
  void readPulseCountTable(uvc_stream_ctrl* ctrl) { mSettings.readPulseCountTable(ctrl); }

  // ---- Engine state, read through these accessors; the engine's own files
  // and its capture devices write it. ----

  // Device and transport. The handle is null in V4L2 mode; the node -1 in UVC mode.
  uvc_device_handle* deviceHandle() const { return mDeviceHandle; }
  int videoFd() const { return mVideoFd; }
  int vendorId() const { return mVendorId; }
  int productId() const { return mProductId; }
  // The negotiated stream control, kept for the engine's life; every command carries it.
  uvc_stream_ctrl* streamCtrl() { return &mStreamCtrl; }
  // The stream's transport, chosen at construction: the V4L2 node when there
  // is one, otherwise the UVC library over the device handle.
  const CaptureDevice* captureDevice() const { return mCapture.get(); }

  // The worker threads, in creation order; a thread while it runs (the
  // capture thread, if the transport has one, is the capture device's).
  enum ThreadIndex { kDepthIrThread, kRgbThread, kCallbackThread, kMapThread, kThreadCount };
  std::optional<pthread_t> workerThreadHandle(ThreadIndex index) const {
    return mThreadStarted[index] ? std::optional<pthread_t>(mThreads[index]) : std::nullopt;
  }

  const StreamRequest& request() const { return mRequest; }
  const StreamState& stream() const { return mStream; }
  const EngineFlags& flags() const { return mFlags; }
  const RunState& runState() const { return mRun; }
  const StatusRecord& statusRecord() const { return mStatus; }
  const EngineStats& stats() const { return mStats; }
  // The queues and recyclers between the stages; each guards itself.
  FramePipeline& pipeline() { return mPipeline; }
  const FramePipeline& pipeline() const { return mPipeline; }

  // Stream geometry and content as a work-mode, data-type or colour-resolution
  // change records them; set directly where no command is to be sent (tests,
  // the colour stage's codec).
  void setColourPresent(bool present) { mStream.rgbPresent = present; }
  void setDepthOrientation(int orientation) { mStream.depthOrientation = orientation; }
  void setRgbOrientation(int orientation) { mStream.rgbOrientation = orientation; }
  void setDepthOutputSize(uint16_t width, uint16_t height) {
    mStream.depthOutWidth = width;
    mStream.depthOutHeight = height;
  }
  void setRgbOutputSize(uint16_t width, uint16_t height) {
    mStream.rgbOutWidth = width;
    mStream.rgbOutHeight = height;
  }
  void setColourCodec(int codec) { mStream.rgbCodec.store(codec); }
  // The colour auto-exposure flag without its command (setRgbAecEnabled sends it).
  void recordRgbAecEnabled(bool enabled) { mFlags.rgbAecEnabled = enabled; }
  // The run flags without the worker threads: a test that drives the stages
  // by hand marks the engine running, and clears it before destruction.
  void setRunning(bool running) { mRun.running = running; }
  void setProcessingEnabled(bool enabled) { mRun.processingEnabled = enabled; }
  // A work-mode or colour-resolution change in progress.
  void setSettingWorkMode(bool setting) { mRun.isSettingWorkMode = setting; }
  void setSettingResolution(bool setting) { mRun.isSettingResolution = setting; }
  // What setWorkMode and setPulseCount do between two looks at the device
  // status record while they wait for the camera's confirmation: sleep for
  // the given microseconds when null. Tests count the pauses instead.
  void setStatusPollSleep(std::function<void(unsigned int usec)> sleep) {
    mStatusPollSleep = std::move(sleep);
  }

  // Bytes kept of each device information string.
  static constexpr size_t kInfoBytes = DeviceInfoReader::kInfoBytes;

  // ---- State of the other subsystems. ----
  // GetImageFilters() at construction; replaceImageFilters deletes the one it replaces.
  ImageFiltersApi* imageFilters() const { return mCalibration.mImageFilters; }
  void replaceImageFilters(ImageFiltersApi* filters);
  // Created by the calibration-driven set-up. mapperMutex() is held while it
  // creates or re-initialises the mapper, and by the mapping stage around
  // every mapping call, so that a re-initialisation never overlaps a mapping;
  // read coordinateMapper() under it. replaceCoordinateMapper swaps the
  // engine's mapper (which the engine deletes at the end) and returns the old one.
  std::mutex& mapperMutex() { return mCalibration.mMapperMutex; }
  CoordinateMapper* coordinateMapper() const { return mCalibration.mCoordinateMapper; }
  CoordinateMapper* replaceCoordinateMapper(CoordinateMapper* mapper);
  // GetMaxDepth of the current depth range; refreshMaxDepth takes it from the decode tables.
  uint16_t maxDepth() const { return mCalibration.mMaxDepth.load(); }
  void refreshMaxDepth();
  // The nine depth decode tables over the three measuring-range records.
  DepthDecoder& depthDecoder() { return mDepthDecoder; }
  const DepthDecoder& depthDecoder() const { return mDepthDecoder; }

 private:
  friend class UvcCaptureDevice;  // negotiates with the stream request

  // Device and transport.
  uvc_device_handle* mDeviceHandle;
  int mVideoFd;
  const int mVendorId;
  const int mProductId;
  uvc_stream_ctrl mStreamCtrl{};
  std::unique_ptr<CaptureDevice> mCapture;

  StreamRequest mRequest;
  StreamState mStream;
  EngineFlags mFlags;
  RunState mRun;
  StatusRecord mStatus;
  EngineStats mStats;
  FramePipeline mPipeline;
  CalibrationState mCalibration;
  std::function<void(unsigned int usec)> mStatusPollSleep;

  // Worker threads, in creation order, and whether each one was created.
  pthread_t mThreads[kThreadCount]{};
  bool mThreadStarted[kThreadCount]{};

  // startPreview and stopPreview run one at a time: several application
  // threads may call them at once, and each reads and writes the thread
  // handles and the run flags as a whole.
  std::mutex mLifecycleMutex;
  // Start lock: held by startPreview around prepare_preview and do_preview.
  std::mutex mStartMutex;
  std::condition_variable mStartCond;

  // The control and HID channels over the transport of mCapture, and what is
  // read through them at the first preparation: the information strings, the
  // measuring-range records of range groups 0, 1, 2 and the calibration.
  std::unique_ptr<CommandChannel> mCommands;
  DeviceInfoReader mDeviceInfo{*mCommands};
  CalibrationReader mCalibrationReader{*mCommands};
  // The recorded settings and the commands that send them.
  DeviceSettings mSettings{*mCommands};

  // The nine depth decode tables over the three measuring-range records.
  DepthDecoder mDepthDecoder{
      DepthDecoderState{{&mCalibrationReader.measuringRange(0), &mCalibrationReader.measuringRange(1),
                         &mCalibrationReader.measuringRange(2)},
                        mSettings.depthRangeSource(),
                        mSettings.dataTypeSource()}};

  // The stages, made at construction (after everything above, which they
  // use) and destroyed with the engine, before the members above.
  std::unique_ptr<DepthIrStage> mDepthIrStage;
  std::unique_ptr<ColourStage> mColourStage;
  std::unique_ptr<MappingStage> mMappingStage;
  std::unique_ptr<DeliveryStage> mDelivery;

  // `stageTakesFrame`: the stage owns each frame it is given (and hands it
  // back itself); otherwise the worker hands it back after the stage.
  void runWorker(uvc_frame* (UVCPreview::*take)(), const std::function<void(uvc_frame*)>& stage,
                 bool stageTakesFrame = false);
  void joinThread(ThreadIndex index, const char* success, const char* failure);
  void statusPollSleep(unsigned int usec);
  void recordColourOutputSize(int resolution);
};

// Sends a colour weight matrix (command 21, item 3, 1; at most 59 bytes) on
// the engine's command channel: the body of the mapping stage's detached
// weight-matrix thread. The matrix stays the caller's. False when `preview`
// is null or the command failed.
bool gSetDeviceRgbWeightMatrix(UVCPreview* preview, uvc_stream_ctrl* ctrl, unsigned char* matrix, int len);

}  // namespace tarnel
