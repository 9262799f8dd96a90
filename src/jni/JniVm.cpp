// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The process's Java virtual machine pointer.
#include "jni/JniVm.h"

#include <atomic>

namespace tarnel {

namespace {
std::atomic<JavaVM*> gVm{nullptr};
}  // namespace

void setVM(JavaVM* vm) { gVm.store(vm); }

JavaVM* getVM() { return gVm.load(); }

}  // namespace tarnel
