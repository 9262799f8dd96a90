// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Ray casting of the synthetic room into depth, IR and colour images.
#include "model/SyntheticScene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnel::virt {

namespace {

// Casts one ray per pixel against a wall, a floor, a box and a sphere, all in the depth camera's
// portrait coordinates. pixelToRay turns a pixel into a direction, trace finds the nearest
// surface, and texture with a lighting term gives its brightness. The constructor fills depth, IR
// and object ids once, so reading them needs no lock. Colour pictures are rendered on request from
// the second camera's pose, and the caches for them and for derived bytes each have their own
// mutex. Shared finds or builds the scene for a calibration and phase.
struct Vec3 {
  double x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 normalized(Vec3 a) {
  const double l = std::sqrt(dot(a, a));
  return l > 0 ? (1.0 / l) * a : a;
}

// Box and sphere of the scene (see the header).
constexpr Vec3 kBoxMin{-550, 100, 1200};
constexpr Vec3 kBoxMax{-150, 800, 1600};
constexpr double kSphereRadius = 350;

struct Hit {
  double t = 0;
  SyntheticScene::Object object = SyntheticScene::kNone;
  Vec3 p{}, n{};
};

// d need not have unit length: t counts in multiples of d, so a depth ray with d.z = 1 has t equal
// to its depth in millimetres. With no hit, object stays kNone and p and n stay zero.
Hit trace(Vec3 o, Vec3 d, Vec3 sphereCentre) {
  Hit best;
  best.t = 1e300;
  auto consider = [&](double t, SyntheticScene::Object obj, Vec3 n) {
    // The lower bound drops surfaces behind the origin or at it; on equal distances the surface
    // tested first wins.
    if (t > 1e-6 && t < best.t) {
      best.t = t;
      best.object = obj;
      best.n = n;
    }
  };
  if (d.z > 0) consider((SyntheticScene::kWallZ - o.z) / d.z, SyntheticScene::kWall, {0, 0, -1});
  if (d.y > 0) consider((SyntheticScene::kFloorY - o.y) / d.y, SyntheticScene::kFloor, {0, -1, 0});
  {  // box: slab intersection, entry face normal
    double tmin = -1e300, tmax = 1e300;
    Vec3 n{};
    const double od[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
    const double lo[3] = {kBoxMin.x, kBoxMin.y, kBoxMin.z}, hi[3] = {kBoxMax.x, kBoxMax.y, kBoxMax.z};
    bool miss = false;
    for (int a = 0; a < 3 && !miss; ++a) {
      // A ray parallel to this pair of faces would divide by zero. It either misses the box or is
      // not limited by this axis.
      if (std::fabs(dd[a]) < 1e-12) {
        if (od[a] < lo[a] || od[a] > hi[a]) miss = true;
        continue;
      }
      double t0 = (lo[a] - od[a]) / dd[a], t1 = (hi[a] - od[a]) / dd[a];
      double sign = -1;
      // After the swap t0 is the entry. Moving towards +axis enters the low face (normal -1),
      // moving towards -axis the high face (+1). Example: d = (-0.25, 0.3, 1) from the origin
      // gives x 600..2200, y 333..2667, z 1200..1600, so it enters at t = 1200 through the front
      // face, at (-300, 360, 1200) in the white band.
      if (t0 > t1) {
        std::swap(t0, t1);
        sign = 1;
      }
      if (t0 > tmin) {
        tmin = t0;
        n = {0, 0, 0};
        (a == 0 ? n.x : a == 1 ? n.y : n.z) = sign;
      }
      tmax = std::min(tmax, t1);
      if (tmin > tmax) miss = true;
    }
    if (!miss) consider(tmin, SyntheticScene::kBox, n);
  }
  {  // sphere
    const Vec3 oc = o - sphereCentre;
    // b is half the usual linear coefficient, which removes the factors 2 and 4 from the root
    // formula. Only the nearer root is tried.
    const double a = dot(d, d), b = dot(oc, d), c = dot(oc, oc) - kSphereRadius * kSphereRadius;
    const double disc = b * b - a * c;
    if (disc >= 0) {
      const double t = (-b - std::sqrt(disc)) / a;
      consider(t, SyntheticScene::kSphere, {});
    }
  }
  if (best.object == SyntheticScene::kNone) return best;
  best.p = o + best.t * d;
  // The sphere's normal depends on the hit point, so it is computed only once the sphere has won.
  if (best.object == SyntheticScene::kSphere) best.n = normalized(best.p - sphereCentre);
  return best;
}

struct Rgb {
  double r, g, b;
};

// Rounds down, not towards zero: -10 / 250 gives cell -1 and 10 / 250 cell 0. Truncation would put
// both in cell 0 and make the squares beside the axis twice as wide.
int floorDiv(double v, double step) { return static_cast<int>(std::floor(v / step)); }

// Surface colour before lighting, 0..255.
Rgb texture(const Hit& h) {
  switch (h.object) {
    case SyntheticScene::kWall:
      return ((floorDiv(h.p.x, 250) + floorDiv(h.p.y, 250)) & 1) ? Rgb{120, 150, 190} : Rgb{222, 214, 198};
    case SyntheticScene::kFloor: {
      // fmod keeps the sign of its argument; the shift by 100 whole tiles keeps it positive for x
      // above -40000 without moving the grout lines.
      const double gx = std::fabs(std::fmod(h.p.x + 40000.0, 400.0)), gz = std::fmod(h.p.z, 400.0);
      if (gx < 12 || gz < 12) return {60, 50, 45};  // grout
      return ((floorDiv(h.p.x, 400) + floorDiv(h.p.z, 400)) & 1) ? Rgb{150, 105, 60} : Rgb{188, 142, 92};
    }
    case SyntheticScene::kBox:
      if (h.p.y >= 350 && h.p.y <= 420) return {236, 236, 232};
      return {200, 40, 35};
    case SyntheticScene::kSphere:
      return ((floorDiv(h.p.y, 100)) & 1) ? Rgb{30, 120, 55} : Rgb{60, 190, 85};
    default:
      return {0, 0, 0};
  }
}

double luma(const Rgb& c) { return (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255.0; }

// Lens distortion, rational model: k1 k2 p1 p2 k3 k4 k5 k6.
void distort(const std::array<double, 8>& k, double x, double y, double* xd, double* yd) {
  // Indices 2 and 3 are the tangential terms, so k3 sits at index 4. All zeros leave the point
  // unchanged.
  const double r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
  const double radial = (1 + k[0] * r2 + k[1] * r4 + k[4] * r6) / (1 + k[5] * r2 + k[6] * r4 + k[7] * r6);
  *xd = x * radial + 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x);
  *yd = y * radial + k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y;
}

bool hasDistortion(const std::array<double, 8>& k) {
  return std::any_of(k.begin(), k.end(), [](double v) { return v != 0.0; });
}

// Normalised, undistorted coordinates of a pixel (fixed-point iteration).
void pixelToRay(const std::array<double, 9>& K, const std::array<double, 8>& dist, double scale, double u,
                double v, double* xn, double* yn) {
  const double fx = K[0] * scale, fy = K[4] * scale, cx = K[2] * scale, cy = K[5] * scale;
  const double x0 = (u - cx) / fx, y0 = (v - cy) / fy;
  double x = x0, y = y0;
  if (hasDistortion(dist)) {
    for (int i = 0; i < 20; ++i) {
      double xd, yd;
      distort(dist, x, y, &xd, &yd);
      // Adds the error still left after distorting the estimate. With only k1 = 0.1, y = 0 and x0
      // = 0.5, x goes 0.5, 0.4875, 0.4884.
      x += x0 - xd;
      y += y0 - yd;
    }
  }
  *xn = x;
  *yn = y;
}

Vec3 rotateT(const std::array<double, 9>& R, Vec3 v) {  // R^T v
  return {R[0] * v.x + R[3] * v.y + R[6] * v.z, R[1] * v.x + R[4] * v.y + R[7] * v.z,
          R[2] * v.x + R[5] * v.y + R[8] * v.z};
}

// Light from above, front and right, the same for both cameras.
const Vec3 kLight = normalized({0.35, -0.8, -0.5});

}  // namespace

// Sphere centre of a motion phase: it rolls sideways along the floor and back.
Vec3 sphereAt(int phase) {
  // Phase 4 puts x at 420 and phase 12 at 180. Centre y 450 plus radius 350 is the floor's 800, so
  // the sphere touches it throughout.
  const double a = 2.0 * 3.14159265358979323846 * phase / SyntheticScene::kMotionPhases;
  return {300.0 + 120.0 * std::sin(a), 450.0, 1800.0};
}

// The double modulo maps negative phases into range, -1 to 15. ir_ and object_ take their size
// from depth_, so depth_ must stay declared before them. Pixels whose ray hits nothing keep the
// initial zero in all three images.
SyntheticScene::SyntheticScene(const Calibration& cal, int phase)
    : cal_(cal),
      phase_(((phase % kMotionPhases) + kMotionPhases) % kMotionPhases),
      depth_(static_cast<size_t>(kWidth) * kHeight),
      ir_(depth_.size()),
      object_(depth_.size()) {
  const Vec3 sphere = sphereAt(phase_);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const size_t i = static_cast<size_t>(y) * kWidth + x;
      double xn, yn;
      pixelToRay(cal_.depthIntrinsic, cal_.depthDistortion, 1.0, y, kWidth - 1 - x, &xn, &yn);
      const Vec3 d{xn, yn, 1.0};
      const Hit h = trace({0, 0, 0}, d, sphere);
      object_[i] = h.object;
      if (h.object == kNone) continue;
      depth_[i] = static_cast<uint16_t>(std::clamp(std::lround(h.p.z), 0L, 65535L));
      const double r = std::sqrt(dot(h.p, h.p)) / 1000.0;
      const double cosi = std::fabs(dot(h.n, normalized(d)));
      // Brightness falls with the square of the distance in metres. A beige wall point straight
      // ahead at 2.5 m has luma 0.841, giving 8000 * 0.841 / 6.25, about 1077.
      const double v = 8000.0 * luma(texture(h)) * cosi / (r * r);
      ir_[i] = static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 4095L));
    }
  }
}

// Rendering happens under the lock, so simultaneous requests for one size render it once. A
// non-positive size gives an empty vector, not a null pointer.
std::shared_ptr<const std::vector<uint8_t>> SyntheticScene::colourImage(int width, int height) const {
  if (width <= 0 || height <= 0) return std::make_shared<const std::vector<uint8_t>>();
  std::lock_guard<std::mutex> lock(colourMutex_);
  auto it = colour_.find({width, height});
  if (it != colour_.end()) return it->second;
  auto img = std::make_shared<const std::vector<uint8_t>>(renderColour(width, height));
  colour_[{width, height}] = img;
  return img;
}

// Takes no lock and reads only what the constructor set, so it can run under colourMutex_ or
// inside a memo build.
std::vector<uint8_t> SyntheticScene::renderColour(int width, int height) const {
  if (width <= 0 || height <= 0) return {};
  std::vector<uint8_t> img(static_cast<size_t>(width) * height * 3);
  const double scale = width / 1920.0;
  const Vec3 t{cal_.translation[0], cal_.translation[1], cal_.translation[2]};
  // The pose maps X to R X + t; the colour camera's centre is the point mapped to zero, -R^T t.
  const Vec3 origin = -1.0 * rotateT(cal_.rotation, t);
  const Vec3 sphere = sphereAt(phase_);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double xn, yn;
      pixelToRay(cal_.rgbIntrinsic, cal_.rgbDistortion, scale, y, width - 1 - x, &xn, &yn);
      const Hit h = trace(origin, rotateT(cal_.rotation, {xn, yn, 1.0}), sphere);
      const Rgb c = texture(h);
      // Surfaces facing away from the light keep 35 % of their colour. The wall gets 0.35 + 0.65 *
      // 0.497 = 0.673, so its red 222 becomes 149.
      const double shade = 0.35 + 0.65 * std::max(0.0, dot(h.n, kLight));
      uint8_t* px = img.data() + (static_cast<size_t>(y) * width + x) * 3;
      px[0] = static_cast<uint8_t>(std::clamp(std::lround(c.r * shade), 0L, 255L));
      px[1] = static_cast<uint8_t>(std::clamp(std::lround(c.g * shade), 0L, 255L));
      px[2] = static_cast<uint8_t>(std::clamp(std::lround(c.b * shade), 0L, 255L));
    }
  }
  return img;
}

// Must build the same ray as renderColour, or the reported object no longer matches the picture.
SyntheticScene::Object SyntheticScene::colourObjectAt(int x, int y, int width, int height) const {
  double xn, yn;
  pixelToRay(cal_.rgbIntrinsic, cal_.rgbDistortion, width / 1920.0, y, width - 1 - x, &xn, &yn);
  const Vec3 t{cal_.translation[0], cal_.translation[1], cal_.translation[2]};
  (void)height;
  return trace(-1.0 * rotateT(cal_.rotation, t), rotateT(cal_.rotation, {xn, yn, 1.0}), sphereAt(phase_))
      .object;
}

// Does not test whether another surface hides the point from the colour camera, and the result may
// be fractional or outside the picture. x and y must lie within the depth image.
bool SyntheticScene::colourPixelOf(int x, int y, int width, int height, double* colourX,
                                   double* colourY) const {
  (void)height;
  double xn, yn;
  pixelToRay(cal_.depthIntrinsic, cal_.depthDistortion, 1.0, y, kWidth - 1 - x, &xn, &yn);
  // Depth is the z coordinate, not the ray length, so it scales xn and yn directly.
  const double z = depthMm(x, y);
  const Vec3 p{xn * z, yn * z, z};
  const auto& R = cal_.rotation;
  const Vec3 pc{R[0] * p.x + R[1] * p.y + R[2] * p.z + cal_.translation[0],
                R[3] * p.x + R[4] * p.y + R[5] * p.z + cal_.translation[1],
                R[6] * p.x + R[7] * p.y + R[8] * p.z + cal_.translation[2]};
  // Checked before the division by pc.z; the outputs are left untouched on false.
  if (pc.z <= 0) return false;
  double xd, yd;
  distort(cal_.rgbDistortion, pc.x / pc.z, pc.y / pc.z, &xd, &yd);
  const double s = width / 1920.0;
  const double u = cal_.rgbIntrinsic[0] * s * xd + cal_.rgbIntrinsic[2] * s;
  const double v = cal_.rgbIntrinsic[4] * s * yd + cal_.rgbIntrinsic[5] * s;
  *colourX = width - 1 - v;  // portrait (u, v) -> landscape (W - 1 - v, u)
  *colourY = u;
  return true;
}

}  // namespace tarnel::virt

namespace tarnel::virt {

std::array<double, 3> SyntheticScene::sphereCentre() const {
  const Vec3 c = sphereAt(phase_);
  return {c.x, c.y, c.z};
}

std::shared_ptr<const SyntheticScene> SyntheticScene::Shared(const Calibration& cal, int phase) {
  static std::mutex mutex;
  static std::vector<std::weak_ptr<const SyntheticScene>> scenes;
  static std::shared_ptr<const SyntheticScene> lastMade;  // survives between short-lived models
  // Stored phases are already wrapped, so the argument must be wrapped before it is compared.
  phase = ((phase % kMotionPhases) + kMotionPhases) % kMotionPhases;
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<const SyntheticScene> found;
  for (auto it = scenes.begin(); it != scenes.end();) {
    auto s = it->lock();
    if (!s) {
      it = scenes.erase(it);
      continue;
    }
    // Compares bits: 0.0 and -0.0 count as different calibrations. The loop goes on after a match
    // so that expired entries are still removed.
    if (s->phase_ == phase && std::memcmp(&s->cal_, &cal, sizeof(Calibration)) == 0) found = s;
    ++it;
  }
  if (found) return found;
  // Built with the lock held, so concurrent callers wait for this scene instead of making a second
  // one.
  auto made = std::make_shared<const SyntheticScene>(cal, phase);
  scenes.push_back(made);
  lastMade = made;
  return made;
}

// The key must name everything the bytes depend on, since a later call with the same key gets the
// first result. build runs under memoMutex_, so it must not call memo on the same scene;
// colourImage uses another mutex. If build throws, nothing is stored and the next call tries
// again.
std::shared_ptr<const std::vector<uint8_t>> SyntheticScene::memo(
    const std::string& key, const std::function<std::vector<uint8_t>()>& build) const {
  std::lock_guard<std::mutex> lock(memoMutex_);
  auto it = memo_.find(key);
  if (it != memo_.end()) return it->second;
  auto v = std::make_shared<const std::vector<uint8_t>>(build());
  memo_[key] = v;
  return v;
}

}  // namespace tarnel::virt
