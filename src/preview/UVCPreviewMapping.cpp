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
#include "preview/DeliveryLayout.h"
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

namespace {

// The steps of one pair's assembly, in the order the stage runs them; each
// returns false when the pair is dropped. Runs on the frame mapping thread,
// over the engine's mapping state.
class MappedFrameAssembly {
 public:
  MappedFrameAssembly(UVCPreview& engine, const uvc_frame* c, const uvc_frame* d)
      : e_(engine), c_(c), d_(d) {}

  bool readImages();
  bool takeDeliveryFrame();
  bool registerDepthIr();
  void registerColour();
  bool writeParts();
  void put();

 private:
  UVCPreview& e_;
  const uvc_frame* const c_;  // the colour frame C
  const uvc_frame* const d_;  // its depth/IR frame D
  const bool rgbToDepth_ = e_.mapRgbToDepth.load();
  const bool rgbToIr_ = e_.mapRgbToIr.load();
  const bool depthToRgb_ = e_.mapDepthToRgb.load();

  // readImages: D's depth and IR and C's picture where the frames hold them,
  // and the picture scaled by U for the registration.
  bool hasDepth_ = false, hasIr_ = false;
  size_t n_ = 0;  // bytes of one of D's images
  cv::Mat depthImage_, irImage_;
  cv::Mat colour_, scaledColour_;
  size_t colourBytes_ = 0;

  // takeDeliveryFrame: the frame the parts are written into.
  bool toRegisterDepthIr_ = false;
  size_t depthIrBytes_ = 0;  // bytes of the depth and IR parts
  size_t capacity_ = 0;
  size_t scaledBytes_ = 0;  // one registered image at the scaled size
  bool direct_ = false;     // registered straight into the frame for delivery
  uvc_frame* early_ = nullptr;
  OwnedFrame delivery_;

  // The registrations' outcomes.
  bool depthIrRegistered_ = false;
  bool colourRegistered_ = false;
  cv::Size colourPartSize_;
  DeliveryLayout layout_;
};

bool MappedFrameAssembly::readImages() {
  const int dw = static_cast<int>(d_->width), dh = static_cast<int>(d_->height);
  n_ = static_cast<size_t>(d_->width) * d_->height * 2;
  hasDepth_ = d_->depthStatus == 1;
  hasIr_ = d_->irStatus == 1;
  // IR sits right behind depth; the depth/IR stage moves it to the front when
  // depth is missing.
  const size_t irOffset = hasDepth_ ? n_ : 0;
  const size_t needed = hasIr_ ? irOffset + n_ : (hasDepth_ ? n_ : 0);
  // The stage takes depth and IR images of at most 8,294,400 bytes each.
  if ((hasDepth_ || hasIr_) &&
      (dw <= 0 || dh <= 0 || n_ > UVCPreview::kColourWorkBytes || d_->data_bytes < needed)) {
    MAPLOG("depth/ir frame of %dx%d with %d bytes does not hold its images", dw, dh,
           static_cast<int>(d_->data_bytes));
    return false;
  }

  // Depth and IR are read where D holds them: D is this stage's until it is
  // freed after the assembly, and nothing here writes into it.
  auto* dsrc = static_cast<uint8_t*>(d_->data);
  if (hasDepth_) depthImage_ = cv::Mat(dh, dw, CV_16UC1, dsrc);
  if (hasIr_) irImage_ = cv::Mat(dh, dw, CV_16UC1, dsrc + irOffset);

  // The colour picture, and the same scaled by U for the registration.
  const int cw = static_cast<int>(c_->width), ch = static_cast<int>(c_->height);
  colourBytes_ = static_cast<size_t>(c_->width) * c_->height * 3;
  if (c_->data == nullptr || cw <= 0 || ch <= 0 || c_->data_bytes < colourBytes_) {
    MAPLOG("colour frame of %dx%d with %d bytes does not hold its picture", cw, ch,
           static_cast<int>(c_->data_bytes));
    return false;
  }
  colour_ = cv::Mat(ch, cw, CV_8UC3, c_->data);
  const double u = UVCPreview::GetRGBRation(std::max(cw, ch));
  scaledColour_ = colour_;  // read only: C itself serves as its unscaled copy
  if (differsFromOne(u)) {
    cv::resize(colour_, e_.mScaledRgbImage, cv::Size(), u, u, cv::INTER_NEAREST);
    scaledColour_ = e_.mScaledRgbImage;
  }
  return true;
}

// The frame is assembled in a frame of its own (a recycled one, back from
// the delivery stage), which goes onto callbackFrames as it is, without a
// copy. It holds at most kAssemblyWorkBytes, the largest frame for
// delivery: the depth and IR parts, and the larger of the two colour parts
// (the registered one, or C's picture should the registration not run).
bool MappedFrameAssembly::takeDeliveryFrame() {
  toRegisterDepthIr_ =
      rgbToDepth_ && rgbToIr_ && !depthImage_.empty() && !irImage_.empty() && !scaledColour_.empty();
  depthIrBytes_ = toRegisterDepthIr_ ? static_cast<size_t>(c_->width) * c_->height * 4
                                     : (hasDepth_ ? n_ : 0) + (hasIr_ ? n_ : 0);
  size_t colourBound = colourBytes_;
  if (depthToRgb_ && !depthImage_.empty()) {
    cv::Size size(depthImage_.cols, depthImage_.rows);
    if (differsFromOne(dDepthRation))
      size = cv::Size(cvRound(size.width / dDepthRation), cvRound(size.height / dDepthRation));
    colourBound = std::max(colourBound, static_cast<size_t>(std::max(size.area(), 0)) * 3);
  }
  capacity_ = std::min(UVCPreview::kAssemblyWorkBytes, depthIrBytes_ + colourBound);
  // Unscaled results are the depth and IR parts themselves: registered
  // straight into the frame for delivery, when it has room for them. The
  // depth/IR thread may have done so already, into a frame of its own: that
  // frame is this one when it has room for the rest (the default flags'
  // frame), else its parts are copied.
  // Only a result of the mapper as it is now: a work-mode or resolution
  // change may have re-initialised it since the registration ahead.
  scaledBytes_ = static_cast<size_t>(scaledColour_.total()) * 2;
  direct_ = toRegisterDepthIr_ && scaledColour_.size() == colour_.size() && 2 * scaledBytes_ <= capacity_;
  bool haveMapper = false;
  uint32_t generation = 0;
  if (direct_) {
    std::lock_guard<std::mutex> lock(e_.mMapperMutex);
    haveMapper = e_.mCoordinateMapper != nullptr;
    if (haveMapper) generation = e_.mCoordinateMapper->generation();
  }
  early_ = haveMapper
               ? e_.mEarlyRegistrations.take(c_->sequence, scaledColour_.cols, scaledColour_.rows, generation)
               : nullptr;
  delivery_.reset(early_ != nullptr && early_->data_bytes >= capacity_ ? early_
                                                                       : e_.mDeliveryFrames.take(capacity_));
  if (early_ != nullptr && delivery_.get() != early_) {
    if (delivery_) std::memcpy(delivery_->data, early_->data, 2 * scaledBytes_);
    FrameRecycler::recycle(early_);
  }
  if (!delivery_) {
    MAPLOG("no memory for a frame of %d bytes", static_cast<int>(capacity_));
    return false;
  }
  return true;
}

// Depth and IR registered onto the colour picture, when the flags ask for it,
// and the auto-exposure check over the result. A direct registration lands in
// the depth and IR parts of the frame for delivery; the others are scaled
// into them by writeParts.
bool MappedFrameAssembly::registerDepthIr() {
  if (toRegisterDepthIr_) {
    bool mapped = early_ != nullptr;
    // The depth/IR thread registers the next frames onto this size ahead of
    // them; only an unscaled registration is taken from there (0: none).
    const bool sizeFits = scaledColour_.cols < 65536 && scaledColour_.rows < 65536;
    e_.mRegistrationSize.store(direct_ && sizeFits ? static_cast<uint32_t>(scaledColour_.cols) << 16 |
                                                         static_cast<uint32_t>(scaledColour_.rows)
                                                   : 0u);
    if (direct_) {
      // Colour is the last part: depth and IR lie at the front, at the
      // scaled size, which is C's.
      auto* out = static_cast<uint8_t*>(delivery_->data);
      e_.mappedDepthImage = cv::Mat(scaledColour_.size(), CV_16UC1, out);
      e_.mappedIrImage = cv::Mat(scaledColour_.size(), CV_16UC1, out + scaledBytes_);
    }
    if (!mapped) {
      std::lock_guard<std::mutex> lock(e_.mMapperMutex);
      if (e_.mCoordinateMapper != nullptr) {
        try {
          if (direct_) {
            e_.mCoordinateMapper->mapRGBFrameToDepthIRSpaceInto(depthImage_, irImage_, scaledColour_.size(),
                                                                e_.mappedDepthImage, e_.mappedIrImage);
          } else {
            e_.mCoordinateMapper->mapRGBFrameToDepthIRSpace(depthImage_, irImage_, scaledColour_,
                                                            e_.mappedDepthImage, e_.mappedIrImage, cv::Mat());
          }
          mapped = true;
        } catch (const cv::Exception& ex) {
          MAPLOG("registration refused the images: %s", ex.what());  // no results for this pair
        }
      }
    }
    if (mapped && !e_.mappedDepthImage.empty()) {
      e_.mAutoExposure.Velmar_Box_Test(
          UVCPreview::DvFrame{e_.mappedDepthImage.cols, e_.mappedDepthImage.rows, e_.mappedDepthImage.data},
          UVCPreview::DvFrame{scaledColour_.cols, scaledColour_.rows, scaledColour_.data});
    }
    if (!mapped || e_.mappedDepthImage.empty() || e_.mappedIrImage.empty()) {
      MAPLOG("mapped depth or mapped ir is null");
      return false;
    }
    depthIrRegistered_ = true;
  }
  return depthIrBytes_ <= capacity_;
}

// The colour picture registered onto depth, when the flags ask for it.
void MappedFrameAssembly::registerColour() {
  if (depthToRgb_ && !depthImage_.empty() && !scaledColour_.empty()) {
    std::lock_guard<std::mutex> lock(e_.mMapperMutex);
    if (e_.mCoordinateMapper != nullptr) {
      e_.mCoordinateMapper->mapDepthFrameToRGBSpace_(depthImage_, scaledColour_, e_.mappedRgbImage);
      colourRegistered_ = !e_.mappedRgbImage.empty();
    }
  }
  if (colourRegistered_) {
    colourPartSize_ = e_.mappedRgbImage.size();
    if (differsFromOne(dDepthRation))
      colourPartSize_ = cv::Size(cvRound(colourPartSize_.width / dDepthRation),
                                 cvRound(colourPartSize_.height / dDepthRation));
  }
}

// Depth part, IR part and colour part, where the layout of the frame puts
// them: registered depth and IR at C's size or D's own images, the
// registered colour at its size or C's picture.
bool MappedFrameAssembly::writeParts() {
  const uint64_t depthWidth = depthIrRegistered_ ? c_->width : d_->width;
  const uint64_t depthHeight = depthIrRegistered_ ? c_->height : d_->height;
  const uint64_t colourWidth = colourRegistered_ ? static_cast<uint64_t>(colourPartSize_.width) : c_->width;
  const uint64_t colourHeight =
      colourRegistered_ ? static_cast<uint64_t>(colourPartSize_.height) : c_->height;
  layout_ =
      DeliveryLayout::ofParts(hasDepth_, hasIr_, true, depthWidth, depthHeight, colourWidth, colourHeight);
  if (layout_.needed > capacity_) return false;

  uint8_t* const out = static_cast<uint8_t*>(delivery_->data);
  if (depthIrRegistered_) {
    if (!direct_) {
      const int cw = static_cast<int>(c_->width), ch = static_cast<int>(c_->height);
      cv::Mat depthPart(ch, cw, CV_16UC1, out + layout_.depthOffset);
      scaleInto(e_.mappedDepthImage, depthPart);
      cv::Mat irPart(ch, cw, CV_16UC1, out + layout_.irOffset);
      scaleInto(e_.mappedIrImage, irPart);
    }
  } else {
    if (hasDepth_) std::memcpy(out + layout_.depthOffset, depthImage_.data, n_);
    if (hasIr_) std::memcpy(out + layout_.irOffset, irImage_.data, n_);
  }
  if (colourRegistered_) {
    cv::Mat colourPart(colourPartSize_, CV_8UC3, out + layout_.colourOffset);
    scaleInto(e_.mappedRgbImage, colourPart);
  } else {
    std::memcpy(out + layout_.colourOffset, c_->data, colourBytes_);
  }
  return true;
}

// The record's fields, and the frame onto callbackFrames.
void MappedFrameAssembly::put() {
  uint32_t width = static_cast<uint32_t>(layout_.colourWidth),
           height = static_cast<uint32_t>(layout_.colourHeight);
  if (depthIrRegistered_ && colourRegistered_) {
    // All three registered: the record describes the depth and IR parts.
    width = c_->width;
    height = c_->height;
  }
  uvc_frame& f = *delivery_;
  f.library_owns_data = 0;
  f.data_bytes = layout_.needed;
  f.actual_bytes = 0;
  f.width = width;
  f.height = height;
  f.frame_format = 0;
  f.step = 0;
  f.sequence = c_->sequence;
  f.timeStamp = c_->timeStamp;
  f.depthStatus = d_->depthStatus;
  f.irStatus = d_->irStatus;
  f.frametypeid = 1;
  e_.addOwnedCallbackFrame(delivery_.release());
}

}  // namespace

// Steps after pairing: views of the images, the frame to assemble in,
// registration and auto-exposure check, the parts and the put on
// callbackFrames. False when the pair was dropped.
bool UVCPreview::assembleMappedFrame(const uvc_frame* c, const uvc_frame* d) {
  MappedFrameAssembly assembly(*this, c, d);
  if (!assembly.readImages() || !assembly.takeDeliveryFrame() || !assembly.registerDepthIr()) return false;
  assembly.registerColour();
  if (!assembly.writeParts()) return false;
  assembly.put();
  return true;
}

void UVCPreview::waitWeightMatrixSenders() { mAutoExposure.waitWeightMatrixSenders(); }

}  // namespace tarnel
