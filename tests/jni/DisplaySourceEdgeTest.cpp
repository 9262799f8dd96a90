// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A source one byte short of width x height pixels is refused before the
// bitmap is locked, for both conversions (the conversion would read past it).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EmbeddedJvm.h"
#include "LogCapture.h"
#include "camera/UVCCamera.h"
#include "jni/DisplayNatives.h"

namespace tarnel::jni {
namespace {

TEST(DisplaySourceEdgeTest, OneByteShortIsRefusedBeforeLocking) {
  JNIEnv* env = test::jvmEnv();
  ASSERT_NE(env, nullptr);
  env->PushLocalFrame(16);
  UVCCamera camera;
  const jlong handle = static_cast<jlong>(reinterpret_cast<intptr_t>(&camera));
  struct Case {
    const char* method;
    int bytesPerPixel;
  };
  for (const Case& c : {Case{"nativeY16ToRgba", 2}, Case{"nativeRgbToRgba", 3}}) {
    SCOPED_TRACE(c.method);
    test::LogCapture cap;
    jobject bitmap = test::newBitmap(env, 4, 3, "ARGB_8888");
    ASSERT_NE(bitmap, nullptr);
    unsigned char* pixels = test::bitmapPixels(env, bitmap);
    std::memset(pixels, 0x33, 4 * 3 * 4);
    const int needed = 4 * 3 * c.bytesPerPixel;
    jbyteArray src = env->NewByteArray(needed - 1);
    const int r = c.bytesPerPixel == 2 ? nativeY16ToRgba(env, nullptr, handle, src, bitmap, 4, 3, 1000)
                                       : nativeRgbToRgba(env, nullptr, handle, src, bitmap, 4, 3);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(cap.count(std::string("source holds ") + std::to_string(needed - 1) + " bytes, 4x3 needs " +
                        std::to_string(needed)),
              1);
    EXPECT_EQ(test::bitmapIntField(env, bitmap, "mLockTotal"), 0);
    for (int i = 0; i < 4 * 3 * 4; ++i) ASSERT_EQ(pixels[i], 0x33) << i;
  }
  env->PopLocalFrame(nullptr);
}

}  // namespace
}  // namespace tarnel::jni
