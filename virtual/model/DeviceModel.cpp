// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The device model of the camera: command answering, settings state, status timing, faults
// and composite frame assembly.
#include "model/DeviceModel.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "model/CompositeFrameBuilder.h"
#include "model/FrameSource.h"
#include "model/SyntheticScene.h"

namespace tarnel::virt {

namespace {

double BrightnessOf(bool aec, bool sent, float exposure, float gain) {
  if (aec || !sent) return 1.0;
  const double product = static_cast<double>(exposure) * static_cast<double>(gain);
  // Written as a negated comparison so that NaN also takes this branch; log2 of zero or of a
  // negative product would give no usable stop count.
  if (!(product > 0) || !std::isfinite(product)) return 1.0 / 16;
  const double stops = std::round(std::log2(product / DeviceModel::kAutoExposureProduct) * 8) / 8;
  return std::exp2(std::clamp(stops, -4.0, 2.0));
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Builds the bits from the bytes in wire order, so the result does not depend on the host's byte
// order, and memcpy reinterprets them without breaking the aliasing rules.
float leFloat(const uint8_t* p) {
  uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                  static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Selectors the firmware implements on the control channel; any other one stalls.
bool isControlSelector(uint8_t s) {
  switch (s) {
    case cmd::kBgThreshold:
    case cmd::kSelect:
    case cmd::kMeasuringRange:
    case cmd::kPulseCount:
    case cmd::kLdStatus:
    case cmd::kCalibration:
    case cmd::kSystem:
    case cmd::kDeviceInfo:
      return true;
    default:
      return false;
  }
}

// Commands the camera takes as HID reports (and, with setHidCommandsOnControl, as class requests).
bool isHidCommand(uint8_t s) {
  switch (s) {
    case cmd::kGmmGain:
    case cmd::kDataType:
    case cmd::kDepthRange:
    case cmd::kPulseCount:
    case cmd::kColourSensor:
    case cmd::kWorkMode:
      return true;
    default:
      return false;
  }
}

// Selectors that only answer (a SET stalls).
bool isReadOnlySelector(uint8_t s) {
  return s == cmd::kMeasuringRange || s == cmd::kPulseCount || s == cmd::kCalibration;
}

// Packs channel, direction and id into separate bit fields, so a fault set for an id on the HID
// channel does not hit the control selector with the same number.
uint32_t failureKey(DeviceModel::Command::Channel ch, uint8_t dir, uint8_t id) {
  return static_cast<uint32_t>(ch) << 16 | static_cast<uint32_t>(dir) << 8 | id;
}

// Deterministic bytes for the garbage-reply fault (xorshift on the selector).
void fillGarbage(uint8_t* p, size_t n, uint32_t seed) {
  // The added constant keeps seed 0 from starting at an all-zero state, which xorshift cannot
  // leave. The same selector yields the same bytes on each run.
  uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p[i] = static_cast<uint8_t>(x >> 11);
  }
}

}  // namespace

DeviceModel::DeviceModel()
    : mPulseTable(DefaultPulseCountTable()),
      mSystemBytes{0x00, 0x01, 0x1E, 0x02, 0x5A},
      mInfo(DeviceInfo::Default()),
      mRanges{MeasuringRangeRecord::Default(0), MeasuringRangeRecord::Default(1),
              MeasuringRangeRecord::Default(2)},
      mCalibration(Calibration::Default()),
      mClock([] { return std::chrono::steady_clock::now(); }),
      mSource(std::make_unique<FrameSource>()) {
  // Entry 0 of the table is the count the camera runs with; entries 1 to 9 belong to depth ranges
  // 0 to 8. Commanded and reported count start out equal, with nothing pending.
  mPulseCount = mReportedPulseCount = mPulseTable[0];
}

// Defined here because destroying the unique_ptr needs the complete FrameSource type, which this
// file includes.
DeviceModel::~DeviceModel() = default;

// ---- Control channel ----

int DeviceModel::controlQuery(uint8_t selector, uint8_t query, uint8_t* data, size_t size) {
  // Turns the byte count from controlTransfer into the 0 or negative errno of a video node query.
  // A SET cut short by setShortTransfer has already been applied and logged with result 0 when
  // -EPIPE comes back from here.
  const int r = controlTransfer(selector, query, data, size);
  if (r < 0) return r;
  const size_t expected = (query == kGetLen) ? 2 : (query == kGetInfo) ? 1 : kControlBlockBytes;
  // The kernel driver reports a control transfer that moved fewer bytes as a broken pipe.
  if (static_cast<size_t>(r) < expected) return -EPIPE;
  return 0;
}

int DeviceModel::controlTransfer(uint8_t selector, uint8_t query, uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Brings due confirmations up to date first, so a GET sees the state as of now. The mutex is not
  // recursive: everything called from here on must expect it to be held.
  settleLocked();
  size_t moved = 0;
  const int r = handleControl(selector, query, data, size, &moved);
  return r < 0 ? r : static_cast<int>(moved);
}

// Maps a USB setup packet onto controlTransfer. The high byte of wValue is the selector and wIndex
// must name unit 4 on interface 0, so wValue 0x0300 with wIndex 0x0400 addresses selector 3.
// Anything else is answered with -EPIPE, the errno of a stall. The lock is taken further down, in
// controlTransfer.
int DeviceModel::usbControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                    uint8_t* data, uint16_t wLength) {
  constexpr uint8_t kClassInterfaceOut = 0x21, kClassInterfaceIn = 0xA1;
  if ((wIndex >> 8) != 4 || (wIndex & 0xFF) != 0 || (wValue & 0xFF) != 0) return -EPIPE;
  if (bmRequestType == kClassInterfaceOut && bRequest != kSetCur) return -EPIPE;
  // UVC marks its GET requests with bit 7, so an IN transfer carrying a SET code contradicts
  // itself.
  if (bmRequestType == kClassInterfaceIn && (bRequest & 0x80) == 0) return -EPIPE;
  if (bmRequestType != kClassInterfaceOut && bmRequestType != kClassInterfaceIn) return -EPIPE;
  return controlTransfer(static_cast<uint8_t>(wValue >> 8), bRequest, data, wLength);
}

// Needs mMutex held and *moved set to 0 by the caller, since it is written on success only. The
// GET_LEN, GET_INFO and GET_MIN to GET_DEF queries are answered directly, without faults and
// without an entry in the command log; only SET_CUR and GET_CUR go on to the part below.
int DeviceModel::handleControl(uint8_t selector, uint8_t query, uint8_t* data, size_t size, size_t* moved) {
  if (data == nullptr && size != 0) return -EFAULT;
  switch (query) {
    case kGetLen:
      if (!isControlSelector(selector)) return -EPIPE;
      if (size < 2) return -EINVAL;
      putLe16(data, kControlBlockBytes);
      *moved = 2;
      return 0;
    case kGetInfo:
      if (!isControlSelector(selector)) return -EPIPE;
      if (size < 1) return -EINVAL;
      data[0] = 0x03;  // supports GET and SET
      *moved = 1;
      return 0;
    case kGetMin:
    case kGetMax:
    case kGetRes:
    case kGetDef:
      if (!isControlSelector(selector)) return -EPIPE;
      std::memset(data, 0, std::min(size, kControlBlockBytes));
      *moved = std::min(size, kControlBlockBytes);
      return 0;
    case kSetCur:
    case kGetCur:
      break;
    default:
      return -EINVAL;
  }

  Command c{Command::Control, query, selector, {}};
  // Every return below goes through here, so refused requests are logged too. It moves c into the
  // log, so it may run once per call and c must not be used afterwards.
  auto finish = [&](int result) {
    c.result = result;
    mCommands.push_back(std::move(c));
    return result;
  };
  // Checked before the payload is copied, because the copy reads a full block from data. A request
  // of the wrong size is therefore logged with an empty payload.
  if (size != kControlBlockBytes) return finish(-EINVAL);
  if (query == kSetCur) c.payload.assign(data, data + kControlBlockBytes);
  // kPulseCount is both a read-only control selector and a HID command. With
  // setHidCommandsOnControl on, its SET goes to applyHid; otherwise it reaches controlSet and
  // stalls.
  const bool hidAsClassRequest = query == kSetCur && mHidOnControl && isHidCommand(selector);
  if (!isControlSelector(selector) && !hidAsClassRequest) return finish(-EPIPE);
  // An injected failure returns before any state is touched, so a failed SET leaves the setting as
  // it was.
  auto fail = mFailures.find(failureKey(Command::Control, query, selector));
  if (fail != mFailures.end()) return finish(fail->second);

  // setShortTransfer stores only lengths below a full block, which is what keeps the copies with
  // len below inside their buffers.
  size_t len = kControlBlockBytes;
  auto shortIt = mShortTransfer.find(selector);
  if (shortIt != mShortTransfer.end()) len = shortIt->second;

  if (query == kSetCur) {
    // Bytes the short transfer did not deliver reach the handler as zeros, while the log entry
    // keeps the whole block the host sent.
    uint8_t block[kControlBlockBytes] = {};
    std::memcpy(block, data, len);  // a short transfer delivers only the first len bytes
    int r = 0;
    if (hidAsClassRequest) {
      // The block carries the report's payload; its length is not on the wire, so a weight
      // matrix arrives as the 59 bytes after its two leading bytes.
      applyHid(selector, block, kHidPayloadMax);
    } else {
      r = controlSet(selector, block);
    }
    if (r == 0) *moved = len;
    return finish(r);
  }
  uint8_t block[kControlBlockBytes] = {};
  int r = controlGet(selector, block);
  if (r != 0) return finish(r);
  auto garbage = mGarbage.find(selector);
  // Garbage replaces only a reply that would have succeeded; a selector that refuses the GET still
  // returns its error. The caller's buffer beyond len stays untouched.
  if (garbage != mGarbage.end() && garbage->second) fillGarbage(block, sizeof(block), selector);
  std::memcpy(data, block, len);
  c.reply.assign(block, block + len);
  *moved = len;
  return finish(0);
}

int DeviceModel::controlSet(uint8_t selector, const uint8_t* b) {
  if (isReadOnlySelector(selector)) return -EPIPE;
  switch (selector) {
    case cmd::kBgThreshold:
      // The threshold is taken only when the first byte is 1. Other values are accepted without
      // effect, so the host still sees success.
      if (b[0] == 1) mBgThreshold = le16(b + 1);
      break;
    case cmd::kSelect:
      // Later GETs depend on this pair: kMeasuringRange answers for the group and kCalibration for
      // the page. The host has to SET the selection before it reads either.
      mSelectGroup = b[0];
      mSelectPage = b[1];
      break;
    case cmd::kLdStatus:
      mLdStatus = b[0];
      break;
    case cmd::kSystem:
      // A restart is only counted, and the settings keep their values. Boot mode makes
      // nextCompositeFrame return empty frames.
      if (b[0] == 8) ++mRestartCount;
      if (b[0] == 16) mBootMode = true;
      break;
    case cmd::kDeviceInfo:
      // Remembers which text the next GET of this selector returns.
      mInfoItem = b[0];
      break;
    default:
      return -EPIPE;
  }
  return 0;
}

int DeviceModel::controlGet(uint8_t selector, uint8_t* b) {
  switch (selector) {
    case cmd::kBgThreshold:
      b[0] = 1;
      putLe16(b + 1, mBgThreshold);
      return 0;
    case cmd::kSelect:
      b[0] = mSelectGroup;
      b[1] = mSelectPage;
      return 0;
    case cmd::kMeasuringRange: {
      if (mSelectGroup > 2) return -EPIPE;
      // Works on a copy, so old-style replies show zero depth limits while the stored ones still
      // drive maxDepth and the composite frames.
      MeasuringRangeRecord rec = mRanges[mSelectGroup];
      rec.mode = mSelectGroup;
      if (mOldStyleRanges) rec.depthMax = {0, 0, 0};
      const auto wire = rec.toWire();
      std::memcpy(b, wire.data(), wire.size());
      return 0;
    }
    case cmd::kPulseCount: {
      // The wire form is one little-endian 16-bit count per entry, so the count of range 3 is
      // entry 4, in bytes 8 and 9. The copy lets entry 0 show the confirmed count without altering
      // the table.
      PulseCountTable t = mPulseTable;
      t[0] = mReportedPulseCount;  // the count the camera runs with
      for (size_t i = 0; i < t.size(); ++i) putLe16(b + 2 * i, t[i]);
      return 0;
    }
    case cmd::kLdStatus:
      b[0] = mLdStatus;
      return 0;
    case cmd::kCalibration: {
      const auto page = calibrationPageBytes(mCalibration, mSelectPage);
      if (page.empty()) return -EPIPE;
      std::memcpy(b, page.data(), page.size());
      return 0;
    }
    case cmd::kSystem:
      std::memcpy(b, mSystemBytes.data(), mSystemBytes.size());
      return 0;
    case cmd::kDeviceInfo: {
      // Stays null for an unknown item. That is not an error: the reply is then the echo byte
      // followed by zeros.
      const std::string* text = nullptr;
      switch (mInfoItem) {
        case info::kPcba:
          text = &mInfo.pcba;
          break;
        case info::kSerialNumber:
          text = &mInfo.serialNumber;
          break;
        case info::kFirmwareVersion:
          text = &mInfo.firmwareVersion;
          break;
        case info::kHardwareVersion:
          text = &mInfo.hardwareVersion;
          break;
        case info::kFlashType:
          text = &mInfo.flashType;
          break;
        default:
          break;
      }
      b[0] = mInfoEcho ? mInfoItem : 0;
      // Up to 63 characters; a 63-character text fills the block without a terminator.
      if (text != nullptr)
        std::memcpy(b + 1, text->data(), std::min<size_t>(text->size(), kControlBlockBytes - 1));
      return 0;
    }
    default:
      return -EPIPE;
  }
}

// ---- HID channel ----

int DeviceModel::hidWrite(const uint8_t* report, size_t size) {
  std::lock_guard<std::mutex> lock(mMutex);
  settleLocked();
  if (report == nullptr) return -EFAULT;
  // Three bytes are the smallest report: marker, id and length. Reports refused here, or dropped
  // below for a wrong marker, are counted in mRejectedHid but do not enter the command log.
  if (size < 3 || size > kHidReportBytes) {
    ++mRejectedHid;
    return -EINVAL;
  }
  if (report[0] != kHidMarker) {
    ++mRejectedHid;  // the firmware drops reports without its marker
    return static_cast<int>(size);
  }
  const uint8_t id = report[1];
  // Takes the smallest of the declared length, the payload limit and the bytes really present. A
  // 10-byte report that declares 20 yields 7, so nothing is read past its end.
  const size_t n = std::min<size_t>({report[2], kHidPayloadMax, size - 3});
  Command c{Command::Hid, kSetCur, id, std::vector<uint8_t>(report + 3, report + 3 + n)};
  // A failed report is logged, but it changes no setting and queues no acknowledgement.
  auto fail = mFailures.find(failureKey(Command::Hid, kSetCur, id));
  if (fail != mFailures.end()) {
    c.result = fail->second;
    mCommands.push_back(std::move(c));
    return fail->second;
  }
  // applyHid reads fixed offsets whatever n is, so the payload is padded to full size. A pulse
  // count report of two payload bytes thus reads 0 as its range.
  uint8_t payload[kHidPayloadMax] = {};
  std::memcpy(payload, report + 3, n);
  applyHid(id, payload, n);
  c.result = static_cast<int>(size);
  mCommands.push_back(c);
  if (mHidAck) {
    std::vector<uint8_t> ack(kHidReportBytes, 0);
    ack[0] = kHidMarker;
    ack[1] = id;
    ack[2] = static_cast<uint8_t>(n);
    std::memcpy(ack.data() + 3, payload, n);
    auto garbage = mGarbage.find(id);
    if (garbage != mGarbage.end() && garbage->second) {
      fillGarbage(ack.data(), ack.size(), id);
      // A garbage acknowledgement must not begin with the marker by chance, or a host could take
      // it for a valid report.
      if (ack[0] == kHidMarker) ack[0] = 0x55;
    }
    mHidOut.push_back(std::move(ack));
  }
  return static_cast<int>(size);
}

// Applies a command from either channel. Needs mMutex held and p readable up to kHidPayloadMax; n
// matters only for the length of the weight matrix. Sub-commands and values it does not know are
// ignored, and the caller is not told.
void DeviceModel::applyHid(uint8_t id, const uint8_t* p, size_t n) {
  switch (id) {
    case cmd::kGmmGain:
      if (p[0] == 1) mGmmGain = le16(p + 1);
      break;
    case cmd::kDataType:
      mDataTypeCode = p[0];
      break;
    case cmd::kDepthRange:
      // There are nine ranges, 0 to 8. The check also guards the table index here and the division
      // into group and entry in maxDepth and nextCompositeFrame.
      if (p[0] <= 8) {
        mDepthRange = p[0];
        // The camera runs each range with that range's pulse count.
        scheduleLocked(mPendingPulse, mPulseTable[1 + mDepthRange]);
      }
      break;
    case cmd::kPulseCount: {
      // Bytes 0 and 1 hold the count and byte 3 the range. The payload 58 02 00 04 stores 600 in
      // table entry 5, for range 4. A range above 8 leaves the table alone, but the camera still
      // switches to the count.
      const uint16_t count = le16(p);
      if (p[3] <= 8) mPulseTable[1 + p[3]] = count;
      mPulseCount = count;
      scheduleLocked(mPendingPulse, count);
      break;
    }
    case cmd::kColourSensor:
      // Width and height follow as little-endian pairs, so 1280x720 arrives as 00 05 D0 02. The
      // two tail bytes are kept even when setResolutionLocked refuses the size.
      if (p[0] == 2 && p[1] == 1) {
        mRgbFormatTail = {p[6], p[7]};
        setResolutionLocked(le16(p + 2), le16(p + 4));
      } else if (p[0] == 3) {
        switch (p[1]) {
          case 1:
            // The lower bound of 2 makes a report without matrix bytes store an empty matrix
            // instead of forming a range that ends before it starts.
            mWeightMatrix.assign(p + 2, p + std::max<size_t>(n, 2));
            ++mWeightMatrixCount;
            break;
          case 2:
            mRgbAec = (p[2] == 0);
            break;
          case 3:
            // Stored even while auto exposure is on, but BrightnessOf uses the values only once
            // auto exposure is off.
            mRgbExposure = leFloat(p + 2);
            mRgbGain = leFloat(p + 6);
            mRgbExposureSent = true;
            break;
          case 4:
            mRgbFlip = (p[2] != 0);
            break;
          case 5:
            mRgbMirror = (p[2] != 0);
            break;
          default:
            break;
        }
      }
      break;
    case cmd::kWorkMode:
      if (p[0] == 1) {
        // The commanded mode changes at once. Modes 1 and 2 also overwrite the colour resolution,
        // so a host that wants another size has to send it after the mode.
        mWorkMode = p[1];
        // Colour follows the mode at once; the status record reports the mode after the delay.
        if (mWorkMode == 1) setResolutionLocked(640, 360);
        if (mWorkMode == 2) setResolutionLocked(1920, 1080);
        scheduleLocked(mPendingWorkMode, mWorkMode);
      }
      break;
    default:
      break;  // unknown reports are taken and ignored
  }
}

int DeviceModel::hidRead(uint8_t* report, size_t size) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (report == nullptr) return -EFAULT;
  if (size < kHidReportBytes) return -EINVAL;
  // Does not wait: 0 means no report is queued, and any blocking is up to the caller. Reports
  // leave in the order they were queued.
  if (mHidOut.empty()) return 0;
  std::memcpy(report, mHidOut.front().data(), kHidReportBytes);
  mHidOut.pop_front();
  return static_cast<int>(kHidReportBytes);
}

void DeviceModel::setHidAcknowledge(bool on) {
  std::lock_guard<std::mutex> lock(mMutex);
  mHidAck = on;
}

void DeviceModel::queueHidReport(const std::vector<uint8_t>& report) {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<uint8_t> r(kHidReportBytes, 0);
  // Longer reports are cut and shorter ones zero-padded, because hidRead copies a full report from
  // each queue entry.
  std::copy_n(report.begin(), std::min(report.size(), kHidReportBytes), r.begin());
  mHidOut.push_back(std::move(r));
}

// ---- Status timing ----

std::chrono::steady_clock::time_point DeviceModel::nowLocked() const { return mClock(); }

// Starts the delay after which the status record reports the value. A newer command replaces the
// pending one and restarts the delay: with 300 ms, mode 1 at 0 ms and mode 2 at 200 ms, mode 1 is
// not reported and mode 2 appears at 500 ms.
void DeviceModel::scheduleLocked(Pending& p, int value) {
  p.value = value;
  p.active = true;
  p.due = nowLocked() + std::max(mStatusDelay, std::chrono::milliseconds(0));
  // With a delay of zero the value is confirmed right here, before the command returns.
  settleLocked();
}

// No timer runs. Pending values move to the reported ones when some call looks at the state, so
// code that uses a reported value must settle first. Const getters call this too. Held-back values
// stay pending and are taken over once confirmation is allowed again and they are due.
void DeviceModel::settleLocked() const {
  const bool neverAll = mStatusDelay == kNeverConfirm;
  const auto now = nowLocked();
  if (mPendingWorkMode.active && !neverAll && !mNeverConfirmWorkMode && now >= mPendingWorkMode.due) {
    mReportedWorkMode = mPendingWorkMode.value;
    mPendingWorkMode.active = false;
  }
  if (mPendingPulse.active && !neverAll && !mNeverConfirmPulse && now >= mPendingPulse.due) {
    mReportedPulseCount = static_cast<uint16_t>(mPendingPulse.value);
    mPendingPulse.active = false;
  }
}

void DeviceModel::setStatusDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Due times already computed stand; the new delay counts for commands sent from now on.
  mStatusDelay = delay;
  settleLocked();
}

void DeviceModel::setNeverConfirmWorkMode(bool never) {
  std::lock_guard<std::mutex> lock(mMutex);
  mNeverConfirmWorkMode = never;
  settleLocked();
}

void DeviceModel::setNeverConfirmPulseCount(bool never) {
  std::lock_guard<std::mutex> lock(mMutex);
  mNeverConfirmPulse = never;
  settleLocked();
}

void DeviceModel::setClock(Clock clock) {
  std::lock_guard<std::mutex> lock(mMutex);
  // An empty function restores the steady clock. The clock is called with mMutex held, so it must
  // not call back into the model.
  mClock = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
}

std::array<uint8_t, 22> DeviceModel::statusPayloadLocked() const {
  // Only the pulse count (8) and the work mode (21) have a meaning the host relies on; the
  // rest carries plausible housekeeping values.
  std::array<uint8_t, 22> s{};
  for (int i = 0; i < 4; ++i) s[i] = static_cast<uint8_t>(mFrameCounter >> (8 * i));
  putLe16(&s[4], 415);  // sensor temperature, 0.1 degC
  s[6] = mDepthRange;
  s[7] = mDataTypeCode;
  // The confirmed count, and below it the confirmed mode, go into the record. A host polling for
  // its command to take effect therefore sees the old value until the delay has passed.
  putLe16(&s[8], mReportedPulseCount);
  putLe16(&s[10], mBgThreshold);
  putLe16(&s[12], mGmmGain);
  s[14] = mLdStatus;
  s[15] = static_cast<uint8_t>(ColourTypeFor(mRgbWidth, mRgbHeight));
  s[20] = mRgbAec ? 1 : 0;
  s[21] = static_cast<uint8_t>(mReportedWorkMode);
  return s;
}

void DeviceModel::setResolutionLocked(int width, int height) {
  if (ColourTypeFor(width, height) == 0) return;  // the sensor keeps its format
  mRgbWidth = width;
  mRgbHeight = height;
}

// ---- Frames ----

std::vector<uint8_t> DeviceModel::nextCompositeFrame() {
  // Lock order is mSourceMutex, then mMutex. The outer lock keeps frame producers apart; the inner
  // one covers only the snapshot below, so commands are not held up while the pictures are made.
  std::lock_guard<std::mutex> sourceLock(mSourceMutex);
  std::shared_ptr<const SyntheticScene> scene;
  StatusPayload status{};
  int width, height;
  uint16_t maxDepthMm;
  ColourCodec codec;
  double brightness;
  bool tofFirst, withTof, withColour;
  size_t imuBytes;
  uint32_t counter;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    settleLocked();
    // Boot mode yields an empty vector and does not advance the frame counter, unlike standby,
    // which counts its bare status records as frames.
    if (mBootMode) return {};
    counter = mFrameCounter++;
    status = statusPayloadLocked();
    if (mReportedWorkMode == kStandbyWorkMode) return CompositeFrameBuilder::StatusRecord(status);
    // Built on first use after a calibration change. The local shared pointer keeps the scene
    // alive if setCalibration drops it while this frame is still being assembled.
    if (!mScene) mScene = SyntheticScene::Shared(mCalibration);
    scene = mScene;
    if (mMotion) {
      // Each motion phase lasts two frames: counters 0 and 1 show phase 0, 2 and 3 show phase 1,
      // and the sequence wraps at kMotionPhases.
      const int phase = static_cast<int>((counter / 2) % SyntheticScene::kMotionPhases);
      if (mMotionScenes.size() != SyntheticScene::kMotionPhases)
        mMotionScenes.assign(SyntheticScene::kMotionPhases, {});
      if (!mMotionScenes[phase]) mMotionScenes[phase] = SyntheticScene::Shared(mCalibration, phase);
      scene = mMotionScenes[phase];
    }
    width = mRgbWidth;
    height = mRgbHeight;
    // Three ranges share a group, so range 7 is group 2, entry 1.
    maxDepthMm = mRanges[mDepthRange / 3].depthMax[mDepthRange % 3];
    codec = mCodec;
    brightness = BrightnessOf(mRgbAec, mRgbExposureSent, mRgbExposure, mRgbGain);
    // The automatic layout follows the confirmed mode, not the commanded one, so the frame's shape
    // changes together with its status record. In mode 2 the frame has no ToF block and starts
    // with the IMU block.
    tofFirst = mLayout == FrameLayout::TofFirst || (mLayout == FrameLayout::Auto && mReportedWorkMode != 2);
    withTof = tofFirst && mTofBlock;
    withColour = mColourBlock;
    imuBytes = mImuBytes;
  }

  CompositeFrameBuilder b;
  // Append order is wire order: ToF, IMU, colour, then the status record, which has to come last.
  if (withTof) b.tof(*mSource->tofPayload(scene, maxDepthMm));
  b.imu(mSource->imuPayload(imuBytes, counter));
  if (withColour) {
    std::array<uint8_t, kColourTrailerBytes> trailer;
    // The trailer carries the frame counter, low byte first: frame 258 gives 02 01 00 00.
    for (int i = 0; i < 4; ++i) trailer[i] = static_cast<uint8_t>(counter >> (8 * i));
    b.colour(ColourTypeFor(width, height), *mSource->colourPicture(scene, width, height, codec, brightness),
             trailer);
  }
  b.status(status);
  return b.build();
}

// ---- Commands log ----

std::vector<DeviceModel::Command> DeviceModel::commands() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCommands;
}

void DeviceModel::clearCommands() {
  std::lock_guard<std::mutex> lock(mMutex);
  mCommands.clear();
}

// ---- State accessors ----

#define TARNEL_MODEL_GETTER(type, name, expr) \
  type DeviceModel::name() const {            \
    std::lock_guard<std::mutex> lock(mMutex); \
    settleLocked();                           \
    return expr;                              \
  }

// Each generated getter takes mMutex and settles before it returns a copy, so it must not be
// called from code that already holds the lock. The plain names give what the host last commanded,
// the reported ones what the status record shows.
TARNEL_MODEL_GETTER(int, workMode, mWorkMode)
TARNEL_MODEL_GETTER(int, reportedWorkMode, mReportedWorkMode)
TARNEL_MODEL_GETTER(uint16_t, pulseCount, mPulseCount)
TARNEL_MODEL_GETTER(uint16_t, reportedPulseCount, mReportedPulseCount)
TARNEL_MODEL_GETTER(uint8_t, dataTypeCode, mDataTypeCode)
TARNEL_MODEL_GETTER(uint8_t, depthRange, mDepthRange)
TARNEL_MODEL_GETTER(uint16_t, bgThreshold, mBgThreshold)
TARNEL_MODEL_GETTER(uint16_t, gmmGain, mGmmGain)
TARNEL_MODEL_GETTER(int, rgbWidth, mRgbWidth)
TARNEL_MODEL_GETTER(int, rgbHeight, mRgbHeight)
TARNEL_MODEL_GETTER(bool, rgbAecEnabled, mRgbAec)
TARNEL_MODEL_GETTER(float, rgbExposure, mRgbExposure)
TARNEL_MODEL_GETTER(float, rgbGain, mRgbGain)

double DeviceModel::rgbBrightness() const {
  std::lock_guard<std::mutex> lock(mMutex);
  // The same calculation as in nextCompositeFrame, so a test can compare a picture with the factor
  // it was made with.
  return BrightnessOf(mRgbAec, mRgbExposureSent, mRgbExposure, mRgbGain);
}
TARNEL_MODEL_GETTER(std::vector<uint8_t>, rgbWeightMatrix, mWeightMatrix)
TARNEL_MODEL_GETTER(int, rgbWeightMatrixCount, mWeightMatrixCount)
TARNEL_MODEL_GETTER(bool, rgbFlip, mRgbFlip)
TARNEL_MODEL_GETTER(bool, rgbMirror, mRgbMirror)
TARNEL_MODEL_GETTER(uint8_t, ldStatus, mLdStatus)
TARNEL_MODEL_GETTER(int, restartCount, mRestartCount)
TARNEL_MODEL_GETTER(bool, inBootMode, mBootMode)
TARNEL_MODEL_GETTER(uint32_t, framesProduced, mFrameCounter)
TARNEL_MODEL_GETTER(int, rejectedHidReports, mRejectedHid)
TARNEL_MODEL_GETTER(DeviceInfo, deviceInfo, mInfo)
TARNEL_MODEL_GETTER(Calibration, calibration, mCalibration)
TARNEL_MODEL_GETTER(ColourCodec, colourCodec, mCodec)

#undef TARNEL_MODEL_GETTER

PulseCountTable DeviceModel::pulseCountTable() const {
  std::lock_guard<std::mutex> lock(mMutex);
  settleLocked();
  PulseCountTable t = mPulseTable;
  // Matches the kPulseCount reply on the control channel, where entry 0 is also the confirmed
  // count.
  t[0] = mReportedPulseCount;
  return t;
}

int DeviceModel::rgbResolution() const {
  std::lock_guard<std::mutex> lock(mMutex);
  // The width alone decides, because setResolutionLocked admits just one height for each width.
  if (mRgbWidth == 1920) return 0;
  if (mRgbWidth == 1280) return 1;
  return 2;
}

std::array<uint8_t, 2> DeviceModel::rgbFormatTail() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRgbFormatTail;
}

std::array<uint8_t, 5> DeviceModel::systemBytes() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSystemBytes;
}

uint16_t DeviceModel::maxDepth() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRanges[mDepthRange / 3].depthMax[mDepthRange % 3];
}

MeasuringRangeRecord DeviceModel::measuringRange(int group) const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (group < 0 || group > 2) return {};
  return mRanges[group];
}

std::shared_ptr<const SyntheticScene> DeviceModel::scene() const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mScene) mScene = SyntheticScene::Shared(mCalibration);
  return mScene;
}

// ---- Setters ----

void DeviceModel::setDeviceInfo(const DeviceInfo& info) {
  std::lock_guard<std::mutex> lock(mMutex);
  mInfo = info;
}

void DeviceModel::setInfoEchoesItem(bool on) {
  std::lock_guard<std::mutex> lock(mMutex);
  mInfoEcho = on;
}

void DeviceModel::setMeasuringRange(int group, const MeasuringRangeRecord& rec) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (group < 0 || group > 2) return;
  mRanges[group] = rec;
  // The slot decides the mode, whatever the record passed in says. A group outside 0 to 2 is
  // ignored.
  mRanges[group].mode = static_cast<uint8_t>(group);
}

void DeviceModel::setCalibration(const Calibration& cal) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCalibration = cal;
  // Cached scenes were made from the old calibration, so they must go for the next frame to match
  // what the calibration pages report.
  invalidateSceneLocked();
}

void DeviceModel::invalidateSceneLocked() {
  mScene.reset();
  mMotionScenes.clear();
}

void DeviceModel::setMotionEnabled(bool on) {
  std::lock_guard<std::mutex> lock(mMutex);
  mMotion = on;
}

void DeviceModel::setPulseCountTable(const PulseCountTable& table) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPulseTable = table;
  // Entry 0 becomes the commanded and the reported count at once. Dropping the pending
  // confirmation keeps an earlier command from overwriting it later.
  mPulseCount = mReportedPulseCount = table[0];
  mPendingPulse.active = false;
}

void DeviceModel::setSystemBytes(const std::array<uint8_t, 5>& bytes) {
  std::lock_guard<std::mutex> lock(mMutex);
  mSystemBytes = bytes;
}

void DeviceModel::setFailure(Command::Channel channel, uint8_t dir, uint8_t id, int err) {
  std::lock_guard<std::mutex> lock(mMutex);
  // An err of 0 removes the fault. Other values are handed back as given, and controlTransfer
  // treats only negative results as errors, so pass a negative errno.
  const uint32_t key = failureKey(channel, dir, id);
  if (err == 0)
    mFailures.erase(key);
  else
    mFailures[key] = err;
}

void DeviceModel::failGet(uint8_t id, int err) { setFailure(Command::Control, kGetCur, id, err); }
void DeviceModel::failSet(uint8_t id, int err) { setFailure(Command::Control, kSetCur, id, err); }
void DeviceModel::failHid(uint8_t id, int err) { setFailure(Command::Hid, kSetCur, id, err); }

void DeviceModel::clearFailures() {
  std::lock_guard<std::mutex> lock(mMutex);
  // Clears injected errors, short transfers and garbage replies. Status delays, held-back
  // confirmations and the other behaviour switches stay as set.
  mFailures.clear();
  mShortTransfer.clear();
  mGarbage.clear();
}

void DeviceModel::setShortTransfer(uint8_t selector, size_t bytes) {
  std::lock_guard<std::mutex> lock(mMutex);
  // A full block or more means no shortening. Keeping such lengths out of the map is what bounds
  // the copies in handleControl.
  if (bytes >= kControlBlockBytes)
    mShortTransfer.erase(selector);
  else
    mShortTransfer[selector] = bytes;
}

void DeviceModel::setGarbageReplies(uint8_t selector, bool on) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Covers control GET replies and HID acknowledgements alike, since both look up the same number.
  mGarbage[selector] = on;
}

void DeviceModel::setHidCommandsOnControl(bool on) {
  std::lock_guard<std::mutex> lock(mMutex);
  mHidOnControl = on;
}

void DeviceModel::setOldStyleMeasuringRanges(bool on) {
  std::lock_guard<std::mutex> lock(mMutex);
  mOldStyleRanges = on;
}

void DeviceModel::setColourCodec(ColourCodec codec) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCodec = codec;
}

void DeviceModel::setFrameLayout(FrameLayout layout) {
  std::lock_guard<std::mutex> lock(mMutex);
  mLayout = layout;
}

void DeviceModel::setImuPayloadBytes(size_t bytes) {
  std::lock_guard<std::mutex> lock(mMutex);
  mImuBytes = bytes;
}

void DeviceModel::setTofBlockEnabled(bool on) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Turning the block on does not force it into a frame: nextCompositeFrame also requires a layout
  // that starts with ToF.
  mTofBlock = on;
}

void DeviceModel::setColourBlockEnabled(bool on) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Without the colour block a frame still carries its IMU block and status record.
  mColourBlock = on;
}

}  // namespace tarnel::virt
