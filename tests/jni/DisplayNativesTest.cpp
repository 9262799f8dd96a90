// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the display natives in an embedded virtual machine: log lines, locking, refusals.
#include "jni/DisplayNatives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EmbeddedJvm.h"
#include "LogCapture.h"
#include "camera/UVCCamera.h"

namespace tarnel::jni {
namespace {

using test::bitmapIntField;
using test::bitmapPixels;
using test::jvmEnv;
using test::newBitmap;

// Calls the bitmap conversion natives as plain C++ functions inside an embedded virtual machine
// and checks their result, their log lines, the pixel bytes and the bitmap's lock counters. SetUp
// gives a test its own frame of local references and an empty message log; TearDown fails it on a
// pending Java exception or on a WARNING the virtual machine printed. A test starts its LogCapture
// before the native call, passes null for the class argument and 0 or the address of a stack
// camera as handle, then reads the counters back from the bitmap's Java fields.
class DisplayNativesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = jvmEnv();
    ASSERT_NE(env, nullptr);
    // The test thread does not return to Java between tests, so local references are freed only
    // when TearDown pops this frame.
    env->PushLocalFrame(64);
    test::clearJvmMessages();
  }
  void TearDown() override {
    EXPECT_FALSE(env->ExceptionCheck()) << "a native left a Java exception pending";
    // An exception left pending would carry over to the next test's JNI calls, so it is cleared
    // once the failure is recorded.
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
    // Read last, so that warnings raised by the clean-up calls above count too.
    const std::string messages = test::jvmMessages();
    EXPECT_EQ(messages.find("WARNING"), std::string::npos) << messages;
  }

  jbyteArray byteArray(size_t n) { return env->NewByteArray(static_cast<jsize>(n)); }
  // The buffer shares the vector's memory: the vector must outlive it and must not be resized
  // meanwhile.
  jobject direct(std::vector<char>& bytes) {
    return env->NewDirectByteBuffer(bytes.data(), static_cast<jlong>(bytes.size()));
  }
  // A buffer from allocate lives on the Java heap, so GetDirectBufferAddress gives null for it.
  jobject heapBuffer(int n) {
    jclass cls = env->FindClass("java/nio/ByteBuffer");
    jmethodID allocate = env->GetStaticMethodID(cls, "allocate", "(I)Ljava/nio/ByteBuffer;");
    jobject buffer = env->CallStaticObjectMethod(cls, allocate, n);
    return test::takeException(env) ? nullptr : buffer;
  }
  // A handle is the camera's address widened to 64 bits; the camera must stay alive while the
  // handle is in use.
  jlong handleOf(UVCCamera& c) { return static_cast<jlong>(reinterpret_cast<intptr_t>(&c)); }

  JNIEnv* env = nullptr;
};

TEST_F(DisplayNativesTest, NonDirectBufferIsRefusedBeforeLocking) {
  test::LogCapture cap;
  jobject bitmap = newBitmap(env, 2, 2);
  // The sizes fit a 2x2 picture (2*2*2 = 8 and 2*2*3 = 12 bytes), leaving the kind of buffer as
  // the reason for the refusal.
  EXPECT_EQ(nativeY16ToRgba_bf(env, nullptr, 0, heapBuffer(8), bitmap, 2, 2, 1000), 0);
  EXPECT_EQ(nativeRgbToRgba_bf(env, nullptr, 0, heapBuffer(12), bitmap, 2, 2), 0);
  EXPECT_EQ(cap.count(":nativeY16ToRgba_bf]:GetDirectBufferAddress failed"), 1);
  EXPECT_EQ(cap.count(":nativeRgbToRgba_bf]:GetDirectBufferAddress failed"), 1);
  EXPECT_EQ(bitmapIntField(env, bitmap, "mLockTotal"), 0);
}

TEST_F(DisplayNativesTest, NullArrayLogsTheBufferLine) {
  test::LogCapture cap;
  jobject bitmap = newBitmap(env, 2, 2);
  // The array natives log the same GetDirectBufferAddress text as the buffer ones, although no
  // buffer is involved.
  EXPECT_EQ(nativeY16ToRgba(env, nullptr, 0, nullptr, bitmap, 2, 2, 1000), 0);
  EXPECT_EQ(nativeRgbToRgba(env, nullptr, 0, nullptr, bitmap, 2, 2), 0);
  EXPECT_EQ(cap.count(":nativeY16ToRgba]:GetDirectBufferAddress failed"), 1);
  EXPECT_EQ(cap.count(":nativeRgbToRgba]:GetDirectBufferAddress failed"), 1);
  EXPECT_EQ(bitmapIntField(env, bitmap, "mLockTotal"), 0);
}

// A bitmap whose pixel memory cannot be handed out fails the lock: the
// documented line, nothing written, nothing left locked.
TEST_F(DisplayNativesTest, LockFailureLogsAndLeavesTheBitmap) {
  jclass cls = env->FindClass("android/graphics/Bitmap");
  jclass configClass = env->FindClass("android/graphics/Bitmap$Config");
  jobject argb = env->GetStaticObjectField(
      configClass, env->GetStaticFieldID(configClass, "ARGB_8888", "Landroid/graphics/Bitmap$Config;"));
  jmethodID wrap = env->GetStaticMethodID(
      cls, "wrap", "(IILandroid/graphics/Bitmap$Config;Ljava/nio/ByteBuffer;)Landroid/graphics/Bitmap;");
  // 15 bytes, one short of the 16 that a 2x2 bitmap of four-byte pixels needs.
  std::vector<char> tooSmall(2 * 2 * 4 - 1, 0x11);
  jobject bitmap = env->CallStaticObjectMethod(cls, wrap, 2, 2, argb, direct(tooSmall));
  // wrap has to accept the short buffer, so that the failure comes from the later lock.
  ASSERT_FALSE(test::takeException(env));
  ASSERT_NE(bitmap, nullptr);

  test::LogCapture cap;
  std::vector<char> rgb(12, 1);
  EXPECT_EQ(nativeRgbToRgba_bf(env, nullptr, 0, direct(rgb), bitmap, 2, 2), 0);
  EXPECT_EQ(nativeY16ToRgba(env, nullptr, 0, byteArray(8), bitmap, 2, 2, 1000), 0);
  EXPECT_EQ(cap.count(":nativeRgbToRgba_bf]:AndroidBitmap_lockPixels failed"), 1);
  EXPECT_EQ(cap.count(":nativeY16ToRgba]:AndroidBitmap_lockPixels failed"), 1);
  // The bitmap is backed by this vector, so a stray write by either native would show here.
  EXPECT_EQ(tooSmall, std::vector<char>(tooSmall.size(), 0x11));
  EXPECT_EQ(bitmapIntField(env, bitmap, "mLockCount"), 0);
}

// One refusal: the bitmap's real size and config, the source length and the scale. The call itself
// claims 4x3 in each row.
struct Mismatch {
  const char* name;
  int bitmapWidth, bitmapHeight;
  const char* config;
  size_t sourceBytes;
  int maxValue;
  const char* logged;
};

// Each refusal logs one line naming the method and writes nothing.
TEST_F(DisplayNativesTest, MismatchesAreRefusedWithOneLine) {
  // The strides follow from the pixel size: 3 pixels of 4 bytes give 12, 4 pixels of 2 bytes give
  // 8. The short source has 24 - 2 = 22 bytes.
  const Mismatch cases[] = {
      {"narrow bitmap", 3, 3, "ARGB_8888", 4 * 3 * 2, 1000, "bitmap 3x3 format 1 stride 12 does not match 4x3"},
      {"RGB_565 bitmap", 4, 3, "RGB_565", 4 * 3 * 2, 1000, "bitmap 4x3 format 4 stride 8 does not match 4x3"},
      {"short source", 4, 3, "ARGB_8888", 4 * 3 * 2 - 2, 1000, "source holds 22 bytes, 4x3 needs 24"},
      {"zero scale", 4, 3, "ARGB_8888", 4 * 3 * 2, 0, "invalid maxValue 0"},
  };
  UVCCamera camera;
  for (const Mismatch& m : cases) {
    SCOPED_TRACE(m.name);
    test::LogCapture cap;
    jobject bitmap = newBitmap(env, m.bitmapWidth, m.bitmapHeight, m.config);
    ASSERT_NE(bitmap, nullptr);
    unsigned char* pixels = bitmapPixels(env, bitmap);
    // strcmp gives 0 only for RGB_565, which selects 2 bytes per pixel: 4*3*2 = 24 bytes there,
    // 3*3*4 = 36 for the narrow bitmap.
    const size_t bitmapBytes = static_cast<size_t>(bitmapIntField(env, bitmap, "mWidth")) *
                               bitmapIntField(env, bitmap, "mHeight") * (std::strcmp(m.config, "RGB_565") ? 4 : 2);
    std::memset(pixels, 0x33, bitmapBytes);
    EXPECT_EQ(nativeY16ToRgba(env, nullptr, handleOf(camera), byteArray(m.sourceBytes), bitmap, 4, 3, m.maxValue),
              0);
    EXPECT_EQ(cap.count(std::string(":nativeY16ToRgba]:nativeY16ToRgba: ") + m.logged), 1);
    // Together with the count above, this rules out a second line from a later step.
    EXPECT_EQ(cap.lines().size(), 1u);
    for (size_t i = 0; i < bitmapBytes; ++i) ASSERT_EQ(pixels[i], 0x33) << i;
    // The total counts finished locks too, so 0 means the refusal came before any lock.
    EXPECT_EQ(bitmapIntField(env, bitmap, "mLockTotal"), 0);
    env->DeleteLocalRef(bitmap);
  }
}

// Handle 0 and a camera without an engine: locked and unlocked, nothing
// converted, result 0, no line logged.
TEST_F(DisplayNativesTest, WithoutEngineLocksButConvertsNothing) {
  UVCCamera camera;
  for (jlong handle : {jlong{0}, handleOf(camera)}) {
    test::LogCapture cap;
    jobject bitmap = newBitmap(env, 4, 3);
    unsigned char* pixels = bitmapPixels(env, bitmap);
    std::memset(pixels, 0x44, 4 * 3 * 4);
    // Both sources have the full length for 4x3 (24 bytes of Y16, 36 of RGB), so the size checks
    // pass and the calls get as far as the lock.
    std::vector<char> rgb(4 * 3 * 3, 9);
    EXPECT_EQ(nativeY16ToRgba(env, nullptr, handle, byteArray(24), bitmap, 4, 3, 1000), 0);
    EXPECT_EQ(nativeRgbToRgba_bf(env, nullptr, handle, direct(rgb), bitmap, 4, 3), 0);
    for (int i = 0; i < 4 * 3 * 4; ++i) ASSERT_EQ(pixels[i], 0x44) << i;
    // One lock from each of the two calls; the count of 0 below shows that both were released.
    EXPECT_EQ(bitmapIntField(env, bitmap, "mLockTotal"), 2);
    EXPECT_EQ(bitmapIntField(env, bitmap, "mLockCount"), 0);
    EXPECT_TRUE(cap.lines().empty());
    env->DeleteLocalRef(bitmap);
  }
}

}  // namespace
}  // namespace tarnel::jni
