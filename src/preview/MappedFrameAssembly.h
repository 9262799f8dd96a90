// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The mapping stage's assembly of one frame for delivery, in steps.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <memory>

#include "frames/FrameRecycler.h"
#include "frames/uvc_frame.h"
#include "preview/DeliveryLayout.h"

namespace tarnel {

class MappingStage;
class UVCPreview;

// One paired colour frame C and depth/IR frame D through the steps of the
// mapping stage, in the order the stage runs them; each returns false when
// the pair is dropped. Parts and sizes, with the engine's mapping flags:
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
// The parts are written where DeliveryLayout::ofParts puts them, the rule the
// delivery stage reads them by. The registration works on C scaled to 640 on
// its larger side (GetRGBRation); its results are scaled back with
// nearest-neighbour interpolation.
//
// C's picture is the last width x height x 3 bytes of its data_bytes; in
// front of it C may hold the room for the depth and IR parts.
//
// Thread: the frame mapping thread, over the mapping stage's kept images;
// lives for one pair.
class MappedFrameAssembly {
 public:
  // A taken frame, handed back to its recycler when done with.
  struct Recycle {
    void operator()(uvc_frame* f) const { FrameRecycler::recycle(f); }
  };
  using OwnedFrame = std::unique_ptr<uvc_frame, Recycle>;

  // `owned`: C's owner when C was handed over to the stage, else null. C
  // becomes the frame for delivery when its picture already lies where the
  // colour part goes (ColourStage::processForDelivery) and it has room for
  // the whole frame; the picture is then not copied.
  MappedFrameAssembly(MappingStage& stage, const uvc_frame* c, const uvc_frame* d, OwnedFrame* owned);

  bool readImages();         // views of D's images and C's picture, and C scaled by U
  bool takeDeliveryFrame();  // the frame to write into (or the one registered ahead)
  bool registerDepthIr();    // and the auto-exposure check over the result
  void registerColour();
  bool writeParts();  // at the offsets of the frame's DeliveryLayout
  void put();         // the record's fields, and onto callbackFrames

 private:
  MappingStage& s_;
  UVCPreview& e_;
  const uvc_frame* const c_;  // the colour frame C
  const uvc_frame* const d_;  // its depth/IR frame D
  OwnedFrame* const owned_;   // C's owner, when handed over
  const bool rgbToDepth_;
  const bool rgbToIr_;
  const bool depthToRgb_;

  // readImages: D's depth and IR and C's picture where the frames hold them,
  // and the picture scaled by U for the registration.
  bool hasDepth_ = false, hasIr_ = false;
  size_t n_ = 0;  // bytes of one of D's images
  cv::Mat depthImage_, irImage_;
  cv::Mat colour_, scaledColour_;
  // The scale's factor U; scaledColour_ has the scaled size at once but
  // its pixels only once scaledPixels() made them (the registration onto
  // it reads only its size).
  double scale_ = 1.0;
  bool scaledMade_ = true;
  const cv::Mat& scaledPixels();
  size_t colourBytes_ = 0;
  size_t colourAt_ = 0;  // where C's picture starts in C's data: it is the last colourBytes_ of data_bytes

  // takeDeliveryFrame: the frame the parts are written into.
  bool toRegisterDepthIr_ = false;
  size_t depthIrBytes_ = 0;  // bytes of the depth and IR parts
  size_t capacity_ = 0;
  size_t scaledBytes_ = 0;  // one registered image at the scaled size
  bool direct_ = false;     // registered straight into the frame for delivery
  bool adopted_ = false;    // C itself is the frame for delivery, its picture in place
  uvc_frame* early_ = nullptr;
  OwnedFrame delivery_;

  // The registrations' outcomes.
  bool depthIrRegistered_ = false;
  bool colourRegistered_ = false;
  cv::Size colourPartSize_;
  DeliveryLayout layout_;
};

}  // namespace tarnel
