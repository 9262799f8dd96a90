// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the device-text and path conversions of the native interface.
#include "jni/JniStrings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tarnel::jni {
namespace {

// What the virtual machine's NewStringUTF accepts: no zero byte, one-byte
// ASCII, two- and three-byte sequences with continuation bytes (surrogates
// included, as three-byte units), and no four-byte form.
bool isModifiedUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t i = 0, n = s.size();
  auto cont = [&](size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  while (i < n) {
    const uint8_t b = p[i];
    if (b == 0) return false;
    if (b < 0x80) {
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      if (!cont(i + 1)) return false;
      i += 2;
    } else if ((b & 0xF0) == 0xE0) {
      if (!cont(i + 1) || !cont(i + 2)) return false;
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

TEST(ToModifiedUtf8, KeepsValidTextAndReplacesTheRest) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"ascii serial", "DV0123456789", "DV0123456789"},
      {"empty", "", ""},
      {"two-byte", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"three-byte",
       "\xE2\x82\xAC"
       "5",
       "\xE2\x82\xAC"
       "5"},
      {"supplementary as surrogate pair", "\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"},
      {"stray continuation",
       "A\x80"
       "B",
       "A" + fffd + "B"},
      {"lone lead at end", "AB\xC3", "AB" + fffd},
      {"truncated three-byte",
       "\xE2\x82"
       "x",
       fffd + fffd + "x"},
      {"overlong slash", "\xC0\xAF", fffd + fffd},
      {"overlong zero", "\xC0\x80", fffd + fffd},
      {"overlong three-byte", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"invalid lead bytes", "\xFF\xFE\xF8", fffd + fffd + fffd},
      {"high bytes of a raw record", "\x01\x7F\xA5", "\x01\x7F" + fffd},
  };
  for (const Case& c : cases) {
    const std::string got = toModifiedUtf8(c.in.c_str(), 64);
    EXPECT_EQ(got, c.out) << c.name;
    EXPECT_TRUE(isModifiedUtf8(got)) << c.name;
  }
}

TEST(ToModifiedUtf8, StopsAtZeroAndAtTheLimit) {
  const char text[] = {'S', 'N', '1', 0, 'X', 'Y'};
  EXPECT_EQ(toModifiedUtf8(text, sizeof(text)), "SN1");
  const char unterminated[] = {'A', 'B', 'C', 'D'};
  EXPECT_EQ(toModifiedUtf8(unterminated, 3), "ABC");
  // A multi-byte sequence cut by the limit is not read past it.
  const char cut[] = {'A', '\xC3', '\xA9'};
  EXPECT_EQ(toModifiedUtf8(cut, 2), "A\xEF\xBF\xBD");
  EXPECT_EQ(toModifiedUtf8(nullptr, 64), "");
}

// Whatever bytes the camera sends, the result is acceptable to NewStringUTF.
TEST(ToModifiedUtf8, RandomBytesAlwaysGiveModifiedUtf8) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 2000; ++round) {
    char buf[65] = {};
    for (int i = 0; i < 64; ++i) buf[i] = static_cast<char>(byte(rng));
    const std::string got = toModifiedUtf8(buf, sizeof(buf));
    ASSERT_TRUE(isModifiedUtf8(got)) << "round " << round;
  }
}

TEST(Utf16ToUtf8, EncodesPathsAsStandardUtf8) {
  struct U16Case {
    std::vector<jchar> in;
    std::string out;
  } cases[] = {
      {{'/', 'd', 'e', 'v'}, "/dev"},
      {{0x00E9}, "\xC3\xA9"},
      {{0x20AC}, "\xE2\x82\xAC"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xD83D, 'x'}, "\xEF\xBF\xBDx"},
      {{0xDE00}, "\xEF\xBF\xBD"},
      {{}, ""},
  };
  for (const U16Case& c : cases) EXPECT_EQ(utf16ToUtf8(c.in.data(), c.in.size()), c.out);
}

}  // namespace
}  // namespace tarnel::jni
