// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Conversions between Java strings and the library's byte strings.
#pragma once

#include <jni.h>

#include <cstddef>
#include <string>

namespace tarnel::jni {

// Turns up to maxBytes bytes of a zero-terminated device text (UTF-8 at best,
// raw bytes at worst) into valid modified UTF-8 for NewStringUTF: well-formed
// one- to three-byte sequences are kept, four-byte sequences become surrogate
// pairs, and every byte that starts no well-formed sequence (stray
// continuation bytes, overlong forms, encoded surrogates, truncations) becomes
// U+FFFD. Stops at the first zero byte.
std::string toModifiedUtf8(const char* bytes, size_t maxBytes);

// A Java string of the device text in buf (at most maxBytes bytes), or null
// when the virtual machine cannot allocate it.
jstring newDeviceString(JNIEnv* env, const char* buf, size_t maxBytes);

// Standard UTF-8 of UTF-16 text (paths go to the file system as UTF-8, not
// as the virtual machine's modified UTF-8); unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(const jchar* units, size_t count);

// A Java string argument as a UTF-8 C string for the duration of a native
// call. A null string gives a null c_str(): the argument is absent.
class JavaStringChars {
 public:
  JavaStringChars(JNIEnv* env, jstring str);

  const char* c_str() const { return present_ ? text_.c_str() : nullptr; }

 private:
  bool present_ = false;
  std::string text_;
};

}  // namespace tarnel::jni
