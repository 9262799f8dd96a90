// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The load entry and the handle field: JNI_OnLoad with and without an environment, mNativePtr missing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EmbeddedJvm.h"
#include "LogCapture.h"
#include "jni/JniVm.h"
#include "jni/NativeMethods.h"

extern "C" jint JNI_OnLoad(JavaVM* vm, void* reserved);

namespace tarnel {
namespace {

// A virtual machine that has nothing but GetEnv, and an environment that has
// nothing but what registration uses; both record how they were called.
struct FakeJni {
  jint getEnvResult = JNI_OK;
  jint askedVersion = 0;
  int getEnvCalls = 0;
  bool classFound = true;
  jint registerResult = 0;
  std::string foundName;
  int registeredCount = -1;

  JNIInvokeInterface_ vmFunctions{};
  JavaVM vm{};
  JNINativeInterface_ envFunctions{};
  JNIEnv env{};
  int dummyClass = 0;

  FakeJni() {
    vmFunctions.GetEnv = [](JavaVM*, void** out, jint version) -> jint {
      FakeJni& f = *current;
      ++f.getEnvCalls;
      f.askedVersion = version;
      *out = f.getEnvResult == JNI_OK ? &f.env : nullptr;
      return f.getEnvResult;
    };
    envFunctions.FindClass = [](JNIEnv*, const char* name) -> jclass {
      current->foundName = name;
      return current->classFound ? reinterpret_cast<jclass>(&current->dummyClass) : nullptr;
    };
    envFunctions.RegisterNatives = [](JNIEnv*, jclass, const JNINativeMethod*, jint n) -> jint {
      current->registeredCount = n;
      return current->registerResult;
    };
    envFunctions.ExceptionClear = [](JNIEnv*) {};
    envFunctions.DeleteLocalRef = [](JNIEnv*, jobject) {};
    vm.functions = &vmFunctions;
    env.functions = &envFunctions;
    current = this;
  }
  ~FakeJni() { current = nullptr; }

  static FakeJni* current;
};
FakeJni* FakeJni::current = nullptr;

// A loading thread without an environment fails the load: JNI_ERR, nothing
// registered and no virtual machine kept for the worker threads.
TEST(JniLoadTest, LoadWithoutEnvironmentFails) {
  JavaVM* const before = getVM();
  for (jint result : {JNI_EDETACHED, JNI_EVERSION, JNI_ERR}) {
    SCOPED_TRACE(result);
    FakeJni fake;
    fake.getEnvResult = result;
    EXPECT_EQ(JNI_OnLoad(&fake.vm, nullptr), JNI_ERR);
    EXPECT_EQ(fake.getEnvCalls, 1);
    EXPECT_EQ(fake.askedVersion, JNI_VERSION_1_6);
    EXPECT_EQ(fake.registeredCount, -1);
    EXPECT_EQ(getVM(), before);
  }
}

// With an environment the load registers the 56 natives on DvNativeApi and
// keeps the virtual machine; a missing class or a refused table is logged
// and the load still succeeds.
TEST(JniLoadTest, LoadRegistersAndKeepsTheVirtualMachine) {
  struct Case {
    const char* name;
    bool classFound;
    jint registerResult;
    const char* logged;  // nullptr: nothing
  } const cases[] = {
      {"registered", true, 0, nullptr},
      {"class missing", false, 0, "]:registerNativeMethods: class'com/dravik/sdk/DvNativeApi' not found"},
      {"table refused", true, JNI_ERR, "]:registerNativeMethods failed(class=com/dravik/sdk/DvNativeApi)"},
  };
  JavaVM* const before = getVM();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeJni fake;
    fake.classFound = c.classFound;
    fake.registerResult = c.registerResult;
    test::LogCapture cap;
    EXPECT_EQ(JNI_OnLoad(&fake.vm, nullptr), JNI_VERSION_1_6);
    EXPECT_EQ(fake.askedVersion, JNI_VERSION_1_6);
    EXPECT_EQ(fake.foundName, "com/dravik/sdk/DvNativeApi");
    EXPECT_EQ(fake.registeredCount, c.classFound ? 56 : -1);
    EXPECT_EQ(getVM(), &fake.vm);
    EXPECT_EQ(cap.lines().size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(cap.count(c.logged), 1);
    }
    setVM(before);
  }
}

template <typename Fn>
Fn registered(const char* name) {
  const JNINativeMethod* table = nativeMethodTable();
  for (int i = 0; i < kNativeMethodCount; ++i)
    if (std::strcmp(table[i].name, name) == 0) return reinterpret_cast<Fn>(table[i].fnPtr);
  return nullptr;
}

// On an object without the long field mNativePtr, nativeCreate and
// nativeDestroy each log the field line once and leave the
// NoSuchFieldError for the Java caller; the camera is still made and freed.
TEST(JniLoadTest, MissingHandleFieldIsLoggedAndLeftPending) {
  JNIEnv* env = test::jvmEnv();
  ASSERT_NE(env, nullptr);
  env->PushLocalFrame(16);
  auto create = registered<jlong (*)(JNIEnv*, jobject)>("nativeCreate");
  auto destroy = registered<void (*)(JNIEnv*, jobject, jlong)>("nativeDestroy");
  ASSERT_NE(create, nullptr);
  ASSERT_NE(destroy, nullptr);
  jclass objectClass = env->FindClass("java/lang/Object");
  jobject plain = env->AllocObject(objectClass);
  ASSERT_NE(plain, nullptr);

  const std::string line = "]:__setField_long:field 'mNativePtr' not found";
  test::LogCapture cap;
  const jlong handle = create(env, plain);
  EXPECT_NE(handle, 0);
  EXPECT_EQ(cap.count(line), 1);
  EXPECT_EQ(cap.lines().size(), 1u);
  jthrowable pending = env->ExceptionOccurred();
  ASSERT_NE(pending, nullptr);
  env->ExceptionClear();
  EXPECT_TRUE(env->IsInstanceOf(pending, env->FindClass("java/lang/NoSuchFieldError")));

  destroy(env, plain, handle);
  EXPECT_EQ(cap.count(line), 2);
  EXPECT_TRUE(env->ExceptionCheck());
  env->ExceptionClear();
  env->PopLocalFrame(nullptr);
  EXPECT_EQ(test::jvmMessages().find("WARNING"), std::string::npos) << test::jvmMessages();
}

}  // namespace
}  // namespace tarnel
