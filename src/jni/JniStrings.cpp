// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Conversions between Java strings and the library's byte strings.
#include "jni/JniStrings.h"

#include <cstdint>

namespace tarnel::jni {
namespace {

// Re-encodes text in both directions between Java and native code. Device bytes are validated
// sequence by sequence and rewritten in the form NewStringUTF accepts, while Java's UTF-16 units
// are joined into code points and written as standard UTF-8. The two outputs differ above U+FFFF:
// six bytes as a surrogate pair towards Java, four bytes towards native code. Malformed input does
// not fail a conversion; it becomes U+FFFD.
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Splits a 16-bit unit into 4, 6 and 6 bits; the unit must be at least 0x800. Surrogates are
// encoded as given, which toModifiedUtf8 relies on and utf16ToUtf8 rules out beforehand.
void appendThreeByte(std::string& out, uint32_t unit) {
  out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
  out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
}

}  // namespace

std::string toModifiedUtf8(const char* bytes, size_t maxBytes) {
  std::string out;
  if (bytes == nullptr) return out;
  const auto* s = reinterpret_cast<const uint8_t*>(bytes);
  size_t n = 0;
  while (n < maxBytes && s[n] != 0) ++n;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const uint8_t b0 = s[i];
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    // Allowed range of the second byte per lead byte (RFC 3629 table), which
    // excludes overlong forms, encoded surrogates and values above U+10FFFF.
    size_t len = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    bool ok = len != 0 && i + len <= n && s[i + 1] >= lo && s[i + 1] <= hi;
    for (size_t k = 2; ok && k < len; ++k) ok = isContinuation(s[i + k]);
    if (!ok) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (len < 4) {
      out.append(bytes + i, len);
    } else {
      // Supplementary character: modified UTF-8 carries it as two three-byte surrogates.
      const uint32_t cp =
          ((b0 & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      const uint32_t v = cp - 0x10000;
      appendThreeByte(out, 0xD800 | (v >> 10));
      appendThreeByte(out, 0xDC00 | (v & 0x3FF));
    }
    i += len;
  }
  return out;
}

jstring newDeviceString(JNIEnv* env, const char* buf, size_t maxBytes) {
  const std::string text = toModifiedUtf8(buf, maxBytes);
  return env->NewStringUTF(text.c_str());
}

std::string utf16ToUtf8(const jchar* units, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; the extra increment then skips the low
      // half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      appendThreeByte(out, cp);
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

JavaStringChars::JavaStringChars(JNIEnv* env, jstring str) {
  if (str == nullptr) return;
  const jsize length = env->GetStringLength(str);
  const jchar* units = env->GetStringChars(str, nullptr);
  if (units == nullptr) return;  // out of memory: treated as absent, the error stays pending
  text_ = utf16ToUtf8(units, static_cast<size_t>(length));
  env->ReleaseStringChars(str, units);
  // Set last, so an empty string gives a non-null c_str() while a null or failed one gives null.
  present_ = true;
}

}  // namespace tarnel::jni
