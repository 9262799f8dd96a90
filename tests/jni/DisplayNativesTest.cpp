// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the display natives in an embedded virtual machine: log lines, locking, refusals, strides.
#include "jni/DisplayNatives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "EmbeddedJvm.h"
#include "LogCapture.h"
#include "VirtualEngine.h"
#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"

namespace tarnel::jni {
namespace {

using test::bitmapIntField;
using test::bitmapPixels;
using test::jvmEnv;
using test::newBitmap;

// Every test here runs on the one embedded virtual machine of the process, so the fixture isolates
// tests from each other: a local reference frame and an empty message store at the start, and the
// exception state and messages checked at the end.
class DisplayNativesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = jvmEnv();
    ASSERT_NE(env, nullptr);
    // The natives are called straight from C++, so no return to Java frees their local references;
    // the frame does so when TearDown pops it. Its capacity of 64 also bounds what a test may
    // leave undeleted.
    env->PushLocalFrame(64);
    // The message store is shared by the whole process; without this, a warning from an earlier
    // test would fail this one.
    test::clearJvmMessages();
  }
  void TearDown() override {
    EXPECT_FALSE(env->ExceptionCheck()) << "a native left a Java exception pending";
    // The expectation above doesn't stop the function, so a pending exception is cleared here
    // before it can reach the next test on the same thread.
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
    // Read last, so that warnings raised by the cleanup calls count too. The text comes from
    // -Xcheck:jni, which prints misuse of JNI instead of throwing.
    const std::string messages = test::jvmMessages();
    EXPECT_EQ(messages.find("WARNING"), std::string::npos) << messages;
  }

  jbyteArray byteArray(size_t n) { return env->NewByteArray(static_cast<jsize>(n)); }
  // The buffer is a view of the vector's memory, not a copy: the vector must outlive it and must
  // not reallocate while it is in use.
  jobject direct(std::vector<char>& bytes) {
    return env->NewDirectByteBuffer(bytes.data(), static_cast<jlong>(bytes.size()));
  }
  // ByteBuffer.allocate gives a buffer backed by a Java array, for which GetDirectBufferAddress
  // returns null. Yields nullptr if the allocation threw; the exception is then already cleared.
  jobject heapBuffer(int n) {
    jclass cls = env->FindClass("java/nio/ByteBuffer");
    jmethodID allocate = env->GetStaticMethodID(cls, "allocate", "(I)Ljava/nio/ByteBuffer;");
    jobject buffer = env->CallStaticObjectMethod(cls, allocate, n);
    return test::takeException(env) ? nullptr : buffer;
  }
  jlong handleOf(UVCCamera& c) { return static_cast<jlong>(reinterpret_cast<intptr_t>(&c)); }

  JNIEnv* env = nullptr;
};

TEST_F(DisplayNativesTest, NonDirectBufferIsRefusedBeforeLocking) {
  test::LogCapture cap;
  jobject bitmap = newBitmap(env, 2, 2);
  // Both sources have the exact size for 2x2 pixels, 8 bytes at 2 per pixel and 12 at 3, so the
  // kind of buffer is the only thing to refuse.
  EXPECT_EQ(nativeY16ToRgba_bf(env, nullptr, 0, heapBuffer(8), bitmap, 2, 2, 1000), 0);
  EXPECT_EQ(nativeRgbToRgba_bf(env, nullptr, 0, heapBuffer(12), bitmap, 2, 2), 0);
  EXPECT_EQ(cap.count(":nativeY16ToRgba_bf]:GetDirectBufferAddress failed"), 1);
  EXPECT_EQ(cap.count(":nativeRgbToRgba_bf]:GetDirectBufferAddress failed"), 1);
  EXPECT_EQ(bitmapIntField(env, bitmap, "mLockTotal"), 0);
}

TEST_F(DisplayNativesTest, NullArrayLogsTheBufferLine) {
  test::LogCapture cap;
  jobject bitmap = newBitmap(env, 2, 2);
  EXPECT_EQ(nativeY16ToRgba(env, nullptr, 0, nullptr, bitmap, 2, 2, 1000), 0);
  EXPECT_EQ(nativeRgbToRgba(env, nullptr, 0, nullptr, bitmap, 2, 2), 0);
  // The bracket directly after the name keeps a line of the _bf variant from matching.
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
  // 15 bytes, one less than a 2x2 bitmap needs at 4 bytes per pixel. Wrapping them must still
  // succeed, so that the shortage first shows when the pixels are locked.
  std::vector<char> tooSmall(2 * 2 * 4 - 1, 0x11);
  jobject bitmap = env->CallStaticObjectMethod(cls, wrap, 2, 2, argb, direct(tooSmall));
  ASSERT_FALSE(test::takeException(env));
  ASSERT_NE(bitmap, nullptr);

  test::LogCapture cap;
  // This source and the 8-byte array below fit 2x2 exactly, so the calls get past the source
  // checks and reach the lock.
  std::vector<char> rgb(12, 1);
  EXPECT_EQ(nativeRgbToRgba_bf(env, nullptr, 0, direct(rgb), bitmap, 2, 2), 0);
  EXPECT_EQ(nativeY16ToRgba(env, nullptr, 0, byteArray(8), bitmap, 2, 2, 1000), 0);
  EXPECT_EQ(cap.count(":nativeRgbToRgba_bf]:AndroidBitmap_lockPixels failed"), 1);
  EXPECT_EQ(cap.count(":nativeY16ToRgba]:AndroidBitmap_lockPixels failed"), 1);
  // The bitmap wraps this vector's own memory, so a stray write by either native would show here.
  EXPECT_EQ(tooSmall, std::vector<char>(tooSmall.size(), 0x11));
  EXPECT_EQ(bitmapIntField(env, bitmap, "mLockCount"), 0);
}

// The four natives, called alike: the source bytes go in as a byte array or
// a direct buffer over them.
struct Native {
  // Also searched for in the log lines, so it must be spelled exactly as the native logs it.
  const char* name;
  // Chooses 2-byte grey source pixels, and the natives that take a maxValue, over 3-byte RGB.
  bool y16;
  bool direct;
};
constexpr Native kNatives[] = {
    {"nativeY16ToRgba", true, false},
    {"nativeY16ToRgba_bf", true, true},
    {"nativeRgbToRgba", false, false},
    {"nativeRgbToRgba_bf", false, true},
};

// A connected camera (V4L2 mode on the virtual camera), so that whatever
// passes the checks is really converted.
class DisplayConversionNativesTest : public DisplayNativesTest {
 protected:
  void SetUp() override {
    DisplayNativesTest::SetUp();
    // The engine exists only once connected, and without one the natives return 0 with the bitmap
    // unchanged, which would make the conversion checks meaningless.
    ASSERT_EQ(rig.connect(), 0);
    ASSERT_NE(rig.engine, nullptr);
  }

  // Runs the native that n describes on the connected camera. A direct buffer aliases src, while
  // the array variant gets a copy; maxValue is dropped for RGB. The source reference stays until
  // TearDown: the longest table here makes 30 calls, within the frame's 64.
  jint call(const Native& n, std::vector<char>& src, jobject bitmap, int width, int height, int maxValue) {
    const jlong handle = handleOf(rig.camera);
    if (n.direct) {
      jobject buffer = direct(src);
      return n.y16 ? nativeY16ToRgba_bf(env, nullptr, handle, buffer, bitmap, width, height, maxValue)
                   : nativeRgbToRgba_bf(env, nullptr, handle, buffer, bitmap, width, height);
    }
    jbyteArray array = byteArray(src.size());
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(src.size()),
                            reinterpret_cast<const jbyte*>(src.data()));
    return n.y16 ? nativeY16ToRgba(env, nullptr, handle, array, bitmap, width, height, maxValue)
                 : nativeRgbToRgba(env, nullptr, handle, array, bitmap, width, height);
  }

  // Built anew for each test, but connected in SetUp, where a failure can be reported by an
  // assertion.
  test::VirtualEngine rig{test::VirtualEngine::connectLater};
};

// The tables and expected log texts below spell out 4x3 and its 16-byte rows, so they must change
// together with these two constants.
constexpr int kFrameWidth = 4;
constexpr int kFrameHeight = 3;

// The source of a 4x3 frame and the RGBA pixel each of its pixels becomes.
std::vector<char> frameSource(bool y16, std::vector<uint32_t>* rgba) {
  std::vector<char> src;
  rgba->clear();
  for (int i = 0; i < kFrameWidth * kFrameHeight; ++i) {
    if (y16) {
      // 90 * i mm at a maximum of 1000: grey 22.95 * i, never a tie.
      const uint16_t v = static_cast<uint16_t>(90 * i);
      // Low byte first: for i = 3, v is 270 (0x010E) and the bytes are 0x0E, 0x01.
      src.push_back(static_cast<char>(v & 0xFF));
      src.push_back(static_cast<char>(v >> 8));
      // For i = 3, 270 * 255 / 1000 = 68.85 gives 69; the last pixel, 990, gives 252. No value
      // goes above the maximum, so clamping isn't covered.
      const uint32_t g = static_cast<uint32_t>(std::lround(v * 255.0 / 1000));
      rgba->push_back(g | g << 8 | g << 16 | 0xFF000000u);
    } else {
      // The three channels have separate ranges, so swapped channels show up. Pixel 0 is 10, 100,
      // 200 and becomes 0xFFC8640A, red in the lowest byte.
      const uint32_t r = 10 + i, g = 100 + i, b = 200 + i;
      src.push_back(static_cast<char>(r));
      src.push_back(static_cast<char>(g));
      src.push_back(static_cast<char>(b));
      rgba->push_back(r | g << 8 | b << 16 | 0xFF000000u);
    }
  }
  return src;
}

// An RGBA_8888 bitmap that holds the frame takes it in its top-left corner,
// row r at r x stride bytes; every other byte keeps its value.
TEST_F(DisplayConversionNativesTest, BitmapHoldingTheFrameGetsEachRowAtItsStride) {
  struct Target {
    const char* name;
    int width, height, rowBytes;
  } const targets[] = {
      {"exact", 4, 3, 16},
      {"wider", 6, 3, 24},
      {"taller", 4, 5, 16},
      {"padded rows", 4, 3, 20},
      {"wider, taller and padded", 7, 4, 36},
  };
  for (const Target& t : targets) {
    for (const Native& n : kNatives) {
      SCOPED_TRACE(std::string(t.name) + " " + n.name);
      test::LogCapture cap;
      jobject bitmap = test::newPaddedBitmap(env, t.width, t.height, t.rowBytes);
      ASSERT_NE(bitmap, nullptr);
      // Counts the padding at the row ends too, so the comparison also catches writes there.
      const size_t bytes = static_cast<size_t>(t.rowBytes) * t.height;
      // Fetched from the Java object's buffer without locking, so the lock total below counts just
      // the native's own lock.
      unsigned char* pixels = bitmapPixels(env, bitmap);
      std::memset(pixels, 0x33, bytes);
      std::vector<unsigned char> expected(bytes, 0x33);
      std::vector<uint32_t> rgba;
      std::vector<char> src = frameSource(n.y16, &rgba);
      // Lays the frame over the untouched fill. With 36-byte rows, the pixel at row 2, column 1
      // goes to byte 2 * 36 + 4 = 76 and comes from rgba[9].
      for (int r = 0; r < kFrameHeight; ++r)
        for (int c = 0; c < kFrameWidth; ++c)
          std::memcpy(&expected[static_cast<size_t>(r) * t.rowBytes + c * 4], &rgba[r * kFrameWidth + c], 4);

      EXPECT_EQ(call(n, src, bitmap, kFrameWidth, kFrameHeight, 1000), 0);
      EXPECT_EQ(std::vector<unsigned char>(pixels, pixels + bytes), expected);
      EXPECT_EQ(bitmapIntField(env, bitmap, "mLockTotal"), 1);
      EXPECT_EQ(bitmapIntField(env, bitmap, "mLockCount"), 0);
      EXPECT_TRUE(cap.lines().empty());
      // Frees the reference at once, since all 20 rounds share one local frame.
      env->DeleteLocalRef(bitmap);
    }
  }
}

struct Mismatch {
  const char* name;
  int bitmapWidth, bitmapHeight, rowBytes;
  const char* config;
  int sourceShortBy;  // bytes missing from the frame's source
  int maxValue;
  // The RGB natives take no maxValue, so a case about it can't fail for them.
  bool y16Only;
  const char* logged;  // after "<method>: "; empty: the source line
};

// Each case fails exactly one check. Refused: one line naming the method,
// result 0, the bitmap neither locked nor written.
TEST_F(DisplayConversionNativesTest, WhatWouldOverflowOrIsNotRgba8888IsRefusedWithOneLine) {
  // The logged format follows the config: 1 for ARGB_8888, 4 for RGB_565, 9 for RGBA_F16. The
  // RGBA_F16 rows are 32 bytes, twice what the frame needs, so size can't be the reason for that
  // refusal.
  const Mismatch cases[] = {
      {"narrow bitmap", 3, 3, 12, "ARGB_8888", 0, 1000, false,
       "bitmap 3x3 format 1 stride 12 does not match 4x3"},
      {"narrow bitmap with rows long enough", 3, 3, 16, "ARGB_8888", 0, 1000, false,
       "bitmap 3x3 format 1 stride 16 does not match 4x3"},
      {"short bitmap", 4, 2, 16, "ARGB_8888", 0, 1000, false,
       "bitmap 4x2 format 1 stride 16 does not match 4x3"},
      {"rows shorter than the frame's", 4, 3, 12, "ARGB_8888", 0, 1000, false,
       "bitmap 4x3 format 1 stride 12 does not match 4x3"},
      {"RGB_565 bitmap", 4, 3, 8, "RGB_565", 0, 1000, false,
       "bitmap 4x3 format 4 stride 8 does not match 4x3"},
      {"RGBA_F16 bitmap, large enough", 4, 3, 32, "RGBA_F16", 0, 1000, false,
       "bitmap 4x3 format 9 stride 32 does not match 4x3"},
      {"short source", 4, 3, 16, "ARGB_8888", 2, 1000, false, ""},
      {"zero scale", 4, 3, 16, "ARGB_8888", 0, 0, true, "invalid maxValue 0"},
  };
  for (const Mismatch& m : cases) {
    for (const Native& n : kNatives) {
      if (m.y16Only && !n.y16) continue;
      SCOPED_TRACE(std::string(m.name) + " " + n.name);
      test::LogCapture cap;
      jobject bitmap = test::newPaddedBitmap(env, m.bitmapWidth, m.bitmapHeight, m.rowBytes, m.config);
      ASSERT_NE(bitmap, nullptr);
      unsigned char* pixels = bitmapPixels(env, bitmap);
      const size_t bitmapBytes = static_cast<size_t>(m.rowBytes) * m.bitmapHeight;
      std::memset(pixels, 0x33, bitmapBytes);
      std::vector<uint32_t> rgba;
      std::vector<char> src = frameSource(n.y16, &rgba);
      // Taken before the source is cut, because the log line states both sizes: 22 of 24 bytes for
      // Y16, 34 of 36 for RGB. As this differs by native, the table leaves the text empty.
      const size_t needed = src.size();
      src.resize(src.size() - m.sourceShortBy);

      EXPECT_EQ(call(n, src, bitmap, kFrameWidth, kFrameHeight, m.maxValue), 0);
      std::string line = m.logged;
      if (line.empty())
        line = "source holds " + std::to_string(src.size()) + " bytes, 4x3 needs " + std::to_string(needed);
      EXPECT_EQ(cap.count(":" + std::string(n.name) + "]:" + n.name + ": " + line), 1);
      // Together with the count above, this rules out a second line from another check.
      EXPECT_EQ(cap.lines().size(), 1u);
      // An assertion rather than an expectation, so that an overwritten bitmap reports its first
      // changed byte and not dozens.
      for (size_t i = 0; i < bitmapBytes; ++i) ASSERT_EQ(pixels[i], 0x33) << i;
      EXPECT_EQ(bitmapIntField(env, bitmap, "mLockTotal"), 0);
      env->DeleteLocalRef(bitmap);
    }
  }
}

// Handle 0 and a camera without an engine: locked and unlocked, nothing
// converted, result 0, no line logged.
TEST_F(DisplayNativesTest, WithoutEngineLocksButConvertsNothing) {
  // Never connected, so it has no engine, yet its handle is not 0: the two handles cover both ways
  // of lacking one.
  UVCCamera camera;
  for (jlong handle : {jlong{0}, handleOf(camera)}) {
    test::LogCapture cap;
    jobject bitmap = newBitmap(env, 4, 3);
    unsigned char* pixels = bitmapPixels(env, bitmap);
    std::memset(pixels, 0x44, 4 * 3 * 4);
    // 36 bytes, like the 24-byte array below, is exactly a 4x3 frame, so both calls pass the
    // checks and go on to lock.
    std::vector<char> rgb(4 * 3 * 3, 9);
    EXPECT_EQ(nativeY16ToRgba(env, nullptr, handle, byteArray(24), bitmap, 4, 3, 1000), 0);
    EXPECT_EQ(nativeRgbToRgba_bf(env, nullptr, handle, direct(rgb), bitmap, 4, 3), 0);
    for (int i = 0; i < 4 * 3 * 4; ++i) ASSERT_EQ(pixels[i], 0x44) << i;
    // One lock by each of the two natives; the count below shows that both were released again.
    EXPECT_EQ(bitmapIntField(env, bitmap, "mLockTotal"), 2);
    EXPECT_EQ(bitmapIntField(env, bitmap, "mLockCount"), 0);
    EXPECT_TRUE(cap.lines().empty());
    env->DeleteLocalRef(bitmap);
  }
}

}  // namespace
}  // namespace tarnel::jni
