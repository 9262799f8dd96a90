// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Test variant of libTarnelCamera.so: installs the in-process virtual camera when it is loaded,
// and exports the natives of com.dravik.sdk.jvmtest.VirtualDevice that steer it.
#include <jni.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "camera/VirtualCamera.h"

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
tarnel::virt::ScopedVirtualCamera* const gVirtualCamera = new tarnel::virt::ScopedVirtualCamera(optionsFromEnvironment());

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
