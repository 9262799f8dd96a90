// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Delivery of finished frames: the application's IFrameCallback and the native listeners.
#include "preview/DeliveryStage.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <mutex>

#include "jni/JniVm.h"
#include "platform/Log.h"
#include "preview/CompositeFrameListener.h"
#include "preview/DeliveryLayout.h"
#include "preview/FrameListener.h"
#include "preview/UVCPreview.h"

// The delivery path's lines carry the name of its entry point as the engine
// names it, also when a helper logs them.
#define DELIVLOG(...) \
  ::tarnel::logPrefixed(ANDROID_LOG_ERROR, UVC_TAG, __FILE__, __LINE__, "do_frame_callback", __VA_ARGS__)

namespace tarnel {

namespace {

constexpr char kFrameClass[] = "com/dravik/sdk/DvFrame";
constexpr char kOnFrameSignature[] =
    "(Lcom/dravik/sdk/DvFrame;Lcom/dravik/sdk/DvFrame;Lcom/dravik/sdk/DvFrame;)V";

// The process-wide global reference to the DvFrame class, which every engine
// of the process shares: one engine's registration may replace it while
// another engine delivers. Guarded by gFrameClassMutex.
jclass jclassGlobal = nullptr;
std::mutex gFrameClassMutex;

// A new local reference to the DvFrame class, or null before any registration
// found it. The frame callback thread works on its own reference, so a
// replacement made meanwhile cannot pull the class from under it.
jclass frameClassRef(JNIEnv* env) {
  std::lock_guard<std::mutex> lock(gFrameClassMutex);
  return jclassGlobal != nullptr ? static_cast<jclass>(env->NewLocalRef(jclassGlobal)) : nullptr;
}

// Stores `local` as the process's DvFrame class; a reference to the same
// class is kept as it is.
void storeFrameClass(JNIEnv* env, jclass local) {
  std::lock_guard<std::mutex> lock(gFrameClassMutex);
  if (jclassGlobal != nullptr && env->IsSameObject(jclassGlobal, local)) return;
  if (jclassGlobal != nullptr) env->DeleteGlobalRef(jclassGlobal);
  jclassGlobal = static_cast<jclass>(env->NewGlobalRef(local));
}

void swapPixel(uint8_t* a, uint8_t* b, size_t bpp) { std::swap_ranges(a, a + bpp, b); }

// Mirrors a width x height image of bpp-byte pixels (rows without gaps) in
// place: 1 left-right, 2 top-bottom, 3 both (a half turn); anything else
// leaves it as it is.
void mirrorImage(uint8_t* p, uint64_t width, uint64_t height, size_t bpp, int mirror) {
  const uint64_t row = width * bpp;
  switch (mirror) {
    case 1:
      for (uint64_t y = 0; y < height; ++y) {
        uint8_t* r = p + y * row;
        for (uint64_t x = 0; x < width / 2; ++x) swapPixel(r + x * bpp, r + (width - 1 - x) * bpp, bpp);
      }
      break;
    case 2:
      for (uint64_t y = 0; y < height / 2; ++y) {
        uint8_t* top = p + y * row;
        std::swap_ranges(top, top + row, p + (height - 1 - y) * row);
      }
      break;
    case 3: {
      const uint64_t n = width * height;
      for (uint64_t k = 0; k < n / 2; ++k) swapPixel(p + k * bpp, p + (n - 1 - k) * bpp, bpp);
      break;
    }
    default:
      break;
  }
}

// Drops a local reference; null is skipped.
void dropLocal(JNIEnv* env, jobject ref) {
  if (ref != nullptr) env->DeleteLocalRef(ref);
}

}  // namespace

// The destroying thread is an application thread (release, nativeDestroy);
// when it is not attached the reference stays until the virtual machine ends.
DeliveryStage::CallbackReference::~CallbackReference() {
  if (ref == nullptr) return;
  JavaVM* vm = getVM();
  JNIEnv* env = nullptr;
  if (vm != nullptr && vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK &&
      env != nullptr) {
    env->DeleteGlobalRef(ref);
  }
  ref = nullptr;
}

// `callback` is a global reference made by the native interface for this
// call: the stage takes it over whatever happens, registering it, or
// deleting it when it is refused or when the same object is registered
// already.
int DeliveryStage::setFrameCallback(JNIEnv* env, jobject callback) {
  if (env == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mFrameCallbackMutex);
  if (env->IsSameObject(mFrameCallbackObj.ref, callback)) {
    // Same object (or both null): the registered reference stays.
    if (callback != nullptr && callback != mFrameCallbackObj.ref) env->DeleteGlobalRef(callback);
    return 0;
  }
  jclass local = env->FindClass(kFrameClass);
  if (local != nullptr) {
    storeFrameClass(env, local);
    env->DeleteLocalRef(local);
  } else {
    env->ExceptionClear();
    LOGE("callback FindClass error");
  }
  mOnFrame = nullptr;
  if (mFrameCallbackObj.ref != nullptr) env->DeleteGlobalRef(mFrameCallbackObj.ref);
  mFrameCallbackObj.ref = callback;
  if (callback == nullptr) return 0;
  jclass cls = env->GetObjectClass(callback);
  if (cls == nullptr) {
    LOGW("failed to get object class");
  } else {
    mOnFrame = env->GetMethodID(cls, "onFrame", kOnFrameSignature);
    env->DeleteLocalRef(cls);
  }
  env->ExceptionClear();
  if (mOnFrame == nullptr) {
    LOGE("Can't find IFrameCallback#onFrame");
    env->DeleteGlobalRef(callback);
    mFrameCallbackObj.ref = nullptr;
  }
  return 0;
}

jobject DeliveryStage::callbackReference() {
  std::lock_guard<std::mutex> lock(mFrameCallbackMutex);
  return mFrameCallbackObj.ref;
}

jmethodID DeliveryStage::onFrameMethod() {
  std::lock_guard<std::mutex> lock(mFrameCallbackMutex);
  return mOnFrame;
}

jclass DeliveryStage::frameClass() {
  std::lock_guard<std::mutex> lock(gFrameClassMutex);
  return jclassGlobal;
}

// Layout of a frame for delivery (DeliveryLayout.h): depth (if depthStatus is
// 1), IR (if irStatus is 1), colour (if the stream carries colour), one after
// the other; depth and IR 16-bit, colour 3 bytes (R, G, B) a pixel; width and
// height describe the colour picture. The native listener (FrameListener.h)
// and the Java callback see the same parts.
void DeliveryStage::deliver(JNIEnv* env, uvc_frame* frame) {
  if (frame == nullptr) return;
  const bool colourPresent = mEngine.stream().rgbPresent.load();
  const bool depthToRgb = mEngine.flags().mapDepthToRgb.load();
  const bool rgbToDepthIr = mEngine.flags().mapRgbToDepth.load() && mEngine.flags().mapRgbToIr.load();
  if (colourPresent && !sizesMatch(*frame, depthToRgb, rgbToDepthIr)) return;

  jmethodID onFrame = nullptr;
  jobject callback = env != nullptr ? localCallback(env, &onFrame) : nullptr;
  const bool toListener = hasFrameListener();
  if (callback == nullptr && !toListener) return;

  const DeliveryLayout layout =
      DeliveryLayout::of(*frame, colourPresent, depthToRgb, rgbToDepthIr,
                         mEngine.stream().depthOutWidth.load(), mEngine.stream().depthOutHeight.load());
  // The buffers handed out must lie inside the frame: a frame whose parts do
  // not fit its payload is not delivered.
  if ((frame->data == nullptr && layout.needed > 0) || layout.needed > frame->data_bytes) {
    DELIVLOG("frame for delivery holds %" PRIu64 " bytes, its parts need %" PRIu64 ", dropped",
             static_cast<uint64_t>(frame->data_bytes), layout.needed);
    if (callback != nullptr) env->DeleteLocalRef(callback);
    return;
  }

  auto* base = static_cast<uint8_t*>(frame->data);
  const int mirror = mEngine.flags().imageMirror.load();
  if (layout.withDepth)
    mirrorImage(base + layout.depthOffset, layout.depthWidth, layout.depthHeight, 2, mirror);
  if (layout.withIr) mirrorImage(base + layout.irOffset, layout.depthWidth, layout.depthHeight, 2, mirror);
  if (layout.withColour)
    mirrorImage(base + layout.colourOffset, layout.colourWidth, layout.colourHeight, 3, mirror);

  if (toListener) notifyFrameListener(*frame, layout);
  if (callback == nullptr) return;
  callJava(env, callback, onFrame, *frame, layout);
  env->DeleteLocalRef(callback);
}

// The colour height against the output size the engine's set-up expects.
// DepthToRGB alone: the colour part is registered onto depth and has the
// depth/IR output size. With all three mapping flags the mapping stage keeps
// width/height at the colour picture's size (depth and IR are registered onto
// it; only the colour part has the depth/IR size), so the frame is checked
// against the colour output height as without DepthToRGB.
bool DeliveryStage::sizesMatch(const uvc_frame& frame, bool depthToRgb, bool rgbToDepthIr) const {
  const int expected = (depthToRgb && !rgbToDepthIr) ? mEngine.stream().depthOutHeight.load()
                                                     : mEngine.stream().rgbOutHeight.load();
  if (static_cast<int>(frame.height) != expected) {
    DELIVLOG("rgb resolution has changed,drop unmatched data, %d, %d", static_cast<int>(frame.height),
             expected);
    return false;
  }
  return true;
}

// A local reference of this thread to the registered callback, and its
// method id; null when none is registered. An unregistration meanwhile
// deletes only the global reference.
jobject DeliveryStage::localCallback(JNIEnv* env, jmethodID* onFrame) {
  std::lock_guard<std::mutex> lock(mFrameCallbackMutex);
  if (mFrameCallbackObj.ref == nullptr || mOnFrame == nullptr) return nullptr;
  *onFrame = mOnFrame;
  return env->NewLocalRef(mFrameCallbackObj.ref);
}

// Up to three DvFrame objects over the parts of `layout`, and the call of
// onFrame with them. Whatever onFrame threw is discarded: delivery goes on
// with the next frame.
void DeliveryStage::callJava(JNIEnv* env, jobject callback, jmethodID onFrame, const uvc_frame& frame,
                             const DeliveryLayout& layout) {
  jclass frameClass = frameClassRef(env);
  if (frameClass == nullptr) {
    DELIVLOG("DvFrame class not found, frame %u not delivered", frame.sequence);
    return;
  }
  auto* base = static_cast<uint8_t*>(frame.data);
  const int frameIndex = static_cast<int>(frame.sequence);
  const uint64_t timeStamp = frame.timeStamp;

  // One DvFrame over len bytes at offset; a failed allocation leaves the
  // object null (its exception cleared) and the frame is still delivered.
  auto build = [&](int kind, uint64_t offset, uint64_t width, uint64_t height, uint64_t len, jobject* object,
                   jobject* buffer) {
    *object = env->AllocObject(frameClass);
    if (*object == nullptr) {
      env->ExceptionClear();
      return;
    }
    *buffer = env->NewDirectByteBuffer(base + offset, static_cast<jlong>(len));
    if (*buffer == nullptr) env->ExceptionClear();
    fillObject(env, *object, kind, *buffer, static_cast<int>(width), static_cast<int>(height), frameIndex,
               timeStamp);
  };

  jobject objects[3] = {nullptr, nullptr, nullptr};  // depth, IR, colour
  jobject buffers[3] = {nullptr, nullptr, nullptr};
  if (layout.withDepth) {
    build(0, layout.depthOffset, layout.depthWidth, layout.depthHeight, layout.depthBytes, &objects[0],
          &buffers[0]);
  }
  if (layout.withIr) {
    build(1, layout.irOffset, layout.depthWidth, layout.depthHeight, layout.depthBytes, &objects[1],
          &buffers[1]);
  }
  if (layout.withColour) {
    build(2, layout.colourOffset, layout.colourWidth, layout.colourHeight, layout.colourBytes, &objects[2],
          &buffers[2]);
  }

  env->CallVoidMethod(callback, onFrame, objects[0], objects[1], objects[2]);
  if (env->ExceptionCheck()) env->ExceptionClear();
  for (int i = 0; i < 3; ++i) {
    dropLocal(env, objects[i]);
    dropLocal(env, buffers[i]);
  }
  env->DeleteLocalRef(frameClass);
}

// Field ids are looked up on the DvFrame class at every call; a field the
// application's class lacks is skipped.
void DeliveryStage::fillObject(JNIEnv* env, jobject frameObject, int kind, jobject byteBuffer, int width,
                               int height, int frameIndex, uint64_t timeStamp) {
  struct KindValues {
    jint frameType, pixelFormat, fps, bytesPerPixel;
  };
  static constexpr KindValues kKinds[3] = {{0, 0, 15, 2}, {1, 1, 15, 2}, {3, 3, 30, 3}};
  if (env == nullptr || frameObject == nullptr || kind < 0 || kind > 2) return;
  jclass cls = frameClassRef(env);
  if (cls == nullptr) return;
  const KindValues& v = kKinds[kind];

  auto fieldOf = [&](const char* name, const char* signature) -> jfieldID {
    jfieldID id = env->GetFieldID(cls, name, signature);
    if (id == nullptr) env->ExceptionClear();
    return id;
  };
  auto setInt = [&](const char* name, jint value) {
    if (jfieldID id = fieldOf(name, "I")) env->SetIntField(frameObject, id, value);
  };
  setInt("frameType", v.frameType);
  setInt("pixelFormat", v.pixelFormat);
  setInt("fps", v.fps);
  setInt("width", width);
  setInt("height", height);
  setInt("bytesPerPixel", v.bytesPerPixel);
  setInt("frameIndex", frameIndex);
  if (jfieldID id = fieldOf("timeStamp", "J"))
    env->SetLongField(frameObject, id, static_cast<jlong>(timeStamp));
  if (jfieldID id = fieldOf("frameData", "Ljava/nio/ByteBuffer;"))
    env->SetObjectField(frameObject, id, byteBuffer);
  env->DeleteLocalRef(cls);
}

// Waits for a call in progress on the frame callback thread, so the previous
// listener is no longer called once this returns.
void DeliveryStage::setFrameListener(FrameListener* listener) { mFrameListener.set(listener); }

FrameListener* DeliveryStage::frameListener() { return mFrameListener.get(); }

bool DeliveryStage::hasFrameListener() { return mFrameListener.get() != nullptr; }

// Frame callback thread: `frame` holds the parts of `layout` (checked by the
// caller), already mirrored.
void DeliveryStage::notifyFrameListener(const uvc_frame& frame, const DeliveryLayout& layout) {
  const auto* base = static_cast<const uint8_t*>(frame.data);
  auto image = [&](uint64_t offset, uint64_t width, uint64_t height, int bpp, uint64_t bytes) {
    DeliveredImage im;
    im.width = static_cast<int>(width);
    im.height = static_cast<int>(height);
    im.bytesPerPixel = bpp;
    im.data = base + offset;
    im.bytes = static_cast<size_t>(bytes);
    return im;
  };
  DeliveredImage depth, ir, colour;
  if (layout.withDepth)
    depth = image(layout.depthOffset, layout.depthWidth, layout.depthHeight, 2, layout.depthBytes);
  if (layout.withIr) ir = image(layout.irOffset, layout.depthWidth, layout.depthHeight, 2, layout.depthBytes);
  if (layout.withColour) {
    colour = image(layout.colourOffset, layout.colourWidth, layout.colourHeight, 3, layout.colourBytes);
  }
  mFrameListener.call([&](FrameListener& listener) {
    listener.onFrame(layout.withDepth ? &depth : nullptr, layout.withIr ? &ir : nullptr,
                     layout.withColour ? &colour : nullptr, static_cast<int>(frame.sequence),
                     static_cast<uint64_t>(frame.timeStamp));
  });
}

// As setFrameListener, waits for a call in progress.
void DeliveryStage::setCompositeFrameListener(CompositeFrameListener* listener) {
  mCompositeListener.set(listener);
}

void DeliveryStage::notifyCompositeFrame(const uint8_t* data, size_t bytes) {
  mCompositeListener.call([&](CompositeFrameListener& listener) { listener.onCompositeFrame(data, bytes); });
}

}  // namespace tarnel
