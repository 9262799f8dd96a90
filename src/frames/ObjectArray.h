// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Growable array of frame pointers: the storage of every frame queue and of the frame pool.
#pragma once

#include <cstdint>

#include "frames/uvc_frame.h"

namespace tarnel {

// Not thread-safe: every owner guards its array with its own mutex.
// The array never owns the frames it points to.
class ObjectArray {
 public:
  ObjectArray();
  ~ObjectArray();
  ObjectArray(const ObjectArray&) = delete;
  ObjectArray& operator=(const ObjectArray&) = delete;

  // Appends `frame`; a null pointer is ignored. Doubles the capacity when full
  // (a capacity of 0 becomes 2). Returns the element count afterwards.
  int put(uvc_frame* frame);
  // Removes and returns the first element (null when empty); the rest move down.
  uvc_frame* removeFirst();
  // Removes and returns the last element (null when empty).
  uvc_frame* removeLast();
  // Count to 0; storage back to the minimum capacity when it differs.
  void clear();

  uvc_frame* at(int index) const { return (index >= 0 && index < count_) ? elements_[index] : nullptr; }
  int size() const { return count_; }
  int capacity() const { return capacity_; }
  bool empty() const { return count_ == 0; }

 private:
  uvc_frame** elements_;
  int32_t minCapacity_;
  int32_t capacity_;
  int32_t count_;
};

}  // namespace tarnel
