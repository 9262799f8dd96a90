// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Names of the setting values, and their parsing from names or the protocol's numbers.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "sdk/Settings.h"
#include "tarnel/Device.hpp"
#include "tarnel/Error.hpp"

namespace tarnel {

namespace {

struct Named {
  int value;
  const char* name;
};

constexpr Named kWorkModes[] = {{1, "depth-ir-colour"}, {2, "colour"}, {3, "standby"}};
constexpr Named kDepthRanges[] = {{0, "near"},        {1, "mid"},        {2, "far"},
                                  {3, "group1-near"}, {4, "group1-mid"}, {5, "group1-far"},
                                  {6, "group2-near"}, {7, "group2-mid"}, {8, "group2-far"}};
constexpr Named kColourResolutions[] = {{0, "1920x1080"}, {1, "1280x720"}, {2, "640x480"}};
constexpr Named kMirrors[] = {{0, "none"}, {1, "left-right"}, {2, "top-bottom"}, {3, "both"}};
constexpr Named kMappings[] = {{0, "none"}, {1, "depth-to-colour"}, {2, "colour-to-depth"}};

template <size_t N>
const char* nameOf(const Named (&table)[N], int value) {
  for (const Named& n : table)
    if (n.value == value) return n.name;
  return "invalid";
}

template <size_t N>
std::string rangeText(const Named (&table)[N]) {
  std::string s = std::to_string(table[0].value) + " to " + std::to_string(table[N - 1].value) + " (";
  for (size_t i = 0; i < N; ++i) {
    if (i > 0) s += ", ";
    s += table[i].name;
  }
  return s + ")";
}

template <size_t N>
int parse(const Named (&table)[N], const char* what, const std::string& text) {
  for (const Named& n : table)
    if (text == n.name) return n.value;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (!text.empty() && end != nullptr && *end == '\0' && errno == 0) {
    for (const Named& n : table)
      if (n.value == v) return n.value;
  }
  throw Error(ErrorCode::InvalidArgument,
              std::string(what) + " '" + text + "' is not one of " + rangeText(table));
}

template <size_t N>
void check(const Named (&table)[N], const char* what, int value) {
  for (const Named& n : table)
    if (n.value == value) return;
  throw Error(ErrorCode::InvalidArgument,
              std::string(what) + " " + std::to_string(value) + " is out of range: " + rangeText(table));
}

}  // namespace

const char* toString(WorkMode v) noexcept { return nameOf(kWorkModes, static_cast<int>(v)); }
const char* toString(Range v) noexcept { return nameOf(kDepthRanges, static_cast<int>(v)); }
const char* toString(Resolution v) noexcept { return nameOf(kColourResolutions, static_cast<int>(v)); }
const char* toString(Mirror v) noexcept { return nameOf(kMirrors, static_cast<int>(v)); }
const char* toString(Mapping v) noexcept { return nameOf(kMappings, static_cast<int>(v)); }

WorkMode workModeFrom(const std::string& s) {
  return static_cast<WorkMode>(parse(kWorkModes, "work mode", s));
}
Range rangeFrom(const std::string& s) { return static_cast<Range>(parse(kDepthRanges, "depth range", s)); }
Resolution resolutionFrom(const std::string& s) {
  return static_cast<Resolution>(parse(kColourResolutions, "colour resolution", s));
}
Mirror mirrorFrom(const std::string& s) { return static_cast<Mirror>(parse(kMirrors, "mirror", s)); }
Mapping mappingFrom(const std::string& s) { return static_cast<Mapping>(parse(kMappings, "mapping", s)); }

namespace sdk {

void validate(WorkMode v) { check(kWorkModes, "work mode", static_cast<int>(v)); }
void validate(Range v) { check(kDepthRanges, "depth range", static_cast<int>(v)); }
void validate(Resolution v) { check(kColourResolutions, "colour resolution", static_cast<int>(v)); }
void validate(Mirror v) { check(kMirrors, "mirror", static_cast<int>(v)); }
void validate(Mapping v) { check(kMappings, "mapping", static_cast<int>(v)); }

}  // namespace sdk
}  // namespace tarnel
