// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Validating and applying the viewer's setting changes.
#include "ViewerSettings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "camera/UVCCamera.h"

namespace tarnel::tools {

namespace {

bool wholeNumber(const std::string& text, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0) return false;
  *out = v;
  return true;
}

bool decimalNumber(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || errno != 0 || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

bool parseSettingsChange(const std::multimap<std::string, std::string>& params, SettingsChange* change,
                         std::string* error) {
  SettingsChange c;
  auto fail = [error](const std::string& m) {
    if (error) *error = m;
    return false;
  };
  auto whole = [&](const std::string& name, const std::string& v, long lo, long hi, std::optional<int>* out) {
    long n = 0;
    if (!wholeNumber(v, &n) || n < lo || n > hi) {
      return fail(name + " wants a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                  ", not '" + v + "'");
    }
    *out = static_cast<int>(n);
    return true;
  };
  auto decimal = [&](const std::string& name, const std::string& v, double lo, double hi,
                     std::optional<double>* out) {
    double n = 0;
    if (!decimalNumber(v, &n) || n < lo || n > hi) {
      return fail(name + " wants a number from " + number(lo) + " to " + number(hi) + ", not '" + v + "'");
    }
    *out = n;
    return true;
  };
  using R = SettingRanges;
  for (const auto& [name, value] : params) {
    bool ok = true;
    if (name == "work-mode")
      ok = whole(name, value, R::kWorkModeMin, R::kWorkModeMax, &c.workMode);
    else if (name == "depth-range")
      ok = whole(name, value, R::kDepthRangeMin, R::kDepthRangeMax, &c.depthRange);
    else if (name == "rgb-resolution")
      ok = whole(name, value, R::kRgbResolutionMin, R::kRgbResolutionMax, &c.rgbResolution);
    else if (name == "mirror")
      ok = whole(name, value, R::kMirrorMin, R::kMirrorMax, &c.mirror);
    else if (name == "exposure")
      ok = decimal(name, value, R::kExposureMin, R::kExposureMax, &c.exposure);
    else if (name == "gain")
      ok = decimal(name, value, R::kGainMin, R::kGainMax, &c.gain);
    else if (name == "auto-exposure") {
      if (value != "on" && value != "off") return fail("auto-exposure is on or off, not '" + value + "'");
      c.autoExposure = value == "on";
    } else {
      return fail("unknown setting '" + name + "'");
    }
    if (!ok) return false;
  }
  if (c.empty()) return fail("no setting given");
  if (c.autoExposure.value_or(false) && (c.exposure || c.gain)) {
    return fail("exposure and gain are manual: not together with auto-exposure on");
  }
  *change = c;
  return true;
}

std::vector<std::string> applySettingsChange(UVCCamera& camera, const SettingsChange& c,
                                             ManualExposure* manual) {
  std::vector<std::string> refused;
  auto check = [&](const char* name, bool ok) {
    if (!ok) refused.push_back(name);
  };
  if (c.workMode) check("work-mode", camera.setWorkMode(*c.workMode) == 0);
  if (c.depthRange) check("depth-range", camera.setDepthRange(*c.depthRange) == 0);
  if (c.rgbResolution) check("rgb-resolution", camera.setRgbResolution(*c.rgbResolution) == 0);
  if (c.mirror) check("mirror", camera.setImageMirror(*c.mirror) == 0);
  if (c.autoExposure) check("auto-exposure", camera.setRgbAecEnabled(*c.autoExposure) == 0);
  if (c.exposure || c.gain) {
    if (!c.autoExposure) check("auto-exposure", camera.setRgbAecEnabled(false) == 0);
    const double exposure = c.exposure.value_or(manual->exposure);
    const double gain = c.gain.value_or(manual->gain);
    const bool ok =
        camera.setRgbExplosureTimeAndGain(static_cast<float>(exposure), static_cast<float>(gain)) == 0;
    check(c.exposure ? "exposure" : "gain", ok);
    if (ok) {
      manual->exposure = exposure;
      manual->gain = gain;
    }
  }
  return refused;
}

}  // namespace tarnel::tools
