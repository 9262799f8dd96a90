// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A thread-safe stand-in Java virtual machine for the delivery path: attach, references, DvFrame objects and
// onFrame calls.
#include "ThreadSafeJni.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "jni/JniVm.h"

namespace tarnel::test {

// Builds a small Java virtual machine out of two JNI function tables whose entries work on the one
// installed ThreadSafeJni. A jobject is really a pointer to a heap Ref, which points to an Object,
// so the table functions first turn a reference into its object through deref() and hand out new
// ones through newRef(). Misuse is recorded in errors_ rather than stopping the run, while a call
// through an unfilled table slot aborts. Environment and pending exception belong to the thread;
// references, errors and the delivery log are shared under mutex_. The instance must exist before
// a table function that reaches it through gJni runs.
struct ThreadSafeJni::Object {
  // The kind decides who frees the object: a Frame or Buffer goes with its reference in
  // deleteRef(), a Class or Callback stays in objects_ until the destructor.
  enum Kind { Class, Callback, Frame, Buffer } kind;
  Object* cls = nullptr;  // objects: their class
  std::string name;       // classes
  // Guards ints and frameData. onFrame() calls error() while holding it, so the lock order is
  // fieldsMutex first, then mutex_; taking them the other way round could deadlock.
  std::mutex fieldsMutex;
  std::map<std::string, int64_t> ints;  // frame fields by name
  // Borrowed: storing a buffer here makes no reference, so the buffer's own reference must stay
  // alive until onFrame() has read it.
  Object* frameData = nullptr;
  uint8_t* address = nullptr;  // buffers
  int64_t capacity = 0;
};

namespace {

ThreadSafeJni* gJni = nullptr;
thread_local std::unique_ptr<JNIEnv> tEnv;
// One flag per thread, as in JNI, so a callback that throws on one thread leaves the others
// unaffected.
thread_local bool tException = false;

ThreadSafeJni& J() { return *gJni; }

// Field ids are the field names (interned here).
jfieldID fieldId(const char* name) {
  static std::mutex m;
  static std::map<std::string, std::unique_ptr<std::string>> names;
  std::lock_guard<std::mutex> lock(m);
  auto& p = names[name];
  // Entries are never removed, so a name gives the same pointer for the life of the process and an
  // id can be cached and used from other threads.
  if (!p) p = std::make_unique<std::string>(name);
  return reinterpret_cast<jfieldID>(p.get());
}
const std::string& fieldName(jfieldID id) { return *reinterpret_cast<const std::string*>(id); }

// A token that is compared and never dereferenced.
jmethodID kOnFrame = reinterpret_cast<jmethodID>(0x0F);
constexpr char kOnFrameSig[] = "(Lcom/dravik/sdk/DvFrame;Lcom/dravik/sdk/DvFrame;Lcom/dravik/sdk/DvFrame;)V";

// Any JNI function the delivery path is not expected to use: a test failure, not a crash.
void unsupported() {
  std::fprintf(stderr, "ThreadSafeJni: unsupported JNI function called\n");
  std::abort();
}

jclass JNICALL FindClass(JNIEnv*, const char* name) {
  if (std::strcmp(name, "com/dravik/sdk/DvFrame") == 0)
    return static_cast<jclass>(J().newRef(J().frameClass_, false));
  // As in JNI, a failed lookup returns null and leaves an exception pending, which the caller has
  // to clear before its next callback call.
  tException = true;
  return nullptr;
}
jobject JNICALL NewGlobalRef(JNIEnv*, jobject ref) {
  if (ref == nullptr) return nullptr;
  ThreadSafeJni::Object* o = J().deref(ref, "NewGlobalRef");
  return o ? J().newRef(o, true) : nullptr;
}
void JNICALL DeleteGlobalRef(JNIEnv*, jobject ref) { J().deleteRef(ref, true, "DeleteGlobalRef"); }
void JNICALL DeleteLocalRef(JNIEnv*, jobject ref) { J().deleteRef(ref, false, "DeleteLocalRef"); }
jobject JNICALL NewLocalRef(JNIEnv*, jobject ref) {
  if (ref == nullptr) return nullptr;
  ThreadSafeJni::Object* o = J().deref(ref, "NewLocalRef");
  return o ? J().newRef(o, false) : nullptr;
}
jboolean JNICALL IsSameObject(JNIEnv*, jobject a, jobject b) {
  // Null equals only null. Answering here keeps deref() from recording a legal null argument as an
  // error.
  if (a == nullptr || b == nullptr) return a == b;
  // Two references to one object are different Ref pointers, so the objects behind them are
  // compared.
  return J().deref(a, "IsSameObject") == J().deref(b, "IsSameObject");
}
jclass JNICALL GetObjectClass(JNIEnv*, jobject ref) {
  ThreadSafeJni::Object* o = J().deref(ref, "GetObjectClass");
  // The class comes back as a new local reference. Nothing here drops local references by itself,
  // not even detaching, so it lives until DeleteLocalRef.
  return o ? static_cast<jclass>(J().newRef(o->cls, false)) : nullptr;
}
jmethodID JNICALL GetMethodID(JNIEnv*, jclass cls, const char* name, const char* sig) {
  ThreadSafeJni::Object* c = J().deref(cls, "GetMethodID");
  // The prefix test accepts both "Callback" and "CallbackThrowing"; the signature has to match in
  // full.
  if (c != nullptr && c != J().byteBufferClass_ && c->kind == ThreadSafeJni::Object::Class &&
      c->name.rfind("Callback", 0) == 0 && std::strcmp(name, "onFrame") == 0 &&
      std::strcmp(sig, kOnFrameSig) == 0)
    return kOnFrame;
  tException = true;
  return nullptr;
}
jfieldID JNICALL GetFieldID(JNIEnv*, jclass cls, const char* name, const char*) {
  if (J().deref(cls, "GetFieldID") != J().frameClass_) {
    tException = true;
    return nullptr;
  }
  // Any field name is accepted. A misspelt one shows up only in onFrame(), where the field it
  // should have set reads as 0.
  return fieldId(name);
}
jobject JNICALL AllocObject(JNIEnv*, jclass cls) {
  ThreadSafeJni::Object* c = J().deref(cls, "AllocObject");
  if (c != J().frameClass_) {
    J().error("AllocObject of a class other than DvFrame");
    return nullptr;
  }
  auto* o = new ThreadSafeJni::Object{ThreadSafeJni::Object::Frame};
  o->cls = c;
  return J().newRef(o, false);
}
jobject JNICALL NewDirectByteBuffer(JNIEnv*, void* address, jlong capacity) {
  auto* o = new ThreadSafeJni::Object{ThreadSafeJni::Object::Buffer};
  o->cls = J().byteBufferClass_;
  o->address = static_cast<uint8_t*>(address);
  o->capacity = capacity;
  return J().newRef(o, false);
}
void setField(jobject obj, jfieldID id, int64_t v) {
  ThreadSafeJni::Object* o = J().deref(obj, "Set*Field");
  if (o == nullptr) return;
  std::lock_guard<std::mutex> lock(o->fieldsMutex);
  o->ints[fieldName(id)] = v;
}
void JNICALL SetIntField(JNIEnv*, jobject obj, jfieldID id, jint v) { setField(obj, id, v); }
void JNICALL SetLongField(JNIEnv*, jobject obj, jfieldID id, jlong v) { setField(obj, id, v); }
void JNICALL SetObjectField(JNIEnv*, jobject obj, jfieldID id, jobject value) {
  ThreadSafeJni::Object* o = J().deref(obj, "SetObjectField");
  ThreadSafeJni::Object* v = value ? J().deref(value, "SetObjectField value") : nullptr;
  // Both references have been checked by now, so a deleted one is recorded even when the field is
  // another one and the value is dropped.
  if (o == nullptr || fieldName(id) != "frameData") return;
  std::lock_guard<std::mutex> lock(o->fieldsMutex);
  o->frameData = v;
}
void JNICALL CallVoidMethodV(JNIEnv*, jobject obj, jmethodID m, va_list ap) {
  // The misuse is recorded but the call still goes ahead, so the delivery is counted.
  if (J().pendingException()) J().error("CallVoidMethod with an exception pending");
  ThreadSafeJni::Object* o = J().deref(obj, "CallVoidMethod");
  if (o == nullptr) return;
  if (m != kOnFrame) {
    J().error("CallVoidMethod of an unknown method");
    return;
  }
  // The arguments must be read in the order of kOnFrameSig, since a va_list carries no names or
  // types.
  jobject depth = va_arg(ap, jobject);
  jobject ir = va_arg(ap, jobject);
  jobject colour = va_arg(ap, jobject);
  J().onFrame(o, depth, ir, colour);
  // Raised after the delivery has been booked, and pending until this thread calls ExceptionClear.
  if (o->cls == J().throwingCallbackClass_) tException = true;
}
void JNICALL CallVoidMethod(JNIEnv* env, jobject obj, jmethodID m, ...) {
  va_list ap;
  va_start(ap, m);
  CallVoidMethodV(env, obj, m, ap);
  va_end(ap);
}
jboolean JNICALL ExceptionCheck(JNIEnv*) { return tException; }
void JNICALL ExceptionClear(JNIEnv*) { tException = false; }
jthrowable JNICALL ExceptionOccurred(JNIEnv*) { return nullptr; }
void JNICALL ExceptionDescribe(JNIEnv*) {}

JNINativeInterface_ makeEnvTable() {
  JNINativeInterface_ t;
  void** slots = reinterpret_cast<void**>(&t);
  // Every slot is filled before the known ones are overwritten, so an unlisted function ends in
  // unsupported() with a message instead of a jump through an indeterminate pointer.
  for (size_t i = 0; i < sizeof t / sizeof(void*); ++i) slots[i] = reinterpret_cast<void*>(&unsupported);
  t.FindClass = FindClass;
  t.NewGlobalRef = NewGlobalRef;
  t.DeleteGlobalRef = DeleteGlobalRef;
  t.DeleteLocalRef = DeleteLocalRef;
  t.NewLocalRef = NewLocalRef;
  t.IsSameObject = IsSameObject;
  t.GetObjectClass = GetObjectClass;
  t.GetMethodID = GetMethodID;
  t.GetFieldID = GetFieldID;
  t.AllocObject = AllocObject;
  t.NewDirectByteBuffer = NewDirectByteBuffer;
  t.SetIntField = SetIntField;
  t.SetLongField = SetLongField;
  t.SetObjectField = SetObjectField;
  t.CallVoidMethod = CallVoidMethod;
  t.CallVoidMethodV = CallVoidMethodV;
  t.ExceptionCheck = ExceptionCheck;
  t.ExceptionClear = ExceptionClear;
  t.ExceptionOccurred = ExceptionOccurred;
  t.ExceptionDescribe = ExceptionDescribe;
  return t;
}
const JNINativeInterface_ kEnvTable = makeEnvTable();

JNIEnv* threadEnv() {
  // Created on the thread's first use and freed when the thread ends. This alone does not count as
  // attaching.
  if (!tEnv) {
    tEnv = std::make_unique<JNIEnv>();
    tEnv->functions = &kEnvTable;
  }
  return tEnv.get();
}

jint JNICALL AttachCurrentThread(JavaVM*, void** penv, void*) {
  *penv = threadEnv();
  // Each call counts, even on a thread already attached, so attachedThreads() returns to 0 only if
  // attach and detach calls are paired.
  J().attach();
  return JNI_OK;
}
jint JNICALL DetachCurrentThread(JavaVM*) {
  J().detach();
  return JNI_OK;
}
jint JNICALL GetEnv(JavaVM*, void** penv, jint) {
  *penv = threadEnv();
  // Succeeds on every thread, attached or not, and leaves the attach count alone.
  return JNI_OK;
}
jint JNICALL DestroyJavaVM(JavaVM*) { return JNI_OK; }

JNIInvokeInterface_ makeVmTable() {
  JNIInvokeInterface_ t{};
  t.AttachCurrentThread = AttachCurrentThread;
  t.DetachCurrentThread = DetachCurrentThread;
  t.GetEnv = GetEnv;
  t.DestroyJavaVM = DestroyJavaVM;
  t.AttachCurrentThreadAsDaemon = AttachCurrentThread;
  return t;
}
const JNIInvokeInterface_ kVmTable = makeVmTable();

}  // namespace

ThreadSafeJni::ThreadSafeJni() {
  auto cls = [&](const char* name) {
    auto* o = new Object{Object::Class};
    o->name = name;
    objects_.push_back(o);
    return o;
  };
  frameClass_ = cls("com/dravik/sdk/DvFrame");
  callbackClass_ = cls("Callback");
  throwingCallbackClass_ = cls("CallbackThrowing");
  byteBufferClass_ = cls("java/nio/DirectByteBuffer");
  vm_.functions = &kVmTable;
  gJni = this;
  // Comes last, so that the function table and gJni are in place before the machine is published.
  setVM(&vm_);
}

ThreadSafeJni::~ThreadSafeJni() {
  setVM(nullptr);
  gJni = nullptr;
  for (Ref* r : refs_) {
    // Frames and buffers are reachable only through their references, classes and callbacks
    // through objects_ as well. Splitting the deletion this way frees each object once.
    if (r->object->kind == Object::Frame || r->object->kind == Object::Buffer) delete r->object;
    delete r;
  }
  for (Object* o : objects_) delete o;
}

ThreadSafeJni& ThreadSafeJni::instance() {
  static ThreadSafeJni* jni = new ThreadSafeJni();
  return *jni;
}

void ThreadSafeJni::resetBooks() {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.clear();
  log_.clear();
  // Lets the next test's camera start again from a low frame index without being reported as going
  // back. Live references and the attach count carry over.
  haveLast_ = false;
  deliveries_ = 0;
}

JNIEnv* ThreadSafeJni::env() { return threadEnv(); }

jobject ThreadSafeJni::newCallbackGlobalRef(bool throwing) {
  auto* o = new Object{Object::Callback};
  o->cls = throwing ? throwingCallbackClass_ : callbackClass_;
  return newRef(o, true);
}

jobject ThreadSafeJni::newRef(Object* o, bool global) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A callback may get several references but must enter objects_ once, or the destructor would
  // delete it twice.
  if (o->kind == Object::Callback && std::find(objects_.begin(), objects_.end(), o) == objects_.end())
    objects_.push_back(o);
  auto* r = new Ref{o, global};
  refs_.insert(r);
  return reinterpret_cast<jobject>(r);
}

ThreadSafeJni::Object* ThreadSafeJni::deref(jobject ref, const char* what) {
  if (ref == nullptr) {
    error(std::string(what) + " through a null reference");
    return nullptr;
  }
  auto* r = reinterpret_cast<Ref*>(ref);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The address is looked up before anything behind it is read, so a freed Ref is not touched.
    // The lock ends before error(), which takes the same mutex. The caller must keep the reference
    // alive while it uses the object.
    if (refs_.count(r) != 0) return r->object;
  }
  error(std::string(what) + " through a deleted reference");
  return nullptr;
}

void ThreadSafeJni::deleteRef(jobject ref, bool global, const char* what) {
  if (ref == nullptr) return;
  auto* r = reinterpret_cast<Ref*>(ref);
  Object* drop = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refs_.erase(r) == 0) {
      // Pushed directly because mutex_ is already held and error() would lock it again.
      if (errors_.size() < 100) errors_.push_back(std::string(what) + " of a deleted reference");
      return;
    }
    // A reference of the wrong kind is reported and still deleted.
    if (r->global != global && errors_.size() < 100)
      errors_.push_back(std::string(what) + " of the wrong kind of reference");
    // Relies on a frame or buffer having a single reference. The object itself is deleted after
    // the lock is released.
    if (r->object->kind == Object::Frame || r->object->kind == Object::Buffer) drop = r->object;
    delete r;
  }
  delete drop;
}

void ThreadSafeJni::error(const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (errors_.size() < 100) errors_.push_back(what);
}

bool ThreadSafeJni::pendingException() const { return tException; }
void ThreadSafeJni::setPendingException(bool on) { tException = on; }

// The application's onFrame: every part is a DvFrame whose buffer holds
// exactly its pixels, all of which are read (the sanitizers see a buffer
// that reaches past the frame).
void ThreadSafeJni::onFrame(Object* callback, jobject depth, jobject ir, jobject colour) {
  (void)callback;
  Delivery d{0, 0, depth != nullptr, ir != nullptr, colour != nullptr};
  // Stays true until a part passes the checks; that part's index and timestamp become the
  // delivery's, and later parts must match them.
  bool first = true;
  for (jobject part : {depth, ir, colour}) {
    if (part == nullptr) continue;
    Object* f = deref(part, "onFrame argument");
    if (f == nullptr || f->kind != Object::Frame) {
      error("onFrame argument is not a DvFrame");
      continue;
    }
    std::lock_guard<std::mutex> lock(f->fieldsMutex);
    const int64_t w = f->ints["width"], h = f->ints["height"], bpp = f->ints["bytesPerPixel"];
    // A 640 x 480 frame of 3 bytes per pixel needs a capacity of exactly 921600. The sign checks
    // matter because two negative sizes multiply to a positive product.
    if (f->frameData == nullptr || f->frameData->capacity != w * h * bpp || w <= 0 || h <= 0) {
      error("DvFrame buffer does not hold width x height x bytesPerPixel bytes");
      continue;
    }
    volatile uint8_t sum = 0;
    // One byte in every 64 is read and then the last one: a capacity of 100 reads offsets 0, 64
    // and 99. The volatile sum keeps the compiler from dropping the reads.
    for (int64_t k = 0; k < f->frameData->capacity; k += 64) sum = sum + f->frameData->address[k];
    sum = sum + f->frameData->address[f->frameData->capacity - 1];
    // Undoes the sign extension of a jint: index 2147483648 arrives as -2147483648 and is turned
    // back here.
    const auto index = static_cast<uint32_t>(f->ints["frameIndex"]);
    const auto stamp = static_cast<uint64_t>(f->ints["timeStamp"]);
    if (first) {
      d.frameIndex = index;
      d.timeStamp = stamp;
      first = false;
    } else if (index != d.frameIndex || stamp != d.timeStamp) {
      error("parts of one delivery carry different frame indexes or timestamps");
    }
  }
  {
    // Comparison and update share one lock. After index 7, another 7 or a 5 is an error, while 9
    // is accepted because frames may be skipped.
    std::lock_guard<std::mutex> lock(mutex_);
    // The composite frame counter never goes back: an index seen again is a frame delivered twice.
    if (!first && haveLast_ && d.frameIndex <= lastIndex_ && errors_.size() < 100)
      errors_.push_back("frame index " + std::to_string(d.frameIndex) + " delivered after " +
                        std::to_string(lastIndex_));
    // A delivery without a valid part leaves the last index as it was, yet is still logged and
    // counted.
    if (!first) {
      lastIndex_ = d.frameIndex;
      haveLast_ = true;
    }
    if (log_.size() < kLogLimit) log_.push_back(d);
  }
  // Raised after the log entry is stored, so a test that waits for a count then finds those
  // deliveries in the log, up to kLogLimit.
  ++deliveries_;
}

std::vector<ThreadSafeJni::Delivery> ThreadSafeJni::deliveryLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy made under the lock, so the caller can walk it while deliveries go on.
  return log_;
}

int ThreadSafeJni::liveGlobalRefs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  // Class references are left out because the engines keep one to the DvFrame class for the whole
  // process, which would otherwise look like a leak.
  for (const Ref* r : refs_) n += r->global && r->object->kind != Object::Class;
  return n;
}

std::vector<std::string> ThreadSafeJni::errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

}  // namespace tarnel::test
