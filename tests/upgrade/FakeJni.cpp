// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The function table of the test JNI environment.
#include "FakeJni.h"

#include <cstdarg>
#include <cstring>

namespace tarnel::test {

// A JNI environment in memory, for running native code without a VM. The constructor fills a
// function table with the free functions below, which reach the instance through a static pointer,
// so one instance can serve at a time and it must outlive the calls. A reference is the address of
// a Ref record; deleting it only marks the record dead, so a later use is reported as an error
// instead of touching freed memory. Tests create the objects, let native code work on them, then
// read the recorded calls and count the references left alive.
FakeJni* FakeJni::current = nullptr;

namespace {

// Serves as an identity only: getMethodID hands it out and callVoidMethodV compares it, and
// nothing dereferences it.
jmethodID const kStatusMethod = reinterpret_cast<jmethodID>(0x5151);

FakeJni& fake() { return *FakeJni::current; }

jclass JNICALL getObjectClass(JNIEnv*, jobject obj) {
  FakeJni& f = fake();
  f.checkNoException("GetObjectClass");
  FakeJni::Ref* r = f.ref(obj, "GetObjectClass");
  if (!r || f.failGetObjectClass) return nullptr;
  // The class reference shares the target of its object, which is how getMethodID can look up
  // hasStatusMethod through it.
  jobject c = f.addRef(r->target, false, true);
  // Marks the reference as one the native code has to delete, so liveNativeLocalRefs() counts it
  // until then.
  f.ref(c, "GetObjectClass")->madeByNative = true;
  return static_cast<jclass>(c);
}

jmethodID JNICALL getMethodID(JNIEnv*, jclass clazz, const char* name, const char* sig) {
  FakeJni& f = fake();
  f.checkNoException("GetMethodID");
  FakeJni::Ref* r = f.ref(clazz, "GetMethodID");
  if (!r) return nullptr;
  if (r->target->hasStatusMethod && std::strcmp(name, "onUpgradeStatus") == 0 &&
      std::strcmp(sig, "(II)V") == 0)
    return kStatusMethod;
  f.exception_ = true;  // NoSuchMethodError, as a VM raises it
  return nullptr;
}

jobject JNICALL newGlobalRef(JNIEnv*, jobject obj) {
  FakeJni& f = fake();
  if (!obj) return nullptr;
  FakeJni::Ref* r = f.ref(obj, "NewGlobalRef");
  return r ? f.addRef(r->target, true, r->isClass) : nullptr;
}

jobject JNICALL newLocalRef(JNIEnv*, jobject obj) {
  FakeJni& f = fake();
  if (!obj) return nullptr;
  FakeJni::Ref* r = f.ref(obj, "NewLocalRef");
  if (!r) return nullptr;
  jobject l = f.addRef(r->target, false, r->isClass);
  f.ref(l, "NewLocalRef")->madeByNative = true;
  return l;
}

void JNICALL deleteRef(jobject obj, bool global, const char* what) {
  FakeJni& f = fake();
  if (!obj) return;
  FakeJni::Ref* r = f.ref(obj, what);
  if (!r) return;
  // The mismatch is recorded, but the reference is still marked dead, so it is not counted as a
  // leak as well.
  if (r->global != global) f.error(std::string(what) + " on the wrong kind of reference");
  r->live = false;
}

void JNICALL deleteGlobalRef(JNIEnv*, jobject obj) { deleteRef(obj, true, "DeleteGlobalRef"); }
void JNICALL deleteLocalRef(JNIEnv*, jobject obj) { deleteRef(obj, false, "DeleteLocalRef"); }

jboolean JNICALL isSameObject(JNIEnv*, jobject a, jobject b) {
  FakeJni& f = fake();
  if (!a || !b) return a == b ? JNI_TRUE : JNI_FALSE;
  FakeJni::Ref* ra = f.ref(a, "IsSameObject");
  FakeJni::Ref* rb = f.ref(b, "IsSameObject");
  return ra && rb && ra->target == rb->target ? JNI_TRUE : JNI_FALSE;
}

// Neither of these two checks for a pending exception, since JNI allows both calls while one is
// pending.
jboolean JNICALL exceptionCheck(JNIEnv*) { return fake().exception_ ? JNI_TRUE : JNI_FALSE; }
void JNICALL exceptionClear(JNIEnv*) { fake().exception_ = false; }

// The variadic CallVoidMethod of the C++ JNIEnv forwards to this entry, so it is the one that has
// to be filled in.
void JNICALL callVoidMethodV(JNIEnv*, jobject obj, jmethodID method, va_list args) {
  FakeJni& f = fake();
  f.checkNoException("CallVoidMethod");
  FakeJni::Ref* r = f.ref(obj, "CallVoidMethod");
  if (!r) return;
  if (method != kStatusMethod) {
    f.error("CallVoidMethod with an unknown method");
    return;
  }
  const int status = va_arg(args, jint);
  const int value = va_arg(args, jint);
  // The call is recorded before the hook runs, so onCall can already see it; the simulated
  // exception is raised last, as if on return.
  r->target->calls.emplace_back(status, value);
  if (f.onCall) f.onCall();
  if (f.callbackThrows) f.exception_ = true;
}

const char* JNICALL getStringUTFChars(JNIEnv*, jstring s, jboolean* isCopy) {
  FakeJni& f = fake();
  FakeJni::Ref* r = f.ref(s, "GetStringUTFChars");
  if (!r || !r->target->isString) return nullptr;
  if (isCopy) *isCopy = JNI_TRUE;
  ++f.utfChars_;
  // strdup allocates with malloc, which matches the free in releaseStringUTFChars. The counter
  // returns to 0 when each string has been released.
  return strdup(r->target->text.c_str());
}

void JNICALL releaseStringUTFChars(JNIEnv*, jstring, const char* chars) {
  --fake().utfChars_;
  std::free(const_cast<char*>(chars));
}

}  // namespace

FakeJni::FakeJni() {
  current = this;
  table_.GetObjectClass = getObjectClass;
  table_.GetMethodID = getMethodID;
  table_.NewGlobalRef = newGlobalRef;
  table_.DeleteGlobalRef = deleteGlobalRef;
  table_.NewLocalRef = newLocalRef;
  table_.DeleteLocalRef = deleteLocalRef;
  table_.IsSameObject = isSameObject;
  table_.ExceptionCheck = exceptionCheck;
  table_.ExceptionClear = exceptionClear;
  table_.CallVoidMethodV = callVoidMethodV;
  table_.GetStringUTFChars = getStringUTFChars;
  table_.ReleaseStringUTFChars = releaseStringUTFChars;
  env_.functions = &table_;
}

FakeJni::~FakeJni() { current = nullptr; }

jobject FakeJni::addRef(Object* target, bool global, bool isClass) {
  // Each Ref has its own allocation, so its address, which is the handle, stays valid when the
  // vector grows.
  refs_.push_back(std::make_unique<Ref>(Ref{target, global, true, isClass}));
  return reinterpret_cast<jobject>(refs_.back().get());
}

// The handle is only compared with known addresses and not followed, so a stray pointer yields an
// error and null, not a crash.
FakeJni::Ref* FakeJni::ref(jobject obj, const char* what) {
  for (auto& r : refs_) {
    if (reinterpret_cast<jobject>(r.get()) != obj) continue;
    if (!r->live) {
      error(std::string(what) + " through a deleted reference");
      return nullptr;
    }
    return r.get();
  }
  error(std::string(what) + " with an unknown reference");
  return nullptr;
}

jobject FakeJni::newCallback(bool hasStatusMethod) {
  objects_.push_back(std::make_unique<Object>());
  objects_.back()->hasStatusMethod = hasStatusMethod;
  // The reference is not marked madeByNative: it stands for an argument the caller owns, so it
  // does not count as a leak of the native code.
  return addRef(objects_.back().get(), false);
}

jstring FakeJni::newString(const std::string& text) {
  objects_.push_back(std::make_unique<Object>());
  objects_.back()->isString = true;
  objects_.back()->text = text;
  return static_cast<jstring>(addRef(objects_.back().get(), false));
}

FakeJni::Object& FakeJni::object(jobject obj) { return *ref(obj, "object")->target; }

int FakeJni::liveNativeLocalRefs() const {
  int n = 0;
  // The condition adds 1 for each match; 0 means that native code deleted every local reference it
  // made.
  for (const auto& r : refs_) n += r->madeByNative && r->live;
  return n;
}

int FakeJni::liveGlobalRefs() const {
  int n = 0;
  for (const auto& r : refs_) n += r->global && r->live;
  return n;
}

}  // namespace tarnel::test
