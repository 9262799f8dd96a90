// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Test variant of libTarnelCamera.so: installs the in-process virtual camera when it is loaded,
// and exports the natives of com.dravik.sdk.jvmtest.VirtualDevice that steer it.
#include <jni.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "depth/DepthDecoder.h"
#include "model/DeviceModel.h"
#include "model/SyntheticScene.h"
#include "preview/UVCPreview.h"
#include "protocol/CameraParameters.h"
#include "tof/TofEncoder.h"

namespace {

tarnel::virt::VirtualCameraOptions optionsFromEnvironment() {
  tarnel::virt::VirtualCameraOptions options;
  // A real camera sends 30 composite frames a second; the tests' default is
  // faster, set by TARNEL_VIRTUAL_FRAME_PERIOD_US.
  const char* period = std::getenv("TARNEL_VIRTUAL_FRAME_PERIOD_US");
  options.framePeriod = std::chrono::microseconds(period != nullptr ? std::atol(period) : 10000);
  return options;
}

// Installed by the loader before JNI_OnLoad runs; never uninstalled, since
// worker threads of the library may run until the process ends.
tarnel::virt::ScopedVirtualCamera* const gVirtualCamera =
    new tarnel::virt::ScopedVirtualCamera(optionsFromEnvironment());

}  // namespace

// Replaces the serial number the camera reports (raw bytes, not necessarily text).
extern "C" __attribute__((visibility("default"))) JNIEXPORT void JNICALL
Java_com_dravik_sdk_jvmtest_VirtualDevice_setSerialNumber(JNIEnv* env, jclass, jbyteArray raw) {
  if (raw == nullptr) return;
  const jsize n = env->GetArrayLength(raw);
  std::string bytes(static_cast<size_t>(n), '\0');
  env->GetByteArrayRegion(raw, 0, n, reinterpret_cast<jbyte*>(bytes.data()));
  tarnel::virt::DeviceInfo info = gVirtualCamera->model().deviceInfo();
  info.serialNumber = bytes;
  gVirtualCamera->model().setDeviceInfo(info);
}

extern "C" __attribute__((visibility("default"))) JNIEXPORT jlong JNICALL
Java_com_dravik_sdk_jvmtest_VirtualDevice_framesServed(JNIEnv*, jclass) {
  return static_cast<jlong>(gVirtualCamera->camera().framesServed());
}

extern "C" __attribute__((visibility("default"))) JNIEXPORT jboolean JNICALL
Java_com_dravik_sdk_jvmtest_VirtualDevice_videoStreaming(JNIEnv*, jclass) {
  return gVirtualCamera->camera().videoStreaming() ? JNI_TRUE : JNI_FALSE;
}

// ---- Delivery, scene and calibration helpers of the JVM tests ----

namespace {

tarnel::UVCCamera* cameraOf(jlong handle) {
  return reinterpret_cast<tarnel::UVCCamera*>(static_cast<intptr_t>(handle));
}

jdoubleArray doubles(JNIEnv* env, const double* values, int n) {
  jdoubleArray out = env->NewDoubleArray(n);
  if (out != nullptr) env->SetDoubleArrayRegion(out, 0, n, values);
  return out;
}

jshortArray shorts(JNIEnv* env, const std::vector<uint16_t>& values) {
  const auto n = static_cast<jsize>(values.size());
  jshortArray out = env->NewShortArray(n);
  if (out != nullptr) env->SetShortArrayRegion(out, 0, n, reinterpret_cast<const jshort*>(values.data()));
  return out;
}

// Portrait image (480 x 640) of a landscape 640 x 480 one, as the host turns it:
// portrait (row r, column c) is landscape (x = 639 - r, y = c).
template <typename At>
std::vector<uint16_t> portrait(At at) {
  constexpr int W = tarnel::virt::SyntheticScene::kWidth, H = tarnel::virt::SyntheticScene::kHeight;
  std::vector<uint16_t> out(static_cast<size_t>(W) * H);
  for (int r = 0; r < W; ++r) {
    for (int c = 0; c < H; ++c) out[static_cast<size_t>(r) * H + c] = at(W - 1 - r, c);
  }
  return out;
}

}  // namespace

// Address of a direct buffer (0 for any other buffer).
extern "C" __attribute__((visibility("default"))) JNIEXPORT jlong JNICALL
Java_com_dravik_sdk_jvmtest_VirtualDevice_bufferAddress(JNIEnv* env, jclass, jobject buffer) {
  if (buffer == nullptr) return 0;
  return static_cast<jlong>(reinterpret_cast<intptr_t>(env->GetDirectBufferAddress(buffer)));
}

// Puts a frame for delivery on the engine's callback queue, as the mapping
// stage does (the queue keeps a copy). The engine must exist (connected).
extern "C" __attribute__((visibility("default"))) JNIEXPORT jboolean JNICALL
Java_com_dravik_sdk_jvmtest_VirtualDevice_injectDeliveryFrame(JNIEnv* env, jclass, jlong handle,
                                                              jint depthStatus, jint irStatus, jint width,
                                                              jint height, jint sequence, jlong timeStamp,
                                                              jbyteArray pixels) {
  tarnel::UVCCamera* camera = cameraOf(handle);
  tarnel::UVCPreview* engine = camera != nullptr ? camera->getPreviewObj() : nullptr;
  if (engine == nullptr || pixels == nullptr) return JNI_FALSE;
  const jsize n = env->GetArrayLength(pixels);
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  env->GetByteArrayRegion(pixels, 0, n, reinterpret_cast<jbyte*>(bytes.data()));
  tarnel::uvc_frame frame{};
  frame.data = bytes.data();
  frame.data_bytes = bytes.size();
  frame.actual_bytes = bytes.size();
  frame.width = static_cast<uint32_t>(width);
  frame.height = static_cast<uint32_t>(height);
  frame.sequence = static_cast<uint32_t>(sequence);
  frame.timeStamp = static_cast<uint64_t>(timeStamp);
  frame.frametypeid = 1;
  frame.depthStatus = static_cast<uint32_t>(depthStatus);
  frame.irStatus = static_cast<uint32_t>(irStatus);
  engine->addCallbackFrame(&frame);
  return JNI_TRUE;
}

// Registers a plain java.lang.Object (no onFrame) with the engine, the way
// nativeSetFrameCallback hands over a callback.
extern "C" __attribute__((visibility("default"))) JNIEXPORT jint JNICALL
Java_com_dravik_sdk_jvmtest_VirtualDevice_registerObjectWithoutOnFrame(JNIEnv* env, jclass, jlong handle,
                                                                       jobject plain) {
  tarnel::UVCCamera* camera = cameraOf(handle);
  if (camera == nullptr || plain == nullptr) return -1;
  jobject ref = env->NewGlobalRef(plain);
  const int rc = camera->setFrameCallback(env, ref, 0);
  if (rc != 0) env->DeleteGlobalRef(ref);
  return rc;
}

// What went through the engine's pipeline: raw ToF frames queued, raw colour
// frames queued, taken by the depth/IR, colour, mapping and callback workers;
// and the sequence number the next composite frame gets.
extern "C" __attribute__((visibility("default"))) JNIEXPORT jlongArray JNICALL
Java_com_dravik_sdk_jvmtest_VirtualDevice_engineCounters(JNIEnv* env, jclass, jlong handle) {
  tarnel::UVCCamera* camera = cameraOf(handle);
  tarnel::UVCPreview* engine = camera != nullptr ? camera->getPreviewObj() : nullptr;
  if (engine == nullptr) return nullptr;
  const auto& s = engine->stats();
  const jlong values[7] = {static_cast<jlong>(s.tofQueued.load()),
                           static_cast<jlong>(s.rgbQueued.load()),
                           static_cast<jlong>(s.depthIrTaken.load()),
                           static_cast<jlong>(s.rgbTaken.load()),
                           static_cast<jlong>(s.rgbProcessedTaken.load()),
                           static_cast<jlong>(s.callbackTaken.load()),
                           static_cast<jlong>(engine->statusRecord().frameCounter.load())};
  jlongArray out = env->NewLongArray(7);
  if (out != nullptr) env->SetLongArrayRegion(out, 0, 7, values);
  return out;
}

// The engine's depth (which 0) or colour (which 1) camera record, fx, fy, cx,
// cy, k1, k2, k3, p1, p2; its extrinsic record (which 2), 30 values.
extern "C" __attribute__((visibility("default"))) JNIEXPORT jdoubleArray JNICALL
Java_com_dravik_sdk_jvmtest_VirtualDevice_engineParameters(JNIEnv* env, jclass, jlong handle, jint which) {
  tarnel::UVCCamera* camera = cameraOf(handle);
  if (camera == nullptr) return nullptr;
  if (which == 0) {
    tarnel::CameraParameters p{};
    camera->getDepthCameraParameter(&p);
    return doubles(env, &p.fx, 9);
  }
  if (which == 1) {
    tarnel::RgbCameraParameters p{};
    camera->getRgbCameraParameter(&p);
    return doubles(env, &p.fx, 9);
  }
  tarnel::CameraExtrinsicParameter p{};
  camera->getCameraExtrinsicPara(&p);
  return doubles(env, p.rotation, 30);
}

// The camera's calibration as it reports it: depth K (9), depth distortion
// (8), colour K (9), colour distortion (8), R (9), t (3), E (9), F (9).
extern "C" __attribute__((visibility("default"))) JNIEXPORT jdoubleArray JNICALL
Java_com_dravik_sdk_jvmtest_VirtualDevice_calibration(JNIEnv* env, jclass) {
  const tarnel::virt::Calibration c = gVirtualCamera->model().calibration();
  std::vector<double> all;
  all.insert(all.end(), c.depthIntrinsic.begin(), c.depthIntrinsic.end());
  all.insert(all.end(), c.depthDistortion.begin(), c.depthDistortion.end());
  all.insert(all.end(), c.rgbIntrinsic.begin(), c.rgbIntrinsic.end());
  all.insert(all.end(), c.rgbDistortion.begin(), c.rgbDistortion.end());
  all.insert(all.end(), c.rotation.begin(), c.rotation.end());
  all.insert(all.end(), c.translation.begin(), c.translation.end());
  all.insert(all.end(), c.essential.begin(), c.essential.end());
  all.insert(all.end(), c.fundamental.begin(), c.fundamental.end());
  return doubles(env, all.data(), static_cast<int>(all.size()));
}

// Replaces the lens distortion the camera reports (8 values each; null keeps
// one), or restores the default calibration when both are null.
extern "C" __attribute__((visibility("default"))) JNIEXPORT void JNICALL
Java_com_dravik_sdk_jvmtest_VirtualDevice_setDistortion(JNIEnv* env, jclass, jdoubleArray depth,
                                                        jdoubleArray rgb) {
  tarnel::virt::Calibration c = tarnel::virt::Calibration::Default();
  if (depth != nullptr || rgb != nullptr) c = gVirtualCamera->model().calibration();
  if (depth != nullptr && env->GetArrayLength(depth) == 8)
    env->GetDoubleArrayRegion(depth, 0, 8, c.depthDistortion.data());
  if (rgb != nullptr && env->GetArrayLength(rgb) == 8)
    env->GetDoubleArrayRegion(rgb, 0, 8, c.rgbDistortion.data());
  gVirtualCamera->model().setCalibration(c);
}

// Depth the host should deliver unregistered (480 x 640 portrait, mm): the
// scene's depth through the camera's 12-bit code and the decode table of the
// current depth range.
extern "C" __attribute__((visibility("default"))) JNIEXPORT jshortArray JNICALL
Java_com_dravik_sdk_jvmtest_VirtualDevice_expectedDepth(JNIEnv* env, jclass) {
  auto scene = gVirtualCamera->model().scene();
  const uint16_t maxDepth = gVirtualCamera->model().maxDepth();
  std::vector<uint16_t> table(tarnel::DepthDecoder::kTableEntries);
  tarnel::DepthDecoder::BuildDepthDecodeTable(maxDepth, table.data());
  return shorts(env, portrait([&](int x, int y) {
                  return table[tarnel::virt::DepthCodeFor(scene->depthMm(x, y), maxDepth)];
                }));
}

// The decoded value of `mm` (the depth of a flat surface at that distance).
extern "C" __attribute__((visibility("default"))) JNIEXPORT jint JNICALL
Java_com_dravik_sdk_jvmtest_VirtualDevice_decodedDepth(JNIEnv*, jclass, jint mm) {
  const uint16_t maxDepth = gVirtualCamera->model().maxDepth();
  std::vector<uint16_t> table(tarnel::DepthDecoder::kTableEntries);
  tarnel::DepthDecoder::BuildDepthDecodeTable(maxDepth, table.data());
  return table[tarnel::virt::DepthCodeFor(static_cast<uint16_t>(mm), maxDepth)];
}

// IR the host should deliver unregistered: the 12-bit codes, turned to portrait.
extern "C" __attribute__((visibility("default"))) JNIEXPORT jshortArray JNICALL
Java_com_dravik_sdk_jvmtest_VirtualDevice_expectedIr(JNIEnv* env, jclass) {
  auto scene = gVirtualCamera->model().scene();
  return shorts(env, portrait([&](int x, int y) { return scene->irCode(x, y); }));
}

// Colour the host should deliver at resolution 2 (480 x 640 portrait, R, G,
// B): the 640 x 360 picture cut to its middle 480 columns, scaled to 640 x 480
// (bilinear) and turned counter-clockwise. Before the camera's JPEG coding.
extern "C" __attribute__((visibility("default"))) JNIEXPORT jbyteArray JNICALL
Java_com_dravik_sdk_jvmtest_VirtualDevice_expectedColour(JNIEnv* env, jclass) {
  auto picture = gVirtualCamera->model().scene()->colourImage(640, 360);
  cv::Mat view(360, 640, CV_8UC3, const_cast<uint8_t*>(picture->data()));
  cv::Mat scaled, turned;
  cv::resize(view(cv::Rect(80, 0, 480, 360)), scaled, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
  cv::rotate(scaled, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
  const auto n = static_cast<jsize>(turned.total() * turned.elemSize());
  jbyteArray out = env->NewByteArray(n);
  if (out != nullptr) env->SetByteArrayRegion(out, 0, n, reinterpret_cast<const jbyte*>(turned.data));
  return out;
}
