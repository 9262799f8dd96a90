// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The four display conversion natives: source and bitmap checks, locking, and the conversion call.
#include "jni/DisplayNatives.h"

#include <android/bitmap.h>

#include <cinttypes>
#include <cstdint>

#include "camera/UVCCamera.h"
#include "display/DisplayConversion.h"
#include "jni/JniGuard.h"
#include "platform/Log.h"

namespace tarnel::jni {
namespace {

// Log lines carry the native method's name in their prefix.
#define DISPLAY_LOGE(method, ...) \
  ::tarnel::logPrefixed(ANDROID_LOG_ERROR, UVC_TAG, __FILE__, __LINE__, method, __VA_ARGS__)

UVCCamera* cameraOf(jlong ptr) { return reinterpret_cast<UVCCamera*>(static_cast<intptr_t>(ptr)); }

// What one conversion call needs: the pixel layout of the source, and how to
// run the conversion on a camera.
struct Conversion {
  const char* method;  // for the log lines (the native method's name)
  int srcBytesPerPixel;
  int maxValue;  // 16-bit conversions only; 0 for colour
};

// The checks made before anything is locked. The bitmap must be RGBA_8888 and
// hold the frame: at least width x height pixels, rows at least width x 4
// bytes apart (a larger bitmap, reused for a smaller frame, takes the frame in
// its top-left corner). The source must hold width x height pixels, and the
// 16-bit scale must be positive. Anything else would write past the bitmap,
// read past the source or write pixels of another format. On success *stride
// is the bitmap's row stride in bytes.
bool acceptable(JNIEnv* env, const Conversion& c, jobject bitmap, int64_t srcBytes, jint width, jint height,
                uint32_t* stride) {
  if (width <= 0 || height <= 0) {
    DISPLAY_LOGE(c.method, "%s: invalid size %dx%d", c.method, width, height);
    return false;
  }
  if (c.srcBytesPerPixel == kY16BytesPerPixel && c.maxValue < 1) {
    DISPLAY_LOGE(c.method, "%s: invalid maxValue %d", c.method, c.maxValue);
    return false;
  }
  const uint64_t needed = imageBytes(width, height, c.srcBytesPerPixel);
  if (srcBytes < 0 || static_cast<uint64_t>(srcBytes) < needed) {
    DISPLAY_LOGE(c.method, "%s: source holds %" PRId64 " bytes, %dx%d needs %" PRIu64, c.method, srcBytes,
                 width, height, needed);
    return false;
  }
  AndroidBitmapInfo info{};
  if (bitmap == nullptr || AndroidBitmap_getInfo(env, bitmap, &info) != ANDROID_BITMAP_RESULT_SUCCESS) {
    DISPLAY_LOGE(c.method, "%s: AndroidBitmap_getInfo failed", c.method);
    return false;
  }
  if (info.format != ANDROID_BITMAP_FORMAT_RGBA_8888 || info.width < static_cast<uint32_t>(width) ||
      info.height < static_cast<uint32_t>(height) ||
      static_cast<uint64_t>(info.stride) < imageBytes(width, 1, kRgbaBytesPerPixel)) {
    DISPLAY_LOGE(c.method, "%s: bitmap %ux%u format %d stride %u does not match %dx%d RGBA_8888", c.method,
                 info.width, info.height, info.format, info.stride, width, height);
    return false;
  }
  *stride = info.stride;
  return true;
}

int convertRows(const Conversion& c, UVCCamera& camera, char* src, char* dst, jint width, jint height) {
  return c.srcBytesPerPixel == kY16BytesPerPixel ? camera.Y16ToRgba(src, dst, width, height, c.maxValue)
                                                 : camera.RgbToRgba(src, dst, width, height);
}

// Rows without padding go in one conversion; otherwise each row goes on its
// own at the bitmap's stride (the conversions write rows of width x 4 bytes).
int convert(const Conversion& c, jlong ptr, char* src, char* dst, jint width, jint height, uint32_t stride) {
  UVCCamera* camera = cameraOf(ptr);
  if (camera == nullptr) return 0;
  if (stride == imageBytes(width, 1, kRgbaBytesPerPixel))
    return convertRows(c, *camera, src, dst, width, height);
  const uint64_t srcRow = imageBytes(width, 1, c.srcBytesPerPixel);
  int result = 0;
  for (jint r = 0; r < height && result == 0; ++r) {
    result = convertRows(c, *camera, src + r * srcRow, dst + static_cast<uint64_t>(r) * stride, width, 1);
  }
  return result;
}

// Byte-array source: elements, lock, convert, unlock, release.
jint fromArray(JNIEnv* env, const Conversion& c, jlong ptr, jbyteArray src, jobject bitmap, jint width,
               jint height) {
  if (src == nullptr) {
    DISPLAY_LOGE(c.method, "GetDirectBufferAddress failed");
    return 0;
  }
  uint32_t stride = 0;
  if (!acceptable(env, c, bitmap, env->GetArrayLength(src), width, height, &stride)) return 0;
  jbyte* elements = env->GetByteArrayElements(src, nullptr);
  void* pixels = nullptr;
  if (AndroidBitmap_lockPixels(env, bitmap, &pixels) != ANDROID_BITMAP_RESULT_SUCCESS || pixels == nullptr) {
    DISPLAY_LOGE(c.method, "AndroidBitmap_lockPixels failed");
    if (elements != nullptr) env->ReleaseByteArrayElements(src, elements, JNI_ABORT);
    return 0;
  }
  if (elements == nullptr) {
    DISPLAY_LOGE(c.method, "GetDirectBufferAddress failed");
    AndroidBitmap_unlockPixels(env, bitmap);
    return 0;
  }
  jint result = guarded(c.method, 0, [&] {
    return convert(c, ptr, reinterpret_cast<char*>(elements), static_cast<char*>(pixels), width, height,
                   stride);
  });
  AndroidBitmap_unlockPixels(env, bitmap);
  // The source is only read: nothing to copy back.
  env->ReleaseByteArrayElements(src, elements, JNI_ABORT);
  return result;
}

// Direct-buffer source: address, lock, convert, unlock.
jint fromBuffer(JNIEnv* env, const Conversion& c, jlong ptr, jobject src, jobject bitmap, jint width,
                jint height) {
  void* address = src != nullptr ? env->GetDirectBufferAddress(src) : nullptr;
  if (address == nullptr) {
    DISPLAY_LOGE(c.method, "GetDirectBufferAddress failed");
    return 0;
  }
  uint32_t stride = 0;
  if (!acceptable(env, c, bitmap, env->GetDirectBufferCapacity(src), width, height, &stride)) return 0;
  void* pixels = nullptr;
  if (AndroidBitmap_lockPixels(env, bitmap, &pixels) != ANDROID_BITMAP_RESULT_SUCCESS || pixels == nullptr) {
    DISPLAY_LOGE(c.method, "AndroidBitmap_lockPixels failed");
    return 0;
  }
  jint result = guarded(c.method, 0, [&] {
    return convert(c, ptr, static_cast<char*>(address), static_cast<char*>(pixels), width, height, stride);
  });
  AndroidBitmap_unlockPixels(env, bitmap);
  return result;
}

}  // namespace

jint nativeY16ToRgba(JNIEnv* env, jobject, jlong ptr, jbyteArray src, jobject bitmap, jint width, jint height,
                     jint maxValue) {
  const Conversion c{__func__, kY16BytesPerPixel, maxValue};
  return guarded(c.method, 0, [&] { return fromArray(env, c, ptr, src, bitmap, width, height); });
}

jint nativeY16ToRgba_bf(JNIEnv* env, jobject, jlong ptr, jobject src, jobject bitmap, jint width, jint height,
                        jint maxValue) {
  const Conversion c{__func__, kY16BytesPerPixel, maxValue};
  return guarded(c.method, 0, [&] { return fromBuffer(env, c, ptr, src, bitmap, width, height); });
}

jint nativeRgbToRgba(JNIEnv* env, jobject, jlong ptr, jbyteArray src, jobject bitmap, jint width,
                     jint height) {
  const Conversion c{__func__, kRgbBytesPerPixel, 0};
  return guarded(c.method, 0, [&] { return fromArray(env, c, ptr, src, bitmap, width, height); });
}

jint nativeRgbToRgba_bf(JNIEnv* env, jobject, jlong ptr, jobject src, jobject bitmap, jint width,
                        jint height) {
  const Conversion c{__func__, kRgbBytesPerPixel, 0};
  return guarded(c.method, 0, [&] { return fromBuffer(env, c, ptr, src, bitmap, width, height); });
}

}  // namespace tarnel::jni
