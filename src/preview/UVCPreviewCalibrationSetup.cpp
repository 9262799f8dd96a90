// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: turns the camera's calibration into parameter records, preprocessing and registration
// set-up.
//
// Runs on the thread of its caller: the stream preparation, or an application
// thread changing the work mode or colour resolution while the processing
// threads run. The mapper is created and re-initialised under mMapperMutex,
// which the mapping stage holds around every mapping call.
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "ImgPreprocess.h"
#include "filters/ImageFiltersApi.h"
#include "platform/Log.h"
#include "preview/UVCPreview.h"
#include "registration/CoordinateMapper.h"
#include "registration/RegistrationGlobals.h"
#include "wire/StreamGeometry.h"

namespace tarnel {

namespace {

// Entries of a row-major 3x3 camera matrix.
constexpr int kFx = 0, kCx = 2, kFy = 4, kCy = 5;

template <typename Record>
void fillParameters(Record& rec, const double* k, const double* dist) {
  rec.fx = k[kFx];
  rec.fy = k[kFy];
  rec.cx = k[kCx];
  rec.cy = k[kCy];
  // Distortion order k1, k2, p1, p2, k3, ...
  rec.k1 = dist[0];
  rec.k2 = dist[1];
  rec.k3 = dist[4];
  rec.p1 = dist[2];
  rec.p2 = dist[3];
}

void scaleIntrinsic(double* k, double s) {
  k[kFx] *= s;
  k[kFy] *= s;
  k[kCx] *= s;
  k[kCy] *= s;
}

// Filter and registration side of one device record: depthMax less 2, in 16 bits.
MeasuringRange_ filterRange(const MeasuringRange& device) {
  MeasuringRange_ r{};
  r.mode = device.mode;
  for (int i = 0; i < 3; ++i) {
    r.depthMax[i] = static_cast<uint16_t>(device.depthMax[i] - 2);
    r.rangeMax[i] = device.rangeMax[i];
    r.rangeMin[i] = device.rangeMin[i];
  }
  return r;
}

}  // namespace

// The depth intrinsic for the current data type: the 640x360 output of data
// type 6 moves the principal point up by 60 rows. Always 1.
int UVCPreview::GetDepthCameraIntrinsicInternal(double* dst) {
  const CameraCalibration& c = mCalibrationReader.calibration();
  std::copy(std::begin(c.depthIntrinsic), std::end(c.depthIntrinsic), dst);
  if (mSettings.dataType() == 6) dst[kCy] -= 60;
  LOGE("Depth Intrinsic:%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\n", dst[0], dst[1],
       dst[2], dst[3], dst[4], dst[5], dst[6], dst[7], dst[8]);
  return 1;
}

// The colour intrinsic (calibrated at 1920x1080) for the current colour
// resolution: 1280x720 is 2/3 of it; 640x360 is 1/3, cut by 80 pixels on each
// long side to 480 and scaled by 4/3 to its 640x480 output (the long side is
// x in landscape, y in portrait); resolution 3 is 1/3. Always 1.
int UVCPreview::GetRgbCameraIntrinsicInternal(double* dst) {
  const CameraCalibration& c = mCalibrationReader.calibration();
  std::copy(std::begin(c.rgbIntrinsic), std::end(c.rgbIntrinsic), dst);
  switch (mSettings.rgbResolution()) {
    case 1:
      for (int i : {kFx, kCx, kFy, kCy}) dst[i] = dst[i] * 2 / 3;
      break;
    case 2: {
      dst[kFx] = dst[kFx] / 3 * 4 / 3;
      dst[kFy] = dst[kFy] / 3 * 4 / 3;
      const int o = mStream.rgbOrientation.load();
      const bool portrait = o == 1 || o == 3;
      const int cutAxis = portrait ? kCy : kCx;
      const int plainAxis = portrait ? kCx : kCy;
      dst[cutAxis] = (dst[cutAxis] / 3 - wire::kColourCutX) * 4 / 3;
      dst[plainAxis] = dst[plainAxis] / 3 * 4 / 3;
      break;
    }
    case 3:
      for (int i : {kFx, kCx, kFy, kCy}) dst[i] = dst[i] / 3;
      break;
    default:
      break;
  }
  LOGE("Rgb Intrinsic:%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\n", dst[0], dst[1],
       dst[2], dst[3], dst[4], dst[5], dst[6], dst[7], dst[8]);
  return 1;
}

// Scale that brings a colour picture whose longer side is `length` pixels to
// the 640 the registration works at; 1/4 for an unknown length.
double UVCPreview::GetRGBRation(int length) {
  for (const wire::ColourResolution& r : wire::kColourResolutions) {
    if (length == std::max(r.output.width, r.output.height)) {
      return static_cast<double>(wire::kRegistrationLongSide) / length;
    }
  }
  LOGE("GetRGBRation w:%d is invalid.", length);
  return 0.25;
}

void UVCPreview::initDistortionAndMapper() {
  std::lock_guard<std::mutex> setup(mCalibration.mSetupMutex);
  // A copy: the matrix headers below want writable data, and the mapper clones them.
  CameraCalibration cal = mCalibrationReader.calibration();
  double kd[9];
  GetDepthCameraIntrinsicInternal(kd);
  fillParameters(mCalibration.mCameraParameters, kd, cal.depthDistortion);
  double kc[9];
  GetRgbCameraIntrinsicInternal(kc);
  fillParameters(mCalibration.mRgbCameraParameters, kc, cal.rgbDistortion);

  // The preprocessing library gets the calibration once, as read (not adapted).
  if (mCalibration.mPreprocInitialised == 0) {
    PreProcInitRecord record{};
    double* v = record.values;
    v = std::copy(std::begin(cal.depthIntrinsic), std::end(cal.depthIntrinsic), v);
    v = std::copy(std::begin(cal.depthDistortion), std::end(cal.depthDistortion), v);
    v = std::copy(std::begin(cal.rgbIntrinsic), std::end(cal.rgbIntrinsic), v);
    v = std::copy(std::begin(cal.rgbDistortion), std::end(cal.rgbDistortion), v);
    v = std::copy(std::begin(cal.rotation), std::end(cal.rotation), v);
    v = std::copy(std::begin(cal.translation), std::end(cal.translation), v);
    v = std::copy(std::begin(cal.essential), std::end(cal.essential), v);
    std::copy(std::begin(cal.fundamental), std::end(cal.fundamental), v);
    PreProcInit(&record, mDeviceInfo.oldSensorFlag());
    const int range = mSettings.depthRange();
    if (range <= 2)
      PreProcSetMeasuringRange(range, mCalibrationReader.measuringRange(0).rangeMax[range] - 2, 0);
    PreProcSetTimeFilterEnabled(false);
    PreProcSetDepthUnDistortionEnabled(false);
  }

  // The registration works with the colour picture scaled to 640 on its longer side.
  if (std::fabs(dDepthRation - 1.0) > 1e-6) scaleIntrinsic(kd, dDepthRation);
  const double colourScale =
      GetRGBRation(std::max<int>(mStream.rgbOutWidth.load(), mStream.rgbOutHeight.load()));
  if (std::fabs(colourScale - 1.0) > 1e-6) scaleIntrinsic(kc, colourScale);

  try {
    cv::Mat depthK(3, 3, CV_64F, kd);
    cv::Mat depthDist(1, 8, CV_64F, cal.depthDistortion);
    cv::Mat rgbK(3, 3, CV_64F, kc);
    cv::Mat rgbDist(1, 8, CV_64F, cal.rgbDistortion);
    cv::Mat rotation(3, 3, CV_64F, cal.rotation);
    cv::Mat translation(3, 1, CV_64F, cal.translation);
    cv::Mat fundamental(3, 3, CV_64F, cal.fundamental);
    const auto mode = static_cast<CameraMode>(mSettings.depthRange());

    std::lock_guard<std::mutex> lock(mCalibration.mMapperMutex);
    if (mCalibration.mCoordinateMapper == nullptr) {
      // Kept only once fully set up, so that a refused calibration leaves no half-made mapper.
      auto mapper = std::make_unique<CoordinateMapper>();
      mapper->initCoordinateMapper(depthK, depthDist, rgbK, rgbDist, rotation, translation, fundamental,
                                   mStream.depthOrientation.load());
      MeasuringRange_ ranges[3] = {filterRange(mCalibrationReader.measuringRange(0)),
                                   filterRange(mCalibrationReader.measuringRange(1)),
                                   filterRange(mCalibrationReader.measuringRange(2))};
      for (unsigned char g = 0; g < 3; ++g) mapper->SetMeasuringRange(g, ranges[g]);
      mapper->setMode(mode);
      mCalibration.mCoordinateMapper = mapper.release();
      if (mCalibration.mImageFilters != nullptr)
        for (unsigned char g = 0; g < 3; ++g) mCalibration.mImageFilters->SetMeasuringRange(g, ranges[g]);
    } else {
      mCalibration.mCoordinateMapper->initCoordinateMapper(depthK, depthDist, rgbK, rgbDist, rotation,
                                                           translation, fundamental,
                                                           mStream.depthOrientation.load());
      mCalibration.mCoordinateMapper->setMode(mode);
    }
  } catch (const std::exception& e) {
    // The registration validates its matrices; a refusal keeps its previous set-up.
    LOGE("Fn:%s registration set-up failed: %s", "initDistortionAndMapper", e.what());
  }

  mCalibration.mPreprocInitialised = 1;
}

// ---- Parameter getters (application threads; copied without a lock) ----

void UVCPreview::getDepthCameraParameter(CameraParameters* out) {
  if (out != nullptr) *out = mCalibration.mCameraParameters;
}

void UVCPreview::getRgbCameraParameter(RgbCameraParameters* out) {
  if (out != nullptr) *out = mCalibration.mRgbCameraParameters;
}

void UVCPreview::getCameraExtrinsicPara(CameraExtrinsicParameter* out) {
  if (out == nullptr) return;
  const CameraCalibration& c = mCalibrationReader.calibration();
  std::copy(std::begin(c.rotation), std::end(c.rotation), out->rotation);
  std::copy(std::begin(c.translation), std::end(c.translation), out->translation);
  std::copy(std::begin(c.essential), std::end(c.essential), out->e);
  std::copy(std::begin(c.fundamental), std::end(c.fundamental), out->f);
}

}  // namespace tarnel
