// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The mapping stage's assembly of one frame for delivery, in steps.
#include "preview/MappedFrameAssembly.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "filters/ResizeNearest.h"
#include "preview/MappingLog.h"
#include "preview/MappingStage.h"
#include "preview/UVCPreview.h"
#include "registration/CoordinateMapper.h"
#include "registration/RegistrationGlobals.h"

namespace tarnel {

namespace {

bool differsFromOne(double v) { return std::fabs(v - 1.0) > 1e-6; }

// Nearest-neighbour scale of `src` into `dst`, whose size and type are already
// the wanted ones (a header over a part of the delivery frame): nothing is
// allocated. On this thread: OpenCV's pool would spin for longer than the scale takes.
void scaleInto(const cv::Mat& src, cv::Mat& dst) {
  if (src.size() == dst.size()) {
    src.copyTo(dst);
  } else {
    ResizeNearestTo(src, dst, dst.size());
  }
}

}  // namespace

MappedFrameAssembly::MappedFrameAssembly(MappingStage& stage, const uvc_frame* c, const uvc_frame* d,
                                         OwnedFrame* owned)
    : s_(stage),
      e_(stage.mEngine),
      c_(c),
      d_(d),
      owned_(owned),
      rgbToDepth_(e_.flags().mapRgbToDepth.load()),
      rgbToIr_(e_.flags().mapRgbToIr.load()),
      depthToRgb_(e_.flags().mapDepthToRgb.load()) {}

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
  colourAt_ = static_cast<size_t>(c_->data_bytes) - colourBytes_;
  colour_ = cv::Mat(ch, cw, CV_8UC3, static_cast<uint8_t*>(c_->data) + colourAt_);
  const double u = UVCPreview::GetRGBRation(std::max(cw, ch));
  scaledColour_ = colour_;  // read only: C itself serves as its unscaled copy
  if (differsFromOne(u)) {
    // The size ResizeNearestTo gives; an empty one goes to it for its error.
    scale_ = u;
    const cv::Size size(cv::saturate_cast<int>(cw * u), cv::saturate_cast<int>(ch * u));
    if (size.empty()) {
      ResizeNearestTo(colour_, s_.mScaledRgbImage, cv::Size(), u, u);
    } else {
      s_.mScaledRgbImage.create(size, CV_8UC3);
      scaledMade_ = false;
    }
    scaledColour_ = s_.mScaledRgbImage;
  }
  return true;
}

const cv::Mat& MappedFrameAssembly::scaledPixels() {
  if (!scaledMade_) {
    ResizeNearestTo(colour_, s_.mScaledRgbImage, cv::Size(), scale_, scale_);
    scaledColour_ = s_.mScaledRgbImage;
    scaledMade_ = true;
  }
  return scaledColour_;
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
    std::lock_guard<std::mutex> lock(e_.mapperMutex());
    haveMapper = e_.coordinateMapper() != nullptr;
    if (haveMapper) generation = e_.coordinateMapper()->generation();
  }
  early_ = haveMapper
               ? s_.mEarlyRegistrations.take(c_->sequence, scaledColour_.cols, scaledColour_.rows, generation)
               : nullptr;
  // C with its picture where the default flags' frame has the colour part
  // (behind depth and IR at C's size), and room for the whole frame.
  adopted_ = early_ == nullptr && owned_ != nullptr && owned_->get() == c_ && toRegisterDepthIr_ &&
             !depthToRgb_ && colourAt_ == depthIrBytes_ && c_->data_bytes >= capacity_;
  if (adopted_) {
    delivery_ = std::move(*owned_);
    return true;
  }
  delivery_.reset(early_ != nullptr && early_->data_bytes >= capacity_
                      ? early_
                      : e_.pipeline().mDeliveryFrames.take(capacity_));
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
    s_.mRegistrationSize.store(direct_ && sizeFits ? static_cast<uint32_t>(scaledColour_.cols) << 16 |
                                                         static_cast<uint32_t>(scaledColour_.rows)
                                                   : 0u);
    if (direct_) {
      // Colour is the last part: depth and IR lie at the front, at the
      // scaled size, which is C's.
      auto* out = static_cast<uint8_t*>(delivery_->data);
      s_.mMappedDepthImage = cv::Mat(scaledColour_.size(), CV_16UC1, out);
      s_.mMappedIrImage = cv::Mat(scaledColour_.size(), CV_16UC1, out + scaledBytes_);
    }
    if (!mapped) {
      std::lock_guard<std::mutex> lock(e_.mapperMutex());
      if (e_.coordinateMapper() != nullptr) {
        try {
          if (direct_) {
            e_.coordinateMapper()->mapRGBFrameToDepthIRSpaceInto(depthImage_, irImage_, scaledColour_.size(),
                                                                 s_.mMappedDepthImage, s_.mMappedIrImage);
          } else {
            e_.coordinateMapper()->mapRGBFrameToDepthIRSpace(
                depthImage_, irImage_, scaledColour_, s_.mMappedDepthImage, s_.mMappedIrImage, cv::Mat());
          }
          mapped = true;
        } catch (const cv::Exception& ex) {
          MAPLOG("registration refused the images: %s", ex.what());  // no results for this pair
        }
      }
    }
    if (mapped && !s_.mMappedDepthImage.empty()) {
      s_.mAutoExposure.Velmar_Box_Test(
          AutoExposure::DvFrame{s_.mMappedDepthImage.cols, s_.mMappedDepthImage.rows,
                                s_.mMappedDepthImage.data},
          [this] {
            const cv::Mat& picture = scaledPixels();
            return AutoExposure::DvFrame{picture.cols, picture.rows, picture.data};
          });
    }
    if (!mapped || s_.mMappedDepthImage.empty() || s_.mMappedIrImage.empty()) {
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
    std::lock_guard<std::mutex> lock(e_.mapperMutex());
    if (e_.coordinateMapper() != nullptr) {
      e_.coordinateMapper()->mapDepthFrameToRGBSpace_(depthImage_, scaledPixels(), s_.mMappedRgbImage);
      colourRegistered_ = !s_.mMappedRgbImage.empty();
    }
  }
  if (colourRegistered_) {
    colourPartSize_ = s_.mMappedRgbImage.size();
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
      scaleInto(s_.mMappedDepthImage, depthPart);
      cv::Mat irPart(ch, cw, CV_16UC1, out + layout_.irOffset);
      scaleInto(s_.mMappedIrImage, irPart);
    }
  } else {
    if (hasDepth_) std::memcpy(out + layout_.depthOffset, depthImage_.data, n_);
    if (hasIr_) std::memcpy(out + layout_.irOffset, irImage_.data, n_);
  }
  if (colourRegistered_) {
    cv::Mat colourPart(colourPartSize_, CV_8UC3, out + layout_.colourOffset);
    scaleInto(s_.mMappedRgbImage, colourPart);
  } else if (!adopted_ || layout_.colourOffset != colourAt_) {
    std::memmove(out + layout_.colourOffset, colour_.data, colourBytes_);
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

}  // namespace tarnel
