// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: mapping stage (pairing by sequence, registration, assembly of frames for delivery).
//
// Runs on the frame mapping thread only. Everything it keeps between frames
// (the mapped images, the scaled colour picture) is touched by that thread
// alone, and so is the auto-exposure check it runs (AutoExposure); the mapper
// is shared with the calibration set-up and used only under mMapperMutex.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "frames/FrameRecycler.h"
#include "platform/Log.h"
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
      mAutoExposure.Velmar_Box_Test(
          DvFrame{mappedDepthImage.cols, mappedDepthImage.rows, mappedDepthImage.data},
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

void UVCPreview::waitWeightMatrixSenders() { mAutoExposure.waitWeightMatrixSenders(); }

}  // namespace tarnel
