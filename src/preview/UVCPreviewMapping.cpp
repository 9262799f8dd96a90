// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: mapping stage (pairing by sequence, registration, assembly of frames for delivery).
//
// Runs on the frame mapping thread only. Everything it keeps between frames
// (the mapped images, the scaled colour picture, the auto-exposure state) is
// touched by that thread alone; the mapper is shared with the calibration set-up
// and used only under mMapperMutex.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "frames/FrameRecycler.h"
#include "platform/Log.h"
#include "preview/Bt601Luma.h"
#include "preview/UVCPreview.h"
#include "registration/CoordinateMapper.h"
#include "registration/RegistrationGlobals.h"

// The stage's lines carry its entry point's name, also when a helper logs them.
#define MAPLOG(...) \
  ::tarnel::logPrefixed(ANDROID_LOG_ERROR, UVC_TAG, __FILE__, __LINE__, "do_depth_rgb_map", __VA_ARGS__)

namespace tarnel {

namespace {

// A taken frame, handed back to its recycler when done with.
struct FrameReturn {
  void operator()(uvc_frame* f) const { FrameRecycler::recycle(f); }
};
using OwnedFrame = std::unique_ptr<uvc_frame, FrameReturn>;

bool differsFromOne(double v) { return std::fabs(v - 1.0) > 1e-6; }

// Nearest-neighbour scale of `src` into `dst`, whose size and type are already
// the wanted ones (a header over a part of the delivery frame): nothing is allocated.
void scaleInto(const cv::Mat& src, cv::Mat& dst) {
  if (src.size() == dst.size()) {
    src.copyTo(dst);
  } else {
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_NEAREST);
  }
}

}  // namespace

// The body of the frame mapping thread: takes processed colour frames until
// the engine stops, hands each to do_depth_rgb_map and back to its recycler
// afterwards. `env` is the thread's attachment to the virtual machine (not
// used here).
void UVCPreview::do_depth_rgb_map_loop(JNIEnv* env) {
  (void)env;
  runWorker(&UVCPreview::waitRgbProcessedFrame, [this](uvc_frame* f) { do_depth_rgb_map(f); });
}

// Count of depthIrProcessedFrames after one wait for a put: it ends at the
// first frame queued, when the engine stops, or after kDepthIrWaitMs.
int UVCPreview::waitDepthIrProcessedOnce() {
  return depthIrProcessedFrames.waitNotEmpty(running, std::chrono::milliseconds(kDepthIrWaitMs));
}

// Finds the processed depth/IR frame of colour frame `c` by sequence: older
// depth/IR frames are freed, a colour frame older than the first queued one
// is abandoned (that frame stays queued). Null when there is nothing to pair.
UVCPreview::uvc_frame* UVCPreview::takePairedDepthIrFrame(const uvc_frame* c) {
  FrameQueue& queue = depthIrProcessedFrames;
  int count = queue.size();
  if (count == 0) count = waitDepthIrProcessedOnce();
  if (count == 0) return nullptr;
  for (;;) {
    // Only this thread removes frames while the stage runs. The first frame's
    // sequence is read under the lock: a put may move the array's storage.
    enum class Outcome { Partner, Older, Newer, Gone } outcome;
    uvc_frame* first = nullptr;
    {
      std::lock_guard<std::mutex> lock(queue.mutex());
      first = queue.array().at(0);
      if (first == nullptr) {
        outcome = Outcome::Gone;  // cleared by a stop
      } else if (c->sequence < first->sequence) {
        outcome = Outcome::Newer;  // stays queued
      } else {
        queue.array().removeFirst();
        outcome = c->sequence == first->sequence ? Outcome::Partner : Outcome::Older;
      }
    }
    if (outcome == Outcome::Partner) return first;
    if (outcome == Outcome::Gone) return nullptr;
    if (outcome == Outcome::Newer) {
      MAPLOG("abandon RGB, frametypeid:%d sequence:%d ", static_cast<int>(c->frametypeid),
             static_cast<int>(c->sequence));
      return nullptr;
    }
    MAPLOG("do_depth_rgb_map depth image is slow, need delete depth image and wait");
    FrameRecycler::recycle(first);
    if (count >= 2) {
      --count;
      continue;
    }
    count = waitDepthIrProcessedOnce();
    if (count == 0) return nullptr;
  }
}

// Mapping thread; `frame` is a processed colour frame C, which stays the
// caller's. Drops it while a resolution or work-mode change is under way,
// delivers it alone when its composite frame had no ToF block, otherwise pairs
// it with the processed depth/IR frame D of the same sequence and puts one
// frame for delivery on callbackFrames: depth part, IR part, colour part.
//
// Parts and sizes, with the mapping flags:
//  - RGBToDepth and RGBToIR (the default): depth and IR registered onto the
//    colour picture at C's size; otherwise D's depth and IR unregistered at
//    D's size (each when present).
//  - DepthToRGB: the colour picture registered onto depth at D's size;
//    otherwise C's picture.
//  - `width` and `height` are the colour part's size, except when all three
//    flags registered all three parts: then they are C's size (the size of
//    the depth and IR parts), and the colour part has the depth/IR output
//    size, which the delivery stage takes from the engine. With colour and
//    depth of the same size (work mode 1 in portrait, 480 x 640) both rules
//    agree.
// The registration works on C scaled to 640 on its larger side (GetRGBRation);
// its results are scaled back with nearest-neighbour interpolation.
//
// Entry point for benchmarks: with D queued on depthIrProcessedFrames and the
// engine running, one call is one frame of the stage.
void UVCPreview::do_depth_rgb_map(uvc_frame* frame) {
  if (frame == nullptr) return;
  if (isSettingResolution.load()) {
    LOGE("do_rgb_process isSettingResolution wait");
    return;
  }
  if (isSettingWorkMode.load()) {
    LOGE("do_rgb_process isSettingWorkMode wait");
    return;
  }
  if (frame->frametypeid == 0) {
    frame->depthStatus = 0;
    frame->irStatus = 0;
    addCallbackFrame(frame);
    return;
  }
  OwnedFrame depthIr(takePairedDepthIrFrame(frame));
  if (!depthIr || depthIr->data == nullptr) return;
  try {
    assembleMappedFrame(frame, depthIr.get());
  } catch (const std::exception& e) {
    MAPLOG("mapping failed: %s", e.what());
  }
}

// Steps after pairing: copies, registration, auto-exposure check, assembly
// and the put on callbackFrames. False when the pair was dropped.
bool UVCPreview::assembleMappedFrame(const uvc_frame* c, const uvc_frame* d) {
  const bool rgbToDepth = mapRgbToDepth.load();
  const bool rgbToIr = mapRgbToIr.load();
  const bool depthToRgb = mapDepthToRgb.load();

  const int dw = static_cast<int>(d->width), dh = static_cast<int>(d->height);
  const size_t n = static_cast<size_t>(d->width) * d->height * 2;
  const bool hasDepth = d->depthStatus == 1;
  const bool hasIr = d->irStatus == 1;
  // IR sits right behind depth; the depth/IR stage moves it to the front when
  // depth is missing.
  const size_t irOffset = hasDepth ? n : 0;
  const size_t needed = hasIr ? irOffset + n : (hasDepth ? n : 0);
  // The stage takes depth and IR images of at most 8,294,400 bytes each.
  if ((hasDepth || hasIr) && (dw <= 0 || dh <= 0 || n > kColourWorkBytes || d->data_bytes < needed)) {
    MAPLOG("depth/ir frame of %dx%d with %d bytes does not hold its images", dw, dh,
           static_cast<int>(d->data_bytes));
    return false;
  }

  // Depth and IR are read where D holds them: D is this stage's until it is
  // freed after the assembly, and nothing here writes into it.
  auto* dsrc = static_cast<uint8_t*>(d->data);
  cv::Mat depthImage, irImage;
  if (hasDepth) depthImage = cv::Mat(dh, dw, CV_16UC1, dsrc);
  if (hasIr) irImage = cv::Mat(dh, dw, CV_16UC1, dsrc + irOffset);

  // The colour picture, and the same scaled by U for the registration.
  const int cw = static_cast<int>(c->width), ch = static_cast<int>(c->height);
  const size_t colourBytes = static_cast<size_t>(c->width) * c->height * 3;
  if (c->data == nullptr || cw <= 0 || ch <= 0 || c->data_bytes < colourBytes) {
    MAPLOG("colour frame of %dx%d with %d bytes does not hold its picture", cw, ch,
           static_cast<int>(c->data_bytes));
    return false;
  }
  const cv::Mat colour(ch, cw, CV_8UC3, c->data);
  const double u = GetRGBRation(std::max(cw, ch));
  cv::Mat scaledColour = colour;  // read only: C itself serves as its unscaled copy
  if (differsFromOne(u)) {
    cv::resize(colour, mScaledRgbImage, cv::Size(), u, u, cv::INTER_NEAREST);
    scaledColour = mScaledRgbImage;
  }

  // The frame is assembled in a frame of its own (a recycled one, back from
  // the delivery stage), which goes onto callbackFrames as it is, without a
  // copy. It holds at most kAssemblyWorkBytes, the largest frame for
  // delivery: the depth and IR parts, and the larger of the two colour parts
  // (the registered one, or C's picture should the registration not run).
  const bool registerDepthIr =
      rgbToDepth && rgbToIr && !depthImage.empty() && !irImage.empty() && !scaledColour.empty();
  const size_t depthIrBytes =
      registerDepthIr ? static_cast<size_t>(c->width) * c->height * 4 : (hasDepth ? n : 0) + (hasIr ? n : 0);
  size_t colourBound = colourBytes;
  if (depthToRgb && !depthImage.empty()) {
    cv::Size size(dw, dh);
    if (differsFromOne(dDepthRation))
      size = cv::Size(cvRound(size.width / dDepthRation), cvRound(size.height / dDepthRation));
    colourBound = std::max(colourBound, static_cast<size_t>(std::max(size.area(), 0)) * 3);
  }
  const size_t capacity = std::min(kAssemblyWorkBytes, depthIrBytes + colourBound);
  // Unscaled results are the depth and IR parts themselves: registered
  // straight into the frame for delivery, when it has room for them. The
  // depth/IR thread may have done so already, into a frame of its own: that
  // frame is this one when it has room for the rest (the default flags'
  // frame), else its parts are copied.
  // Only a result of the mapper as it is now: a work-mode or resolution
  // change may have re-initialised it since the registration ahead.
  const size_t scaledBytes = static_cast<size_t>(scaledColour.total()) * 2;
  const bool direct = registerDepthIr && scaledColour.size() == colour.size() && 2 * scaledBytes <= capacity;
  bool haveMapper = false;
  uint32_t generation = 0;
  if (direct) {
    std::lock_guard<std::mutex> lock(mMapperMutex);
    haveMapper = mCoordinateMapper != nullptr;
    if (haveMapper) generation = mCoordinateMapper->generation();
  }
  uvc_frame* const early =
      haveMapper ? mEarlyRegistrations.take(c->sequence, scaledColour.cols, scaledColour.rows, generation) : nullptr;
  OwnedFrame delivery(early != nullptr && early->data_bytes >= capacity ? early : mDeliveryFrames.take(capacity));
  if (early != nullptr && delivery.get() != early) {
    if (delivery) std::memcpy(delivery->data, early->data, 2 * scaledBytes);
    FrameRecycler::recycle(early);
  }
  if (!delivery) {
    MAPLOG("no memory for a frame of %d bytes", static_cast<int>(capacity));
    return false;
  }
  uint8_t* const out = static_cast<uint8_t*>(delivery->data);
  size_t pos = 0;
  const auto fits = [&](size_t bytes) { return pos + bytes <= capacity; };

  // Depth and IR parts.
  bool depthIrRegistered = false;
  if (registerDepthIr) {
    bool mapped = early != nullptr;
    // The depth/IR thread registers the next frames onto this size ahead of
    // them; only an unscaled registration is taken from there (0: none).
    const bool sizeFits = scaledColour.cols < 65536 && scaledColour.rows < 65536;
    mRegistrationSize.store(direct && sizeFits ? static_cast<uint32_t>(scaledColour.cols) << 16 |
                                                     static_cast<uint32_t>(scaledColour.rows)
                                               : 0u);
    if (direct) {
      mappedDepthImage = cv::Mat(scaledColour.size(), CV_16UC1, out + pos);
      mappedIrImage = cv::Mat(scaledColour.size(), CV_16UC1, out + pos + scaledBytes);
    }
    if (!mapped) {
      std::lock_guard<std::mutex> lock(mMapperMutex);
      if (mCoordinateMapper != nullptr) {
        try {
          if (direct) {
            mCoordinateMapper->mapRGBFrameToDepthIRSpaceInto(depthImage, irImage, scaledColour.size(),
                                                             mappedDepthImage, mappedIrImage);
          } else {
            mCoordinateMapper->mapRGBFrameToDepthIRSpace(depthImage, irImage, scaledColour, mappedDepthImage,
                                                         mappedIrImage, cv::Mat());
          }
          mapped = true;
        } catch (const cv::Exception& e) {
          MAPLOG("registration refused the images: %s", e.what());  // no results for this pair
        }
      }
    }
    if (mapped && !mappedDepthImage.empty()) {
      Velmar_Box_Test(DvFrame{mappedDepthImage.cols, mappedDepthImage.rows, mappedDepthImage.data},
                      DvFrame{scaledColour.cols, scaledColour.rows, scaledColour.data});
    }
    if (!mapped || mappedDepthImage.empty() || mappedIrImage.empty()) {
      MAPLOG("mapped depth or mapped ir is null");
      return false;
    }
    const size_t partBytes = static_cast<size_t>(c->width) * c->height * 2;
    if (!fits(2 * partBytes)) return false;
    if (!direct) {
      cv::Mat depthPart(ch, cw, CV_16UC1, out + pos);
      scaleInto(mappedDepthImage, depthPart);
      cv::Mat irPart(ch, cw, CV_16UC1, out + pos + partBytes);
      scaleInto(mappedIrImage, irPart);
    }
    pos += 2 * partBytes;
    depthIrRegistered = true;
  } else {
    if (!fits((hasDepth ? n : 0) + (hasIr ? n : 0))) return false;
    if (hasDepth) {
      std::memcpy(out + pos, depthImage.data, n);
      pos += n;
    }
    if (hasIr) {
      std::memcpy(out + pos, irImage.data, n);
      pos += n;
    }
  }

  // Colour part.
  uint32_t width = c->width, height = c->height;
  bool colourRegistered = false;
  if (depthToRgb && !depthImage.empty() && !scaledColour.empty()) {
    std::lock_guard<std::mutex> lock(mMapperMutex);
    if (mCoordinateMapper != nullptr) {
      mCoordinateMapper->mapDepthFrameToRGBSpace_(depthImage, scaledColour, mappedRgbImage);
      colourRegistered = !mappedRgbImage.empty();
    }
  }
  if (colourRegistered) {
    cv::Size size = mappedRgbImage.size();
    if (differsFromOne(dDepthRation))
      size = cv::Size(cvRound(size.width / dDepthRation), cvRound(size.height / dDepthRation));
    const size_t partBytes = static_cast<size_t>(size.area()) * 3;
    if (!fits(partBytes)) return false;
    cv::Mat colourPart(size, CV_8UC3, out + pos);
    scaleInto(mappedRgbImage, colourPart);
    pos += partBytes;
    width = static_cast<uint32_t>(size.width);
    height = static_cast<uint32_t>(size.height);
    if (depthIrRegistered) {
      // All three registered: the record describes the depth and IR parts.
      width = c->width;
      height = c->height;
    }
  } else {
    if (!fits(colourBytes)) return false;
    std::memcpy(out + pos, c->data, colourBytes);
    pos += colourBytes;
  }

  uvc_frame& f = *delivery;
  f.library_owns_data = 0;
  f.data_bytes = pos;
  f.actual_bytes = 0;
  f.width = width;
  f.height = height;
  f.frame_format = 0;
  f.step = 0;
  f.sequence = c->sequence;
  f.timeStamp = c->timeStamp;
  f.depthStatus = d->depthStatus;
  f.irStatus = d->irStatus;
  f.frametypeid = 1;
  addOwnedCallbackFrame(delivery.release());
  return true;
}

// Software auto-exposure check over a registered depth image and the colour
// picture it was registered onto, both of `rgb`'s width and height (depth
// 16-bit, colour 3 bytes a pixel, rows without gaps). Runs on every fifth
// call (-1 on the others). Over the central 60 % in a 5 x 5 grid of blocks it
// counts the pixels with depth 300 ... 1199 mm and their mean luma. With ToF
// auto exposure it moves the GMM gain to the level of the mean depth; with
// colour auto exposure it sends a weight matrix favouring the near blocks
// unless the first near block is already well exposed (luma 101 ... 179).
// Returns 1 when a weight matrix is being sent, 0 otherwise.
// Called by the mapping thread; checks from other threads are serialised
// with it. The gain command is sent on the calling thread.
int UVCPreview::Velmar_Box_Test(DvFrame depth, DvFrame rgb) {
  std::lock_guard<std::mutex> lock(mBoxTestMutex);
  if (mBoxTestCalls <= 3) {
    ++mBoxTestCalls;
    return -1;
  }
  mBoxTestCalls = 0;
  const bool tofAec = tofAecEnabled.load();
  const bool colourAec = rgbAecEnabled.load();
  if (!tofAec && !colourAec) return 0;

  std::fill(std::begin(depthPropDistCount), std::end(depthPropDistCount), 0);
  std::fill(std::begin(rgbLumaAver), std::end(rgbLumaAver), 0);
  std::fill(std::begin(matrix), std::end(matrix), 1);
  const int w = rgb.width, h = rgb.height;
  if (w <= 0 || h <= 0 || depth.pixels == nullptr || rgb.pixels == nullptr) return 0;

  heightBlock = static_cast<uint32_t>(h * 0.6 / 5);
  widethBlock = static_cast<uint32_t>(w * 0.6 / 5);
  startHeight = static_cast<uint32_t>((h - h * 0.6) * 0.5);
  startWidth = static_cast<uint32_t>((w - w * 0.6) * 0.5);

  // Luma of a counted pixel: the Y of OpenCV's BGR-to-I420 conversion, which
  // depends on that pixel alone (Bt601Luma), so no picture is converted.
  const auto* depthPx = static_cast<const uint16_t*>(depth.pixels);
  const auto* colourPx = static_cast<const uint8_t*>(rgb.pixels);

  uint64_t depthSum = 0, depthCount = 0;
  for (int j = 0; j < 5; ++j) {
    for (int k = 0; k < 5; ++k) {
      const int block = j * 5 + k;
      uint64_t lumaSum = 0;
      const uint32_t row0 = startHeight + j * heightBlock, col0 = startWidth + k * widethBlock;
      for (uint32_t y = row0; y < row0 + heightBlock; ++y) {
        const uint16_t* drow = depthPx + static_cast<size_t>(y) * w;
        const uint8_t* crow = colourPx + static_cast<size_t>(y) * w * 3;
        for (uint32_t x = col0; x < col0 + widethBlock; ++x) {
          const uint16_t dv = drow[x];
          if (dv < 300 || dv > 1199) continue;
          ++depthPropDistCount[block];
          lumaSum += Bt601Luma(crow[3 * x], crow[3 * x + 1], crow[3 * x + 2]);
          depthSum += dv;
          ++depthCount;
        }
      }
      if (depthPropDistCount[block] != 0)
        rgbLumaAver[block] = static_cast<uint32_t>(lumaSum / depthPropDistCount[block]);
    }
  }

  if (tofAec) {
    if (depthCount == 0) return 0;
    const uint64_t mean = depthSum / depthCount;
    if (mean < 60 * gGammLevel + 280 || mean >= 60 * gGammLevel + 380) {
      uint32_t level = 15;
      for (uint32_t k = 0; k <= 14; ++k) {
        if (mean < 300 + 60 * (k + 1)) {
          level = k;
          break;
        }
      }
      setDeviceGmmGain(&streamCtrl, static_cast<int>(3500 * level / 15 + 500));
      gGammLevel = level;
    }
  }

  if (!colourAec) return 0;
  const double nearCount = heightBlock * 0.7 * widethBlock;
  bool send = false;
  bool anyNear = false;
  for (int block = 0; block < 25; ++block) {
    if (depthPropDistCount[block] <= nearCount) continue;
    matrix[block] = 255;
    if (!anyNear) {
      anyNear = true;
      if (rgbLumaAver[block] >= 101 && rgbLumaAver[block] <= 179) return 0;  // exposure acceptable
      send = true;
    }
  }
  if (!send) return 0;

  // A quarter turn clockwise (transpose, then mirror left to right): entry
  // (i, j) takes the old entry (4 - j, i).
  unsigned char turned[25];
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) turned[i * 5 + j] = matrix[(4 - j) * 5 + i];
  std::memcpy(matrix, turned, sizeof matrix);
  startWeightMatrixSender(matrix);
  return 1;
}

// Sends the weight matrix from a detached thread of its own, with its own
// copy of the 25 bytes. The engine counts such threads; its destructor waits
// for them (waitWeightMatrixSenders), since they use its command channel.
void UVCPreview::startWeightMatrixSender(const unsigned char* weights) {
  std::array<unsigned char, 25> copy{};
  std::memcpy(copy.data(), weights, copy.size());
  {
    std::lock_guard<std::mutex> lock(mWeightSenderMutex);
    ++mWeightSenders;
  }
  try {
    std::thread([this, copy]() mutable {
      try {
        gSetDeviceRgbWeightMatrix(this, &streamCtrl, copy.data(), static_cast<int>(copy.size()));
      } catch (...) {
        MAPLOG("weight matrix thread failed");
      }
      std::lock_guard<std::mutex> lock(mWeightSenderMutex);
      --mWeightSenders;
      mWeightSenderCond.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    MAPLOG("weight matrix thread not started: %s", e.what());
    std::lock_guard<std::mutex> lock(mWeightSenderMutex);
    --mWeightSenders;
  }
}

// Returns once no weight-matrix thread of this engine runs any more.
void UVCPreview::waitWeightMatrixSenders() {
  std::unique_lock<std::mutex> lock(mWeightSenderMutex);
  mWeightSenderCond.wait(lock, [this] { return mWeightSenders == 0; });
}

}  // namespace tarnel
