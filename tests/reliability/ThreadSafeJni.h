// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A thread-safe stand-in Java virtual machine for the delivery path: attach, references, DvFrame objects and
// onFrame calls.
#pragma once

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarnel::test {

// Installed as the process's virtual machine (setVM) for its lifetime, so the
// engine's worker threads attach to it and the frame callback thread
// delivers through it. Every thread gets an environment of its own. It keeps
// the books a real virtual machine's checked mode would: live global
// references, calls through deleted references, JNI calls the delivery path
// has no business making. Each onFrame call is checked (every part's buffer
// has width x height x bytes per pixel bytes and is read end to end) and
// counted. Thread-safe.
class ThreadSafeJni {
 public:
  // The process's one virtual machine, as on a device: made on first use and
  // never destroyed (the engines keep a process-wide reference to the DvFrame
  // class). resetBooks() starts each test's counts afresh.
  static ThreadSafeJni& instance();
  void resetBooks();

  ThreadSafeJni();
  ~ThreadSafeJni();
  ThreadSafeJni(const ThreadSafeJni&) = delete;
  ThreadSafeJni& operator=(const ThreadSafeJni&) = delete;

  JNIEnv* env();  // the calling thread's environment (attached on first use)

  // A new IFrameCallback object; the global reference the native interface
  // would hand to setFrameCallback. throwing: its onFrame throws.
  jobject newCallbackGlobalRef(bool throwing = false);

  struct Delivery {
    uint32_t frameIndex;
    uint64_t timeStamp;
    bool depth, ir, colour;
  };
  uint64_t deliveries() const { return deliveries_.load(); }
  std::vector<Delivery> deliveryLog() const;  // the first 10,000
  int liveGlobalRefs() const;
  int attachedThreads() const { return attached_.load(); }
  std::vector<std::string> errors() const;

  // Implementation, used by the function tables.
  struct Object;
  struct Ref {
    Object* object;
    bool global;
  };
  jobject newRef(Object* o, bool global);
  Object* deref(jobject ref, const char* what);
  void deleteRef(jobject ref, bool global, const char* what);
  void error(const std::string& what);
  void onFrame(Object* callback, jobject depth, jobject ir, jobject colour);
  bool pendingException() const;
  void setPendingException(bool on);
  void attach() { ++attached_; }
  void detach() { --attached_; }

  JavaVM vm_;
  Object* frameClass_ = nullptr;
  Object* callbackClass_ = nullptr;
  Object* throwingCallbackClass_ = nullptr;
  Object* byteBufferClass_ = nullptr;

 private:
  mutable std::mutex mutex_;
  std::vector<Object*> objects_;  // classes and callbacks, freed at destruction
  // Live references. A deleted one is freed at once (a later use is a
  // use-after-free for the address sanitizer and unknown here); DvFrame and
  // buffer objects go with their only reference, so memory stays flat.
  std::unordered_set<Ref*> refs_;
  std::vector<std::string> errors_;
  static constexpr size_t kLogLimit = 10000;  // deliveries kept for deliveryLog()
  std::vector<Delivery> log_;
  uint32_t lastIndex_ = 0;
  bool haveLast_ = false;
  std::atomic<uint64_t> deliveries_{0};
  std::atomic<int> attached_{0};
};

}  // namespace tarnel::test
