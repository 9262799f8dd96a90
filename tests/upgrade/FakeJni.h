// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A minimal JNI environment for tests: objects, local/global references, strings,
// method look-up and void calls, with reference and exception bookkeeping.
#pragma once

#include <jni.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::test {

// One test at a time may own a FakeJni (its functions find it through a
// process-wide pointer). Not thread-safe.
class FakeJni {
 public:
  struct Object {
    bool isString = false;
    std::string text;             // strings
    bool hasStatusMethod = true;  // callback objects: has onUpgradeStatus(II)V
    std::vector<std::pair<int, int>> calls;
  };

  FakeJni();
  ~FakeJni();
  FakeJni(const FakeJni&) = delete;
  FakeJni& operator=(const FakeJni&) = delete;

  JNIEnv* env() { return &env_; }

  // A new object with one local reference to it.
  jobject newCallback(bool hasStatusMethod = true);
  jstring newString(const std::string& text);
  Object& object(jobject ref);

  int liveGlobalRefs() const;
  int liveUtfChars() const { return utfChars_; }
  // Misuse seen: deleting a dead or wrong-kind reference, calling through a
  // dead reference, a JNI call with an exception pending.
  const std::vector<std::string>& errors() const { return errors_; }
  bool exceptionPending() const { return exception_; }

  // Behaviour switches.
  bool failGetObjectClass = false;
  bool callbackThrows = false;
  // Runs inside every onUpgradeStatus call (a Java callback's own work).
  std::function<void()> onCall;
  // Local references the code under test made (NewLocalRef, GetObjectClass)
  // and has not deleted.
  int liveNativeLocalRefs() const;

  // Implementation, used by the function table.
  struct Ref {
    Object* target;
    bool global;
    bool live;
    bool isClass;
    bool madeByNative = false;
  };
  static FakeJni* current;
  Ref* ref(jobject obj, const char* what);
  jobject addRef(Object* target, bool global, bool isClass = false);
  void error(const std::string& e) { errors_.push_back(e); }
  void checkNoException(const char* what) {
    if (exception_) error(std::string(what) + " with an exception pending");
  }

  bool exception_ = false;
  int utfChars_ = 0;

 private:
  JNINativeInterface_ table_{};
  JNIEnv env_{};
  std::vector<std::unique_ptr<Object>> objects_;
  std::vector<std::unique_ptr<Ref>> refs_;
  std::vector<std::string> errors_;
};

}  // namespace tarnel::test
