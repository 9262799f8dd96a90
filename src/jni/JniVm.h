// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The process's Java virtual machine, kept for the engine's worker threads.
#pragma once

#include <jni.h>

namespace tarnel {

// Thread-safe. Null means no virtual machine: worker threads then run
// unattached with a null JNIEnv.
void setVM(JavaVM* vm);
JavaVM* getVM();

}  // namespace tarnel
