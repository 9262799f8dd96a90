// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The device model of the camera: its command protocol on the control and HID channels, its
// settings state, the device status record and the composite frames of its video stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "model/DeviceRecords.h"

namespace tarnel::virt {

class SyntheticScene;
class FrameSource;

enum class ColourCodec { Mjpeg, H264 };

// Which blocks a composite frame starts with. Auto: ToF first in every work mode except 2
// (colour only), which sends inertial-first frames; standby (work mode 3) always sends the
// bare 25-byte status record.
enum class FrameLayout { Auto, TofFirst, ImuFirst };

// Every member is thread-safe: commands arrive from application threads while a capture thread
// pulls frames.
class DeviceModel {
 public:
  DeviceModel();
  ~DeviceModel();
  DeviceModel(const DeviceModel&) = delete;
  DeviceModel& operator=(const DeviceModel&) = delete;

  // Control channel: UVC extension unit 4; selector = command id. query: 0x01 SET_CUR (data is
  // the 64-byte block sent), 0x81 GET_CUR (data receives 64 bytes), 0x85 GET_LEN (2 bytes LE:
  // 64), 0x86 GET_INFO (1 byte: 0x03). Returns 0, or a negative errno: -EINVAL for a bad size
  // or query, -EPIPE for a selector the camera does not know (it stalls) or a short transfer,
  // the configured error of a fault.
  int controlQuery(uint8_t selector, uint8_t query, uint8_t* data, size_t size);
  // The same exchange as a USB control transfer sees it: returns the number of bytes moved
  // (size, or fewer under setShortTransfer) or a negative errno.
  int controlTransfer(uint8_t selector, uint8_t query, uint8_t* data, size_t size);
  // A class-specific request as it arrives on the USB default pipe: bmRequestType 0x21 (host to
  // device, SET_CUR) or 0xA1 (device to host, GET_*), bRequest the query, wValue selector << 8,
  // wIndex 0x0400 (extension unit 4 on video-control interface 0). Returns the bytes moved or a
  // negative errno; a request to any other unit or interface stalls (-EPIPE).
  int usbControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                         uint8_t* data, uint16_t wLength);

  // HID channel, 64-byte reports. hidWrite: host->device; returns bytes taken or negative errno.
  // hidRead: device->host; returns 64 if a report was waiting, 0 if none (would block).
  int hidWrite(const uint8_t* report, size_t size);
  int hidRead(uint8_t* report, size_t size);

  // The next composite frame in the camera's wire format (ToF, inertial, colour, status
  // record). Empty while the camera is in boot mode (it has left for its loader).
  std::vector<uint8_t> nextCompositeFrame();

  struct Command {
    enum Channel { Control, Hid } channel;
    uint8_t dir;  // 0x01 SET, 0x81 GET (HID reports are always SET)
    uint8_t id;
    std::vector<uint8_t> payload;     // control SET: the 64-byte block; control GET: empty;
                                      // HID: per the length byte, at most 61 bytes
    std::vector<uint8_t> reply = {};  // control GET: the bytes returned (empty when it failed)
    int result = 0;                   // what the exchange returned to the host
  };
  std::vector<Command> commands() const;  // every command received, in order
  void clearCommands();

  // ---- Device state (what the camera has been told) ----
  int workMode() const;          // last work mode commanded (applied at once)
  int reportedWorkMode() const;  // work mode in the status record now
  uint16_t pulseCount() const;   // last pulse count commanded
  uint16_t reportedPulseCount() const;
  PulseCountTable pulseCountTable() const;
  uint8_t dataTypeCode() const;  // recorded only; the ToF block always carries depth and IR
  uint8_t depthRange() const;
  uint16_t bgThreshold() const;  // camera unit (host value x 10)
  uint16_t gmmGain() const;
  int rgbResolution() const;  // 0 1920x1080, 1 1280x720, 2 640x360
  int rgbWidth() const;
  int rgbHeight() const;
  std::array<uint8_t, 2> rgbFormatTail() const;  // the two bytes after width and height (30, 2)
  bool rgbAecEnabled() const;
  float rgbExposure() const;
  float rgbGain() const;
  // Brightness of the colour picture: 1 (as rendered) with auto exposure on; with it off,
  // exposure x gain / kAutoExposureProduct, in steps of an eighth of a stop (a power of two
  // in 1/8 exponents), from 1/16 to 4. No manual exposure sent yet: 1.
  static constexpr double kAutoExposureProduct = 10.0;
  double rgbBrightness() const;
  std::vector<uint8_t> rgbWeightMatrix() const;
  int rgbWeightMatrixCount() const;  // weight matrices received
  bool rgbFlip() const;
  bool rgbMirror() const;
  uint8_t ldStatus() const;
  int restartCount() const;
  bool inBootMode() const;
  std::array<uint8_t, 5> systemBytes() const;  // what command 18 GET answers
  uint16_t maxDepth() const;                   // depthMax of the current depth range (ToF code scale)
  uint32_t framesProduced() const;
  int rejectedHidReports() const;  // reports without the 0xAA marker or too short

  // ---- Test-chosen data ----
  void setDeviceInfo(const DeviceInfo& info);
  DeviceInfo deviceInfo() const;
  void setMeasuringRange(int group, const MeasuringRangeRecord& rec);  // mode is forced to group
  MeasuringRangeRecord measuringRange(int group) const;
  void setCalibration(const Calibration& cal);
  Calibration calibration() const;
  void setPulseCountTable(const PulseCountTable& table);
  void setSystemBytes(const std::array<uint8_t, 5>& bytes);
  // The scene rendered into the frames; replaced (not mutated) when calibration changes.
  std::shared_ptr<const SyntheticScene> scene() const;
  // Whether a device-information answer repeats the item in byte 0 (default true). False
  // answers with byte 0 = 0 (an answer that does not name its item).
  void setInfoEchoesItem(bool on);

  // ---- Status record timing ----
  static constexpr std::chrono::milliseconds kNeverConfirm{-1};
  // Delay between a work-mode or pulse-count command and the status record reporting it
  // (default 20 ms). The frame layout of a work mode (standby, colour only) starts when the mode
  // is reported; the colour size of modes 1 and 2 changes at the command. kNeverConfirm: the
  // camera keeps reporting the old values (and sending the old mode's layout).
  void setStatusDelay(std::chrono::milliseconds delay);
  void setNeverConfirmWorkMode(bool never);
  void setNeverConfirmPulseCount(bool never);
  // Time source for the delay (tests use a fake clock); default steady_clock::now.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void setClock(Clock clock);

  // ---- Faults ----
  // Exchange on (channel, dir, id) fails with err (negative errno); err 0 clears it. The
  // command is still recorded (with that result) and, for a failed SET, not applied.
  void setFailure(Command::Channel channel, uint8_t dir, uint8_t id, int err);
  void failGet(uint8_t id, int err);  // control GET_CUR
  void failSet(uint8_t id, int err);  // control SET_CUR
  void failHid(uint8_t id, int err);  // HID write
  void clearFailures();
  // Control transfers of this selector move only `bytes` bytes (a GET fills only that many; a
  // SET delivers only that many, the rest reads as zero). bytes >= 64 clears it.
  void setShortTransfer(uint8_t selector, size_t bytes);
  // GET answers of this selector are deterministic garbage instead of the real answer; HID
  // acknowledgements (if enabled) carry a wrong marker.
  void setGarbageReplies(uint8_t selector, bool on);
  // Every group answers with depthMax all zero (firmware that predates the range read).
  void setOldStyleMeasuringRanges(bool on);
  // The HID commands (5, 7, 9, 10, 21, 23) are also taken as SET_CUR class requests on the
  // control channel, the 64-byte block carrying the report's payload (a host that does not use
  // the HID channel). Off by default: they stall there.
  void setHidCommandsOnControl(bool on);

  // ---- HID replies ----
  // When on, the camera queues an acknowledgement report (0xAA, id, n, payload) for every
  // HID report it accepts; hidRead returns them.
  void setHidAcknowledge(bool on);
  void queueHidReport(const std::vector<uint8_t>& report);

  // ---- Frame options ----
  void setColourCodec(ColourCodec codec);
  ColourCodec colourCodec() const;
  void setFrameLayout(FrameLayout layout);
  void setImuPayloadBytes(size_t bytes);  // default 32
  void setTofBlockEnabled(bool on);       // false: no ToF block even in a ToF-first layout
  void setColourBlockEnabled(bool on);    // false: the status record follows the inertial block
  // Motion: frame k shows scene phase (k / 2) % SyntheticScene::kMotionPhases (the sphere rolls
  // to and fro); each phase is rendered and encoded once. Off by default: every frame shows
  // scene() exactly.
  void setMotionEnabled(bool on);

 private:
  struct Pending {
    int value = 0;
    std::chrono::steady_clock::time_point due{};
    bool active = false;
  };

  int handleControl(uint8_t selector, uint8_t query, uint8_t* data, size_t size, size_t* moved);
  int controlSet(uint8_t selector, const uint8_t* block);
  int controlGet(uint8_t selector, uint8_t* block);
  void applyHid(uint8_t id, const uint8_t* payload, size_t n);
  void settleLocked() const;
  void scheduleLocked(Pending& p, int value);
  std::chrono::steady_clock::time_point nowLocked() const;
  std::array<uint8_t, 22> statusPayloadLocked() const;
  void setResolutionLocked(int width, int height);
  void invalidateSceneLocked();

  mutable std::mutex mMutex;
  std::vector<Command> mCommands;
  std::deque<std::vector<uint8_t>> mHidOut;

  // Device state.
  int mWorkMode = 1;
  mutable int mReportedWorkMode = 1;
  uint16_t mPulseCount = 200;
  mutable uint16_t mReportedPulseCount = 200;
  PulseCountTable mPulseTable{};
  uint8_t mDataTypeCode = 0;
  uint8_t mDepthRange = 0;
  uint16_t mBgThreshold = 200;
  uint16_t mGmmGain = 256;
  int mRgbWidth = 640;
  int mRgbHeight = 360;
  std::array<uint8_t, 2> mRgbFormatTail{30, 2};
  bool mRgbAec = true;
  float mRgbExposure = 0.0f;
  float mRgbGain = 0.0f;
  bool mRgbExposureSent = false;
  std::vector<uint8_t> mWeightMatrix;
  int mWeightMatrixCount = 0;
  bool mRgbFlip = false;
  bool mRgbMirror = false;
  uint8_t mLdStatus = 1;
  int mRestartCount = 0;
  bool mBootMode = false;
  std::array<uint8_t, 5> mSystemBytes{};
  uint8_t mSelectGroup = 0;
  uint8_t mSelectPage = 0;
  uint8_t mInfoItem = 0;
  uint32_t mFrameCounter = 0;
  int mRejectedHid = 0;
  bool mInfoEcho = true;

  DeviceInfo mInfo;
  std::array<MeasuringRangeRecord, 3> mRanges;
  Calibration mCalibration;

  // Status timing.
  std::chrono::milliseconds mStatusDelay{20};
  bool mNeverConfirmWorkMode = false;
  bool mNeverConfirmPulse = false;
  mutable Pending mPendingWorkMode;
  mutable Pending mPendingPulse;
  Clock mClock;

  // Faults.
  std::map<uint32_t, int> mFailures;  // key: channel << 16 | dir << 8 | id
  std::map<uint8_t, size_t> mShortTransfer;
  std::map<uint8_t, bool> mGarbage;
  bool mOldStyleRanges = false;
  bool mHidOnControl = false;
  bool mHidAck = false;

  // Frame options.
  ColourCodec mCodec = ColourCodec::Mjpeg;
  FrameLayout mLayout = FrameLayout::Auto;
  size_t mImuBytes = 32;
  bool mTofBlock = true;
  bool mColourBlock = true;

  // Rendering and encoding (own lock; taken before mMutex, never while holding it).
  mutable std::shared_ptr<const SyntheticScene> mScene;
  std::vector<std::shared_ptr<const SyntheticScene>> mMotionScenes;  // by phase, kept alive
  bool mMotion = false;
  std::unique_ptr<FrameSource> mSource;
  std::mutex mSourceMutex;
};

}  // namespace tarnel::virt
