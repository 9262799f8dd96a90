// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Field access on the Java objects of the native interface: the handle and the parameter records.
#include "jni/JniFields.h"

#include "platform/Log.h"

namespace tarnel::jni {
namespace {

// Writes native values into Java objects, finding each field by name and type signature on the
// object's class. The two record setters each hold a table that pairs a field name with an index
// into the native array, and a shared template walks that table in order. A failed lookup leaves a
// Java exception pending, so no further field access follows it.
struct DoubleField {
  const char* name;
  int element;
};

// Stops at the first field that does not exist, its NoSuchFieldError pending.
template <size_t N, size_t M>
void setDoubleFields(JNIEnv* env, jobject obj, const DoubleField (&fields)[N], const double (&values)[M]) {
  if (obj == nullptr) return;
  jclass cls = env->GetObjectClass(obj);
  if (cls == nullptr) return;
  for (const DoubleField& f : fields) {
    jfieldID id = env->GetFieldID(cls, f.name, "D");
    // Leaves the loop, not the function, so the class reference is still released, which JNI
    // permits with an exception pending. Fields set earlier keep their new values.
    if (id == nullptr) break;
    env->SetDoubleField(obj, id, values[f.element]);
  }
  env->DeleteLocalRef(cls);
}

}  // namespace

bool setField_long(JNIEnv* env, jobject obj, const char* name, jlong value) {
  if (obj == nullptr) return false;
  jclass cls = env->GetObjectClass(obj);
  if (cls == nullptr) return false;
  jfieldID id = env->GetFieldID(cls, name, "J");
  // The field ID is not a reference: it stays valid while the class is loaded, and obj keeps it
  // loaded.
  env->DeleteLocalRef(cls);
  if (id == nullptr) {
    LOGE("__setField_long:field '%s' not found", name);
    return false;
  }
  env->SetLongField(obj, id, value);
  return true;
}

void setCameraParameterFields(JNIEnv* env, jobject obj, const double (&values)[kCameraParameterCount]) {
  static const DoubleField kFields[] = {
      {"cx", 2}, {"cy", 3}, {"fx", 0}, {"fy", 1}, {"k1", 4}, {"k2", 5}, {"k3", 6}, {"p1", 7}, {"p2", 8},
  };
  setDoubleFields(env, obj, kFields, values);
}

void setExtrinsicParameterFields(JNIEnv* env, jobject obj, const double (&values)[kExtrinsicParameterCount]) {
  static const DoubleField kFields[] = {
      {"rotation1", 0},     {"rotation2", 1},     {"rotation3", 2}, {"rotation4", 3}, {"rotation5", 4},
      {"rotation6", 5},     {"rotation7", 6},     {"rotation8", 7}, {"rotation9", 8}, {"translation1", 9},
      {"translation2", 10}, {"translation3", 11}, {"e1", 12},       {"e2", 13},       {"e3", 14},
      {"e4", 15},           {"e5", 16},           {"e6", 17},       {"e7", 18},       {"e8", 19},
      {"e9", 20},           {"f1", 21},           {"f2", 22},       {"f3", 23},       {"f4", 24},
      {"f5", 25},           {"f6", 26},           {"f7", 27},       {"f8", 28},       {"f9", 29},
  };
  setDoubleFields(env, obj, kFields, values);
}

}  // namespace tarnel::jni
