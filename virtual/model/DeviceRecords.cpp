// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Default identification, measuring ranges, calibration and pulse counts of the device model,
// and the calibration page layout of command 16.
#include "model/DeviceRecords.h"

#include <cmath>
#include <cstring>

namespace tarnel::virt {

DeviceInfo DeviceInfo::Default() {
  DeviceInfo d;
  d.pcba = "TNL-TOF-MB-V2.1";
  d.serialNumber = "TNL2604120137";
  // Sensor-type version 10 (>= 8): a current sensor.
  d.firmwareVersion = "TNL_RV1108_V2.3.1_a10";
  d.hardwareVersion = "HW2.1";
  d.flashType = "nand";
  return d;
}

std::array<uint8_t, MeasuringRangeRecord::kWireBytes> MeasuringRangeRecord::toWire() const {
  std::array<uint8_t, kWireBytes> w{};
  w[0] = mode;
  auto put = [&w](size_t at, uint16_t v) {
    w[at] = static_cast<uint8_t>(v & 0xFF);
    w[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  for (size_t i = 0; i < 3; ++i) {
    put(1 + 2 * i, depthMax[i]);
    put(7 + 2 * i, rangeMax[i]);
    put(13 + 2 * i, rangeMin[i]);
  }
  return w;
}

MeasuringRangeRecord MeasuringRangeRecord::Default(int group) {
  // Near, mid, far of each group. Group 0 near holds the whole synthetic scene (<= 2.5 m).
  static const uint16_t kDepthMax[3][3] = {{3600, 5075, 7500}, {5754, 6662, 8328}, {11508, 13324, 16656}};
  static const uint16_t kRangeMax[3][3] = {{3200, 4400, 6800}, {4800, 5600, 7500}, {9600, 11200, 15000}};
  static const uint16_t kRangeMin[3][3] = {{150, 200, 300}, {200, 250, 300}, {300, 400, 500}};
  MeasuringRangeRecord r;
  const int g = (group >= 0 && group < 3) ? group : 0;
  r.mode = static_cast<uint8_t>(g);
  for (int i = 0; i < 3; ++i) {
    r.depthMax[i] = kDepthMax[g][i];
    r.rangeMax[i] = kRangeMax[g][i];
    r.rangeMin[i] = kRangeMin[g][i];
  }
  return r;
}

namespace {

using Mat3 = std::array<double, 9>;

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
  return r;
}

Mat3 transpose(const Mat3& a) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i * 3 + j] = a[j * 3 + i];
  return r;
}

// Inverse of an upper-triangular camera matrix [fx s cx; 0 fy cy; 0 0 1] (s taken as given).
Mat3 invertIntrinsic(const Mat3& k) {
  const double fx = k[0], s = k[1], cx = k[2], fy = k[4], cy = k[5];
  Mat3 r{};
  if (fx == 0.0 || fy == 0.0) return r;
  r[0] = 1.0 / fx;
  r[1] = -s / (fx * fy);
  r[2] = (s * cy - cx * fy) / (fx * fy);
  r[4] = 1.0 / fy;
  r[5] = -cy / fy;
  r[8] = 1.0;
  return r;
}

// Rotation matrix of a rotation vector (axis times angle, radians).
Mat3 rodrigues(double rx, double ry, double rz) {
  const double th = std::sqrt(rx * rx + ry * ry + rz * rz);
  Mat3 r{1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (th < 1e-15) return r;
  const double kx = rx / th, ky = ry / th, kz = rz / th;
  const double c = std::cos(th), s = std::sin(th), v = 1.0 - c;
  r = {c + kx * kx * v,      kx * ky * v - kz * s, kx * kz * v + ky * s,
       ky * kx * v + kz * s, c + ky * ky * v,      ky * kz * v - kx * s,
       kz * kx * v - ky * s, kz * ky * v + kx * s, c + kz * kz * v};
  return r;
}

}  // namespace

void Calibration::deriveEpipolar() {
  const double tx = translation[0], ty = translation[1], tz = translation[2];
  const Mat3 tcross{0, -tz, ty, tz, 0, -tx, -ty, tx, 0};
  essential = mul(tcross, rotation);
  fundamental =
      mul(mul(transpose(invertIntrinsic(rgbIntrinsic)), essential), invertIntrinsic(depthIntrinsic));
}

Calibration Calibration::Default() {
  Calibration c;
  // Depth camera, 480x640 portrait image (640x480 sensor turned by the host).
  c.depthIntrinsic = {521.37, 0.0, 241.82, 0.0, 521.52, 318.46, 0.0, 0.0, 1.0};
  // Colour camera, 1080x1920 portrait image; a little wider than the depth camera.
  c.rgbIntrinsic = {1152.43, 0.0, 543.27, 0.0, 1153.08, 957.85, 0.0, 0.0, 1.0};
  c.rotation = rodrigues(0.0035, -0.0052, 0.0017);
  c.translation = {-24.87, 0.42, 0.35};
  c.deriveEpipolar();
  return c;
}

CalibrationPage calibrationPage(int page) {
  static const CalibrationPage kPages[kCalibrationPages] = {
      {0, 0, 4}, {0, 4, 5}, {1, 0, 4}, {1, 4, 4}, {2, 0, 4}, {2, 4, 5}, {3, 0, 4}, {3, 4, 4},
      {4, 0, 4}, {4, 4, 5}, {5, 0, 3}, {6, 0, 4}, {6, 4, 5}, {7, 0, 4}, {7, 4, 5}};
  if (page < 0 || page >= kCalibrationPages) return {-1, 0, 0};
  return kPages[page];
}

std::vector<uint8_t> calibrationPageBytes(const Calibration& cal, int page) {
  const CalibrationPage p = calibrationPage(page);
  if (p.array < 0) return {};
  const double* arrays[8] = {cal.depthIntrinsic.data(), cal.depthDistortion.data(), cal.rgbIntrinsic.data(),
                             cal.rgbDistortion.data(),  cal.rotation.data(),        cal.translation.data(),
                             cal.essential.data(),      cal.fundamental.data()};
  std::vector<uint8_t> out(p.readLength(), 0);
  out[0] = static_cast<uint8_t>(page);
  for (int i = 0; i < p.count; ++i) {
    uint64_t bits;
    std::memcpy(&bits, &arrays[p.array][p.first + i], 8);
    for (int b = 0; b < 8; ++b) out[1 + 8 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  return out;
}

PulseCountTable DefaultPulseCountTable() { return {200, 200, 400, 800, 300, 600, 1000, 400, 800, 1200}; }

}  // namespace tarnel::virt
