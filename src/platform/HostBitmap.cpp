// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Host implementation of the Android bitmap interface over our android.graphics.Bitmap stand-in.
#ifndef __ANDROID__

#include <android/bitmap.h>

#include <cstdint>

namespace {

// Fields of the stand-in class, looked up on every call (the class may be
// loaded by several class loaders in one virtual machine).
struct BitmapFields {
  jfieldID width = nullptr;
  jfieldID height = nullptr;
  jfieldID rowBytes = nullptr;
  jfieldID config = nullptr;
  jfieldID buffer = nullptr;
  jfieldID lockCount = nullptr;
  jfieldID lockTotal = nullptr;
};

bool clearPending(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// Looks a field up; a missing one is not an error (the pending NoSuchFieldError is cleared).
jfieldID optionalField(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  jfieldID id = env->GetFieldID(cls, name, sig);
  clearPending(env);
  return id;
}

// mWidth, mHeight and mBuffer are required; mRowBytes (default: rows without
// padding), mConfig (default RGBA_8888) and the two lock counters are
// optional, so an application's own minimal Bitmap works.
bool lookUp(JNIEnv* env, jobject bitmap, BitmapFields* f) {
  jclass cls = env->GetObjectClass(bitmap);
  if (cls == nullptr) {
    clearPending(env);
    return false;
  }
  f->width = optionalField(env, cls, "mWidth", "I");
  f->height = optionalField(env, cls, "mHeight", "I");
  f->rowBytes = optionalField(env, cls, "mRowBytes", "I");
  f->buffer = optionalField(env, cls, "mBuffer", "Ljava/nio/ByteBuffer;");
  f->config = optionalField(env, cls, "mConfig", "Landroid/graphics/Bitmap$Config;");
  f->lockCount = optionalField(env, cls, "mLockCount", "I");
  f->lockTotal = optionalField(env, cls, "mLockTotal", "I");
  env->DeleteLocalRef(cls);
  return f->width != nullptr && f->height != nullptr && f->buffer != nullptr;
}

int32_t formatOf(JNIEnv* env, jobject bitmap, const BitmapFields& f) {
  if (f.config == nullptr) return ANDROID_BITMAP_FORMAT_RGBA_8888;
  jobject config = env->GetObjectField(bitmap, f.config);
  if (config == nullptr) return ANDROID_BITMAP_FORMAT_NONE;
  int32_t format = ANDROID_BITMAP_FORMAT_NONE;
  jclass cls = env->GetObjectClass(config);
  jfieldID ndk = cls ? optionalField(env, cls, "ndkFormat", "I") : nullptr;
  if (ndk != nullptr) format = env->GetIntField(config, ndk);
  if (cls) env->DeleteLocalRef(cls);
  env->DeleteLocalRef(config);
  return format;
}

void addToField(JNIEnv* env, jobject bitmap, jfieldID field, jint delta) {
  if (field != nullptr) env->SetIntField(bitmap, field, env->GetIntField(bitmap, field) + delta);
}

uint32_t bytesPerPixel(int32_t format) {
  switch (format) {
    case ANDROID_BITMAP_FORMAT_RGBA_8888:
    case ANDROID_BITMAP_FORMAT_RGBA_1010102:
      return 4;
    case ANDROID_BITMAP_FORMAT_RGB_565:
    case ANDROID_BITMAP_FORMAT_RGBA_4444:
      return 2;
    case ANDROID_BITMAP_FORMAT_A_8:
      return 1;
    case ANDROID_BITMAP_FORMAT_RGBA_F16:
      return 8;
    default:
      return 0;
  }
}

int readInfo(JNIEnv* env, jobject bitmap, const BitmapFields& f, AndroidBitmapInfo* info) {
  jint width = env->GetIntField(bitmap, f.width);
  jint height = env->GetIntField(bitmap, f.height);
  if (width < 0 || height < 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  int32_t format = formatOf(env, bitmap, f);
  info->width = static_cast<uint32_t>(width);
  info->height = static_cast<uint32_t>(height);
  const jint rowBytes = f.rowBytes != nullptr ? env->GetIntField(bitmap, f.rowBytes) : 0;
  if (rowBytes < 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  info->stride = rowBytes > 0 ? static_cast<uint32_t>(rowBytes) : info->width * bytesPerPixel(format);
  info->format = format;
  info->flags = ANDROID_BITMAP_FLAGS_ALPHA_PREMUL;
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

}  // namespace

extern "C" int AndroidBitmap_getInfo(JNIEnv* env, jobject jbitmap, AndroidBitmapInfo* info) {
  if (env == nullptr || jbitmap == nullptr || info == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  BitmapFields f;
  if (!lookUp(env, jbitmap, &f)) return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
  return readInfo(env, jbitmap, f, info);
}

// Hands out the direct buffer's address when the buffer holds the whole
// bitmap (stride x height bytes); counts the lock in mLockCount and mLockTotal
// when the class has them.
extern "C" int AndroidBitmap_lockPixels(JNIEnv* env, jobject jbitmap, void** addrPtr) {
  if (env == nullptr || jbitmap == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  BitmapFields f;
  if (!lookUp(env, jbitmap, &f)) return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
  AndroidBitmapInfo info;
  int rc = readInfo(env, jbitmap, f, &info);
  if (rc != ANDROID_BITMAP_RESULT_SUCCESS) return rc;
  jobject buffer = env->GetObjectField(jbitmap, f.buffer);
  if (buffer == nullptr) return ANDROID_BITMAP_RESULT_ALLOCATION_FAILED;
  void* address = env->GetDirectBufferAddress(buffer);
  jlong capacity = env->GetDirectBufferCapacity(buffer);
  env->DeleteLocalRef(buffer);
  uint64_t needed = static_cast<uint64_t>(info.stride) * info.height;
  if (address == nullptr || capacity < 0 || static_cast<uint64_t>(capacity) < needed) {
    return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  }
  addToField(env, jbitmap, f.lockCount, 1);
  addToField(env, jbitmap, f.lockTotal, 1);
  if (addrPtr != nullptr) *addrPtr = address;
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

extern "C" int AndroidBitmap_unlockPixels(JNIEnv* env, jobject jbitmap) {
  if (env == nullptr || jbitmap == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  BitmapFields f;
  if (!lookUp(env, jbitmap, &f)) return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
  if (f.lockCount != nullptr) {
    if (env->GetIntField(jbitmap, f.lockCount) <= 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    addToField(env, jbitmap, f.lockCount, -1);
  }
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

#endif  // __ANDROID__
