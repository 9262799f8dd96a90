// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: construction, destruction and the simple flag setters.
#include "preview/UVCPreview.h"

#include <cerrno>
#include <cstdlib>

#include "ImgPreprocess.h"
#include "filters/ImageFiltersApi.h"
#include "frames/FrameAlloc.h"
#include "platform/Log.h"
#include "preview/CaptureDevice.h"
#include "preview/ColourStage.h"
#include "preview/DeliveryStage.h"
#include "preview/DepthIrStage.h"
#include "preview/MappingStage.h"
#include "preview/UvcCaptureDevice.h"
#include "preview/V4l2CaptureDevice.h"
#include "registration/CoordinateMapper.h"
#include "transport/SystemCalls.h"
#include "transport/UsbBackend.h"

namespace tarnel {

UVCPreview::UVCPreview(uvc_device_handle* devh, int vendorId, int productId, int fd)
    : mDeviceHandle(devh),
      mVideoFd(fd),
      mVendorId(vendorId),
      mProductId(productId),
      mCommands(CommandChannel::create(devh, fd)) {
  if (mVideoFd != -1) {
    mCapture = std::make_unique<V4l2CaptureDevice>(*this, mVideoFd);
  } else {
    mCapture = std::make_unique<UvcCaptureDevice>(*this, devh);
  }
  mCalibration.mImageFilters = GetImageFilters();

  // The stages. The depth/IR and colour stages each draw the work frame they
  // decode into. IR is decoded straight into the processed frame, and the
  // mapping stage reads depth and IR where the processed frame holds them and
  // assembles in a frame of its own, so they need none.
  mDepthIrStage = std::make_unique<DepthIrStage>(*this);
  mColourStage = std::make_unique<ColourStage>(*this);
  mMappingStage = std::make_unique<MappingStage>(*this);
  mDelivery = std::make_unique<DeliveryStage>(*this);
}

UVCPreview::~UVCPreview() {
  if (mRun.running.load()) stopPreview();
  waitWeightMatrixSenders();  // they send on the command channel released below

  // UVC mode: the stream calls the demultiplexer with this engine as its user
  // pointer until it is stopped, so it is stopped before anything is released.
  mCapture->stopStreaming();

  // The nine depth decode tables are freed here by the depth subsystem.

  clear_pool();
  // Frames a transport thread put after the last clear.
  clearDepthIrFrame();
  clearRgbFrame();
  clearCallbackFrame();
  clearRgbProcessedFrame();
  clearDepthIrProcessedFrame();

  mColourStage.reset();  // the colour decoders and work frame
  delete mCalibration.mImageFilters;
  mCalibration.mImageFilters = nullptr;
  delete mCalibration.mCoordinateMapper;  // created by the calibration-driven set-up, if it ran
  mCalibration.mCoordinateMapper = nullptr;

  mDepthIrStage.reset();  // the depth work frame
  mMappingStage.reset();

  PreProcShutDown();
  mRun.startedOnce = false;

  mCapture->release();
  mVideoFd = -1;
  mCommands->release();  // after the video node: the capture device closes it
  LOGE("DravikCamera ~ UVCPreview finish ");
}

int UVCPreview::setFilterEnabled(bool enabled) {
  mFlags.filterEnabled = enabled;
  return 0;
}
int UVCPreview::setDepthUndistortionEnabled(bool enabled) {
  mFlags.depthUndistortionEnabled = enabled;
  return 0;
}
int UVCPreview::setIrUndistortionEnabled(bool enabled) {
  mFlags.irUndistortionEnabled = enabled;
  return 0;
}
int UVCPreview::setRgbUndistortionEnabled(bool enabled) {
  mFlags.rgbUndistortionEnabled = enabled;
  return 0;
}
int UVCPreview::setRemoveEdgeEnabled(bool enabled) {
  mFlags.removeEdgeEnabled = enabled;
  return 0;
}
int UVCPreview::setTimeFilterEnabled(bool enabled) {
  mFlags.timeFilterEnabled = enabled;
  return 0;
}
int UVCPreview::setRgbCorrectionEnabled(bool enabled) {
  mFlags.rgbCorrectionEnabled = enabled;
  return 0;
}
int UVCPreview::setDepthFrameEnabled(bool enabled) {
  mStream.depthFrameEnabled = enabled;
  return 0;
}
int UVCPreview::setIrFrameEnabled(bool enabled) {
  mStream.irFrameEnabled = enabled;
  return 0;
}
int UVCPreview::setTofAecEnabled(bool enabled) {
  mFlags.tofAecEnabled = enabled;
  return 0;
}
int UVCPreview::setImageMirror(int mirror) {
  mFlags.imageMirror = mirror;
  return 0;
}
int UVCPreview::setImageRotation(int rotation) {
  mFlags.imageRotation = rotation;
  return 0;
}
int UVCPreview::setMapperEnabledDepthToRGB(bool enabled) {
  mFlags.mapDepthToRgb = enabled;
  return 0;
}
int UVCPreview::setMapperEnabledRGBToDepth(bool enabled) {
  mFlags.mapRgbToDepth = enabled;
  return 0;
}
int UVCPreview::setMapperEnabledRGBToIR(bool enabled) {
  mFlags.mapRgbToIr = enabled;
  return 0;
}
int UVCPreview::setDataType(int type) {
  (void)type;
  return 0;
}
void UVCPreview::replaceImageFilters(ImageFiltersApi* filters) {
  delete mCalibration.mImageFilters;
  mCalibration.mImageFilters = filters;
}

CoordinateMapper* UVCPreview::replaceCoordinateMapper(CoordinateMapper* mapper) {
  std::lock_guard<std::mutex> lock(mCalibration.mMapperMutex);
  CoordinateMapper* old = mCalibration.mCoordinateMapper;
  mCalibration.mCoordinateMapper = mapper;
  return old;
}

void UVCPreview::refreshMaxDepth() {
  mCalibration.mMaxDepth = mDepthDecoder.GetMaxDepth(mSettings.depthRange());
}

uint16_t UVCPreview::getCenterDepthValue() const { return mDepthIrStage->centerDepthValue(); }

}  // namespace tarnel
