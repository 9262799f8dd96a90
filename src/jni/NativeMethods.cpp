// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The 56 native methods of com/dravik/sdk/DvNativeApi: handle checks, argument conversion, forwarding.
#include "jni/NativeMethods.h"

#include <cstdint>
#include <cstring>

#include "camera/UVCCamera.h"
#include "jni/DisplayNatives.h"
#include "jni/JniFields.h"
#include "jni/JniGuard.h"
#include "jni/JniStrings.h"
#include "platform/Log.h"
#include "protocol/CameraParameters.h"
#include "upgrade/FirmwareUpgradeJni.h"

namespace tarnel::jni {
namespace {

// The handle is the UVCCamera's address; 0 is no camera. A handle that is not
// 0 is trusted to come from nativeCreate and not to have been destroyed.
UVCCamera* cameraOf(jlong ptr) { return reinterpret_cast<UVCCamera*>(static_cast<intptr_t>(ptr)); }

// JNI_FALSE is 0, so a jboolean holding another non-zero byte, such as 2, still counts as true.
bool toBool(jboolean b) { return b != JNI_FALSE; }

// Runs op on the camera of ptr, or returns noCamera for handle 0. Exceptions
// end at this choke point with the noCamera result.
template <typename R, typename Op>
R withCamera(const char* method, jlong ptr, R noCamera, Op&& op) {
  // method is passed in because __func__ inside a lambda would name the lambda's call operator.
  // Each native therefore evaluates __func__ in its own argument list, outside the lambda. The
  // handle is also decoded inside the guarded body, so the whole call ends in one result of type
  // R.
  return guarded(method, noCamera, [&]() -> R {
    UVCCamera* camera = cameraOf(ptr);
    // op runs only with a real camera, which is why the lambdas can take a reference without a
    // null test. The cast brings op's result to R, the same type as noCamera. Java cannot tell a
    // missing camera from an op that itself returned that value.
    return camera != nullptr ? static_cast<R>(op(*camera)) : noCamera;
  });
}

// ---- Handle ----

jlong nativeCreate(JNIEnv* env, jobject thiz) {
  // A construction that throws gives handle 0, which the other methods already treat as no camera,
  // so Java needs no separate error path.
  return guarded(__func__, jlong{0}, [&] {
    // No smart pointer holds the camera: the Java side owns it through the handle, and in this
    // unit only nativeDestroy deletes it.
    auto* camera = new UVCCamera();
    // The cast goes through intptr_t so that it also works where pointers have 32 bits. There the
    // address 0xB4000010 becomes a negative jlong, 0xFFFFFFFFB4000010, and cameraOf cuts it back
    // to the same 0xB4000010. Java code must therefore compare a handle with 0 and not test for a
    // positive value.
    const jlong handle = static_cast<jlong>(reinterpret_cast<intptr_t>(camera));
    setField_long(env, thiz, "mNativePtr", handle);
    return handle;
  });
}

void nativeDestroy(JNIEnv* env, jobject thiz, jlong ptr) {
  // The camera to delete comes from the ptr argument and not from the field, so clearing the field
  // first does not lose it. Handle 0 ends in deleting a null pointer, which does nothing.
  guardedVoid(__func__, [&] {
    // Cleared before the delete, so that the Java object no longer offers the address while the
    // destructor runs. With the two steps swapped, a call that reads mNativePtr during the
    // teardown could still pick up a camera that is being destroyed.
    setField_long(env, thiz, "mNativePtr", 0);
    delete cameraOf(ptr);  // releases the device first
  });
}

// ---- Connection and firmware upgrade ----

jint nativeConnect(JNIEnv* env, jobject, jlong ptr, jint vendorId, jint productId, jint fd, jint busNum,
                   jint devAddr, jstring usbFs) {
  return withCamera(__func__, ptr, jint{-1}, [&](UVCCamera& camera) {
    // A descriptor of 0 or less is refused before the path is converted or the camera is touched,
    // so an existing connection is not disturbed by such a call. Java sees the same -1 as for
    // handle 0.
    if (fd < 1) return -1;
    // path must stay in scope across connect, which receives a bare character pointer taken from
    // it.
    JavaStringChars path(env, usbFs);
    return camera.connect(vendorId, productId, fd, busNum, devAddr, path.c_str());
  });
}

// The two upgrade steps run synchronously on this thread and call the
// application back on it (upgrade/FirmwareUpgradeJni.h: descriptor check,
// strings, the "FwUpgrade: called ..." line).
jint nativeConnectLoader(JNIEnv* env, jobject, jlong ptr, jint vendorId, jint productId, jint fd, jint busNum,
                         jint devAddr, jstring usbFs, jstring loaderPath) {
  return withCamera(__func__, ptr, jint{-1}, [&](UVCCamera& camera) {
    // The address passed on is never null, because withCamera has already turned handle 0 into -1.
    // Both strings go on as Java references and are not converted here, unlike in nativeConnect.
    return upgrade::nativeConnectLoaderFor(env, &camera, vendorId, productId, fd, busNum, devAddr, usbFs,
                                           loaderPath);
  });
}

jint nativeConnectWriteAndReset(JNIEnv* env, jobject, jlong ptr, jint vendorId, jint productId, jint fd,
                                jint busNum, jint devAddr, jstring usbFs, jstring imagePath) {
  return withCamera(__func__, ptr, jint{-1}, [&](UVCCamera& camera) {
    return upgrade::nativeConnectWriteAndResetFor(env, &camera, vendorId, productId, fd, busNum, devAddr,
                                                  usbFs, imagePath);
  });
}

jint nativeRelease(JNIEnv*, jobject, jlong ptr) {
  // This call neither deletes the UVCCamera nor clears mNativePtr. The handle stays in use
  // afterwards, and nativeDestroy is still needed to free the object.
  return withCamera(__func__, ptr, jint{-1}, [](UVCCamera& c) { return c.release(); });
}

// ---- Streaming ----

jint nativeSetPreviewSize(JNIEnv*, jobject, jlong ptr, jint width, jint height, jint minFps, jint maxFps,
                          jint mode, jfloat bandwidth) {
  // Size, frame rates, mode and bandwidth reach the camera unchanged; no range is checked at this
  // level, and the camera's own result is what Java gets.
  return withCamera(__func__, ptr, jint{-1}, [&](UVCCamera& c) {
    return c.setPreviewSize(width, height, minFps, maxFps, mode, bandwidth);
  });
}

jint nativeStartPreview(JNIEnv*, jobject, jlong ptr) {
  return withCamera(__func__, ptr, jint{-1}, [](UVCCamera& c) { return c.startPreview(); });
}

jint nativeStopPreview(JNIEnv*, jobject, jlong ptr) {
  return withCamera(__func__, ptr, jint{-1}, [](UVCCamera& c) { return c.stopPreview(); });
}

// The engine takes over the global reference when it accepts the call (result
// 0). Without an engine the camera refuses it and the reference is dropped here.
jint nativeSetFrameCallback(JNIEnv* env, jobject, jlong ptr, jobject callback, jint pixelFormat) {
  return withCamera(__func__, ptr, jint{-1}, [&](UVCCamera& c) {
    // The callback argument is a local reference that ends with this native call, so a global one
    // is needed for later frames. A null callback stays null and is still forwarded, so the camera
    // sees that request too.
    jobject ref = callback != nullptr ? env->NewGlobalRef(callback) : nullptr;
    const int rc = c.setFrameCallback(env, ref, pixelFormat);
    // Exactly one side may delete the reference. On result 0 it belongs to the engine, and
    // deleting it here would leave the engine with a dead reference; on another result nobody else
    // holds it, and it would leak without this line.
    if (rc != 0 && ref != nullptr) env->DeleteGlobalRef(ref);
    return rc;
  });
}

// Process-wide registration shared by all cameras; the upgrade flow takes
// over the new global reference.
jint nativeSetUpdateStatusCallback(JNIEnv* env, jobject, jlong ptr, jobject callback) {
  // Although the registration is shared by all cameras, a camera must exist to make it: with
  // handle 0 nothing is registered and the result is -1.
  return withCamera(__func__, ptr, jint{-1}, [&](UVCCamera& camera) {
    return upgrade::nativeSetUpdateStatusCallbackFor(env, &camera, callback);
  });
}

// ---- Device settings ----

jint nativeSetWorkMode(JNIEnv*, jobject, jlong ptr, jint v) {
  // From here on a missing camera gives 0, where the connection and streaming calls give -1. A
  // result of 0 from a setting is therefore no proof that a device received the value.
  return withCamera(__func__, ptr, jint{0}, [&](UVCCamera& c) { return c.setWorkMode(v); });
}
jint nativeSetDataType(JNIEnv*, jobject, jlong ptr, jint v) {
  return withCamera(__func__, ptr, jint{0}, [&](UVCCamera& c) { return c.setDataType(v); });
}
jint nativeSetPulseCount(JNIEnv*, jobject, jlong ptr, jint v) {
  return withCamera(__func__, ptr, jint{0}, [&](UVCCamera& c) { return c.setPulseCount(v); });
}
jint nativeSetDepthRange(JNIEnv*, jobject, jlong ptr, jint v) {
  return withCamera(__func__, ptr, jint{0}, [&](UVCCamera& c) { return c.setDepthRange(v); });
}
jint nativeSetRgbResolution(JNIEnv*, jobject, jlong ptr, jint v) {
  return withCamera(__func__, ptr, jint{0}, [&](UVCCamera& c) { return c.setRgbResolution(v); });
}
void nativeResetToBootmode(JNIEnv*, jobject, jlong ptr) {
  // withCamera needs a value to return, so this void method uses a dummy int 0 and drops it. Java
  // gets no sign of whether a camera was there.
  withCamera(__func__, ptr, 0, [&](UVCCamera& c) {
    c.resetToBootmode();
    return 0;
  });
}
jint nativeSetBGThreshold(JNIEnv*, jobject, jlong ptr, jint v) {
  return withCamera(__func__, ptr, jint{0}, [&](UVCCamera& c) { return c.setBGThreshold(v); });
}
jint nativeSetGmmGain(JNIEnv*, jobject, jlong ptr, jint v) {
  return withCamera(__func__, ptr, jint{0}, [&](UVCCamera& c) { return c.setGmmGain(v); });
}

// ---- Queries ----

jshort nativeGetCenterDepthValue(JNIEnv*, jobject, jlong ptr) {
  return withCamera(__func__, ptr, jshort{0}, [](UVCCamera& c) {
    return static_cast<jshort>(static_cast<uint16_t>(c.getCenterDepthValue()));
  });
}
jint nativeGetPulseCount(JNIEnv*, jobject, jlong ptr) {
  return withCamera(__func__, ptr, jint{0}, [](UVCCamera& c) { return c.getPulseCount(); });
}
jint nativeGetBGThreshold(JNIEnv*, jobject, jlong ptr) {
  return withCamera(__func__, ptr, jint{0}, [](UVCCamera& c) { return c.getBGThreshold(); });
}
jint nativeGetGmmGain(JNIEnv*, jobject, jlong ptr) {
  return withCamera(__func__, ptr, jint{0}, [](UVCCamera& c) { return c.getGmmGain(); });
}
jint nativeGetDepthRange(JNIEnv*, jobject, jlong ptr) {
  return withCamera(__func__, ptr, jint{0}, [](UVCCamera& c) { return c.getDepthRange(); });
}

// Device texts: the getter copies at most 64 bytes into a zero-filled buffer of
// 65, so the text is always terminated; its bytes come from the camera and are
// made valid modified UTF-8 before the Java string is built.
constexpr size_t kDeviceTextBytes = 65;

template <typename Getter>
jstring deviceString(JNIEnv* env, const char* method, jlong ptr, Getter getter) {
  // Java gets null in three cases: handle 0, a getter that reports a non-zero result, and an
  // exception. Callers must check for null before using the text.
  return withCamera(method, ptr, jstring{nullptr}, [&](UVCCamera& c) -> jstring {
    char buf[kDeviceTextBytes] = {};
    if (getter(c, buf) != 0) return nullptr;
    // Set again after the getter, so that the text ends inside the buffer even if all 65 bytes
    // were written.
    buf[kDeviceTextBytes - 1] = 0;
    return newDeviceString(env, buf, kDeviceTextBytes);
  });
}

jstring nativeGetPCBA(JNIEnv* env, jobject, jlong ptr) {
  // The lambda only picks the getter; buffer, result check and conversion are shared in
  // deviceString. __func__ is passed along so that the guard gets this native's name and not
  // deviceString's.
  return deviceString(env, __func__, ptr, [](UVCCamera& c, char* buf) { return c.getPCBA(buf); });
}
jstring nativeGetSn(JNIEnv* env, jobject, jlong ptr) {
  return deviceString(env, __func__, ptr, [](UVCCamera& c, char* buf) { return c.getSn(buf); });
}
jstring nativeGetFWVer(JNIEnv* env, jobject, jlong ptr) {
  return deviceString(env, __func__, ptr, [](UVCCamera& c, char* buf) { return c.getFWVer(buf); });
}
jstring nativeGetHWVer(JNIEnv* env, jobject, jlong ptr) {
  return deviceString(env, __func__, ptr, [](UVCCamera& c, char* buf) { return c.getHWVer(buf); });
}
jstring nativeGetFlashType(JNIEnv* env, jobject, jlong ptr) {
  return deviceString(env, __func__, ptr, [](UVCCamera& c, char* buf) { return c.getFlashType(buf); });
}

// ---- Calibration ----

// Each getter copies the camera's record into a zeroed local one (a camera
// without an engine leaves it zero, as does handle 0) and sets the Java
// object's fields from it.
template <typename Record, size_t N, typename Get, typename Set>
void parameterFields(const char* method, JNIEnv* env, jlong ptr, jobject out, Get get, Set set) {
  // The values are copied by position, so a record with padding, a field of another type or one
  // field too many must not compile. With N = 9 and doubles of 8 bytes, for example, the record
  // has to be exactly 72 bytes.
  static_assert(sizeof(Record) == N * sizeof(double), "a record of doubles");
  // withCamera is not used here because it skips its operation for handle 0, while set has to run
  // in that case too, so that the Java object receives zeros instead of keeping old values.
  guardedVoid(method, [&] {
    Record record{};
    if (UVCCamera* camera = cameraOf(ptr)) get(*camera, &record);
    double values[N];
    // Copied instead of read through a cast pointer, since treating the record as an array of
    // doubles would break the aliasing rules. The assertion above makes both sizes equal.
    std::memcpy(values, &record, sizeof(values));
    set(env, out, values);
  });
}

void nativeGetDepthCameraParameter(JNIEnv* env, jobject, jlong ptr, jobject out) {
  // Depth and colour records are different C++ types but share the field count, the Java class and
  // the setter, so their members must keep the same order.
  parameterFields<CameraParameters, kCameraParameterCount>(
      __func__, env, ptr, out, [](UVCCamera& c, CameraParameters* r) { c.getDepthCameraParameter(r); },
      setCameraParameterFields);
}

void nativeGetRgbCameraParameter(JNIEnv* env, jobject, jlong ptr, jobject out) {
  parameterFields<RgbCameraParameters, kCameraParameterCount>(
      __func__, env, ptr, out, [](UVCCamera& c, RgbCameraParameters* r) { c.getRgbCameraParameter(r); },
      setCameraParameterFields);
}

void getCameraExtrinsicParameter(JNIEnv* env, jobject, jlong ptr, jobject out) {
  parameterFields<CameraExtrinsicParameter, kExtrinsicParameterCount>(
      __func__, env, ptr, out, [](UVCCamera& c, CameraExtrinsicParameter* r) { c.getCameraExtrinsicPara(r); },
      setExtrinsicParameterFields);
}

// ---- Processing switches ----

#define TARNEL_FLAG_NATIVE(javaName, op)                                                            \
  jint javaName(JNIEnv*, jobject, jlong ptr, jboolean enabled) {                                    \
    return withCamera(__func__, ptr, jint{0}, [&](UVCCamera& c) { return c.op(toBool(enabled)); }); \
  }

// Each line expands to a complete function, so __func__ gives the Java name there as well. The
// order of these lines has no effect, as registration follows kMethods. A new switch needs a line
// here, a table entry with "(JZ)I" and a higher kNativeMethodCount.
TARNEL_FLAG_NATIVE(nativeSetFilterEnabled, setFilterEnabled)
TARNEL_FLAG_NATIVE(nativeSetDepthUndistortionEnabled, setDepthUndistortionEnabled)
TARNEL_FLAG_NATIVE(nativeSetTimeFilterEnabled, setTimeFilterEnabled)
TARNEL_FLAG_NATIVE(nativeSetRemoveEdgeEnabled, setRemoveEdgeEnabled)
TARNEL_FLAG_NATIVE(nativeSetIrUndistortionEnabled, setIrUndistortionEnabled)
TARNEL_FLAG_NATIVE(nativeSetRgbUndistortionEnabled, setRgbUndistortionEnabled)
TARNEL_FLAG_NATIVE(nativeSetDepthFrameEnabled, setDepthFrameEnabled)
TARNEL_FLAG_NATIVE(nativeSetIrFrameEnabled, setIrFrameEnabled)
TARNEL_FLAG_NATIVE(nativeSetRgbFrameEnabled, setRgbFrameEnabled)
TARNEL_FLAG_NATIVE(nativeSetRgbAecEnabled, setRgbAecEnabled)
TARNEL_FLAG_NATIVE(nativeSetTofAecEnabled, setTofAecEnabled)
TARNEL_FLAG_NATIVE(nativeSetRgbCorrectionEnabled, setRgbCorrectionEnabled)
TARNEL_FLAG_NATIVE(nativeSetMapperEnabledDepthToRGB, setMapperEnabledDepthToRGB)
TARNEL_FLAG_NATIVE(nativeSetMapperEnabledRGBToDepth, setMapperEnabledRGBToDepth)
TARNEL_FLAG_NATIVE(nativeSetMapperEnabledRGBToIR, setMapperEnabledRGBToIR)

#undef TARNEL_FLAG_NATIVE

jint nativeSetImageMirror(JNIEnv*, jobject, jlong ptr, jint v) {
  return withCamera(__func__, ptr, jint{0}, [&](UVCCamera& c) { return c.setImageMirror(v); });
}
jint nativeSetImageRotation(JNIEnv*, jobject, jlong ptr, jint v) {
  return withCamera(__func__, ptr, jint{0}, [&](UVCCamera& c) { return c.setImageRotation(v); });
}
jint nativeSetRgbExplosureTimeAndGain(JNIEnv*, jobject, jlong ptr, jfloat exposureTime, jfloat gain) {
  return withCamera(__func__, ptr, jint{0},
                    [&](UVCCamera& c) { return c.setRgbExplosureTimeAndGain(exposureTime, gain); });
}
jint nativeRestartCamera(JNIEnv*, jobject, jlong ptr) {
  return withCamera(__func__, ptr, jint{0}, [](UVCCamera& c) { return c.restartCamera(); });
}
jint nativeSetLDStatus(JNIEnv*, jobject, jlong ptr, jint v) {
  return withCamera(__func__, ptr, jint{0}, [&](UVCCamera& c) { return c.setLDStatus(v); });
}

// ---- The table, in registration order ----

#define TARNEL_NATIVE(name, sig) \
  { const_cast<char*>(#name), const_cast<char*>(sig), reinterpret_cast<void*>(name) }

// Each name is the C++ function's own, so the two cannot drift apart, but the signature is written
// by hand and the pointer cast hides mistakes from the compiler. It lists the parameters after env
// and the object: "(JIIIIIF)I" is the handle, five ints and a float, returning int, as in
// nativeSetPreviewSize. A wrong letter makes registration fail or arguments arrive garbled.
const JNINativeMethod kMethods[] = {
    TARNEL_NATIVE(nativeCreate, "()J"),
    TARNEL_NATIVE(nativeDestroy, "(J)V"),
    TARNEL_NATIVE(nativeConnect, "(JIIIIILjava/lang/String;)I"),
    TARNEL_NATIVE(nativeConnectLoader, "(JIIIIILjava/lang/String;Ljava/lang/String;)I"),
    TARNEL_NATIVE(nativeConnectWriteAndReset, "(JIIIIILjava/lang/String;Ljava/lang/String;)I"),
    TARNEL_NATIVE(nativeRelease, "(J)I"),
    TARNEL_NATIVE(nativeSetPreviewSize, "(JIIIIIF)I"),
    TARNEL_NATIVE(nativeStartPreview, "(J)I"),
    TARNEL_NATIVE(nativeStopPreview, "(J)I"),
    TARNEL_NATIVE(nativeSetFrameCallback, "(JLcom/dravik/sdk/IFrameCallback;I)I"),
    TARNEL_NATIVE(nativeSetUpdateStatusCallback, "(JLcom/dravik/sdk/IUpdateStatusCallback;)I"),
    TARNEL_NATIVE(nativeSetWorkMode, "(JI)I"),
    TARNEL_NATIVE(nativeSetDataType, "(JI)I"),
    TARNEL_NATIVE(nativeSetPulseCount, "(JI)I"),
    TARNEL_NATIVE(nativeSetDepthRange, "(JI)I"),
    TARNEL_NATIVE(nativeSetRgbResolution, "(JI)I"),
    TARNEL_NATIVE(nativeResetToBootmode, "(J)V"),
    TARNEL_NATIVE(nativeSetBGThreshold, "(JI)I"),
    TARNEL_NATIVE(nativeSetGmmGain, "(JI)I"),
    TARNEL_NATIVE(nativeGetCenterDepthValue, "(J)S"),
    TARNEL_NATIVE(nativeGetPulseCount, "(J)I"),
    TARNEL_NATIVE(nativeGetBGThreshold, "(J)I"),
    TARNEL_NATIVE(nativeGetGmmGain, "(J)I"),
    TARNEL_NATIVE(nativeGetDepthRange, "(J)I"),
    TARNEL_NATIVE(nativeGetPCBA, "(J)Ljava/lang/String;"),
    TARNEL_NATIVE(nativeGetSn, "(J)Ljava/lang/String;"),
    TARNEL_NATIVE(nativeGetFWVer, "(J)Ljava/lang/String;"),
    TARNEL_NATIVE(nativeGetHWVer, "(J)Ljava/lang/String;"),
    TARNEL_NATIVE(nativeGetFlashType, "(J)Ljava/lang/String;"),
    TARNEL_NATIVE(nativeY16ToRgba, "(J[BLandroid/graphics/Bitmap;III)I"),
    TARNEL_NATIVE(nativeY16ToRgba_bf, "(JLjava/nio/ByteBuffer;Landroid/graphics/Bitmap;III)I"),
    TARNEL_NATIVE(nativeRgbToRgba, "(J[BLandroid/graphics/Bitmap;II)I"),
    TARNEL_NATIVE(nativeRgbToRgba_bf, "(JLjava/nio/ByteBuffer;Landroid/graphics/Bitmap;II)I"),
    TARNEL_NATIVE(nativeGetDepthCameraParameter, "(JLcom/dravik/sdk/DvParameter$CameraParameter;)V"),
    TARNEL_NATIVE(nativeGetRgbCameraParameter, "(JLcom/dravik/sdk/DvParameter$CameraParameter;)V"),
    TARNEL_NATIVE(getCameraExtrinsicParameter, "(JLcom/dravik/sdk/DvParameter$CameraExtrinsicParameter;)V"),
    TARNEL_NATIVE(nativeSetFilterEnabled, "(JZ)I"),
    TARNEL_NATIVE(nativeSetDepthUndistortionEnabled, "(JZ)I"),
    TARNEL_NATIVE(nativeSetTimeFilterEnabled, "(JZ)I"),
    TARNEL_NATIVE(nativeSetRemoveEdgeEnabled, "(JZ)I"),
    TARNEL_NATIVE(nativeSetIrUndistortionEnabled, "(JZ)I"),
    TARNEL_NATIVE(nativeSetRgbUndistortionEnabled, "(JZ)I"),
    TARNEL_NATIVE(nativeSetDepthFrameEnabled, "(JZ)I"),
    TARNEL_NATIVE(nativeSetIrFrameEnabled, "(JZ)I"),
    TARNEL_NATIVE(nativeSetRgbFrameEnabled, "(JZ)I"),
    TARNEL_NATIVE(nativeSetRgbAecEnabled, "(JZ)I"),
    TARNEL_NATIVE(nativeSetTofAecEnabled, "(JZ)I"),
    TARNEL_NATIVE(nativeSetImageMirror, "(JI)I"),
    TARNEL_NATIVE(nativeSetImageRotation, "(JI)I"),
    TARNEL_NATIVE(nativeSetRgbExplosureTimeAndGain, "(JFF)I"),
    TARNEL_NATIVE(nativeSetRgbCorrectionEnabled, "(JZ)I"),
    TARNEL_NATIVE(nativeSetMapperEnabledDepthToRGB, "(JZ)I"),
    TARNEL_NATIVE(nativeSetMapperEnabledRGBToDepth, "(JZ)I"),
    TARNEL_NATIVE(nativeSetMapperEnabledRGBToIR, "(JZ)I"),
    TARNEL_NATIVE(nativeRestartCamera, "(J)I"),
    TARNEL_NATIVE(nativeSetLDStatus, "(JI)I"),
};

#undef TARNEL_NATIVE

// nativeMethodTable hands out a bare pointer, so its users depend on kNativeMethodCount for the
// length. A count too high would read past the end, and one too low would leave the last natives
// unregistered. Names and signatures are not checked here.
static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == kNativeMethodCount, "the table has 56 entries");

}  // namespace
}  // namespace tarnel::jni

namespace tarnel {

// The table is a static constant, so the pointer stays valid and the caller must not free it.
const JNINativeMethod* nativeMethodTable() { return jni::kMethods; }

}  // namespace tarnel
