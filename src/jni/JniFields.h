// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Field access on the Java objects of the native interface: the handle and the parameter records.
#pragma once

#include <jni.h>

namespace tarnel::jni {

constexpr int kCameraParameterCount = 9;      // fx, fy, cx, cy, k1, k2, k3, p1, p2
constexpr int kExtrinsicParameterCount = 30;  // rotation 9, translation 3, E 9, F 9

// Sets the long field `name` of obj. Logs "__setField_long:field '%s' not
// found" and leaves the NoSuchFieldError pending for the Java caller when the
// field does not exist. Returns whether the field was set.
bool setField_long(JNIEnv* env, jobject obj, const char* name, jlong value);

// Sets the nine double fields of a DvParameter$CameraParameter from the record
// (elements fx, fy, cx, cy, k1, k2, k3, p1, p2), in the order cx, cy, fx, fy,
// k1, k2, k3, p1, p2. A null object is ignored; at a missing field it stops and
// leaves the pending error for the Java caller.
void setCameraParameterFields(JNIEnv* env, jobject obj, const double (&values)[kCameraParameterCount]);

// Sets the 30 double fields of a DvParameter$CameraExtrinsicParameter:
// rotation1..9, translation1..3, e1..9, f1..9 from elements 0..29, in that order.
void setExtrinsicParameterFields(JNIEnv* env, jobject obj, const double (&values)[kExtrinsicParameterCount]);

}  // namespace tarnel::jni
