// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: its operations that hand one frame or one registration to a stage object.
#include "preview/ColourStage.h"
#include "preview/DeliveryStage.h"
#include "preview/DepthIrStage.h"
#include "preview/MappingStage.h"
#include "preview/UVCPreview.h"

namespace tarnel {

// Depth/IR processing thread (DepthIrStage).
void UVCPreview::do_depth_ir_process(uvc_frame* frame) { mDepthIrStage->process(frame); }

// Colour processing thread (ColourStage).
void UVCPreview::do_rgb_process(uvc_frame* frame) { mColourStage->process(frame); }

// Frame mapping thread (MappingStage).
void UVCPreview::do_depth_rgb_map(uvc_frame* frame) { mMappingStage->map(frame); }

// Frame callback thread (DeliveryStage); env null: native listener only.
void UVCPreview::do_frame_callback(JNIEnv* env, uvc_frame* frame) { mDelivery->deliver(env, frame); }

// Application thread, before startPreview or while stopped; `pixelFormat` is
// not used. Always 0.
int UVCPreview::setFrameCallback(JNIEnv* env, jobject callback, int pixelFormat) {
  (void)pixelFormat;
  return mDelivery->setFrameCallback(env, callback);
}

void UVCPreview::fillObject(JNIEnv* env, jobject frameObject, int kind, jobject byteBuffer, int width,
                            int height, int frameIndex, uint64_t timeStamp) {
  DeliveryStage::fillObject(env, frameObject, kind, byteBuffer, width, height, frameIndex, timeStamp);
}

void UVCPreview::setFrameListener(FrameListener* listener) { mDelivery->setFrameListener(listener); }

void UVCPreview::setCompositeFrameListener(CompositeFrameListener* listener) {
  mDelivery->setCompositeFrameListener(listener);
}

// Capture thread or the USB library's event thread.
void UVCPreview::notifyCompositeFrame(const uint8_t* data, size_t bytes) {
  mDelivery->notifyCompositeFrame(data, bytes);
}

void UVCPreview::waitWeightMatrixSenders() { mMappingStage->autoExposure().waitWeightMatrixSenders(); }

}  // namespace tarnel
