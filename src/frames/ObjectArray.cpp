// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Growable array of frame pointers.
#include "frames/ObjectArray.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tarnel {

namespace {
// Keeps frame pointers packed at the front of a heap block, so taking from the front gives a queue
// and taking from the back gives a stack. Growth moves them to a zeroed block twice the size;
// removals leave the block as it is, and clearing brings it back to two slots.
constexpr int32_t kMinCapacity = 2;

uvc_frame** allocElements(int32_t capacity) {
  auto* p = static_cast<uvc_frame**>(std::calloc(static_cast<size_t>(capacity), sizeof(uvc_frame*)));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

ObjectArray::ObjectArray()
    : elements_(allocElements(kMinCapacity)),
      minCapacity_(kMinCapacity),
      capacity_(kMinCapacity),
      count_(0) {}

ObjectArray::~ObjectArray() { std::free(elements_); }

int ObjectArray::put(uvc_frame* frame) {
  if (frame == nullptr) return count_;
  if (count_ >= capacity_) {
    const int32_t newCapacity = capacity_ == 0 ? 2 : capacity_ * 2;
    // Allocated before the old block is freed, so a bad_alloc leaves the array unchanged.
    uvc_frame** grown = allocElements(newCapacity);
    if (count_ > 0) std::memcpy(grown, elements_, static_cast<size_t>(count_) * sizeof(uvc_frame*));
    std::free(elements_);
    elements_ = grown;
    capacity_ = newCapacity;
  }
  elements_[count_++] = frame;
  return count_;
}

uvc_frame* ObjectArray::removeFirst() {
  if (count_ <= 0) return nullptr;
  uvc_frame* first = elements_[0];
  --count_;
  // The ranges overlap, hence memmove. With three elements, two pointers move down and slot 2 is
  // nulled.
  if (count_ > 0) std::memmove(elements_, elements_ + 1, static_cast<size_t>(count_) * sizeof(uvc_frame*));
  elements_[count_] = nullptr;
  return first;
}

uvc_frame* ObjectArray::removeLast() {
  if (count_ <= 0) return nullptr;
  uvc_frame* last = elements_[--count_];
  elements_[count_] = nullptr;
  return last;
}

void ObjectArray::clear() {
  // When the block is kept, its old pointers stay in the slots; at() hides them by checking
  // count_.
  count_ = 0;
  if (capacity_ != minCapacity_) {
    uvc_frame** shrunk = allocElements(minCapacity_);
    std::free(elements_);
    elements_ = shrunk;
    capacity_ = minCapacity_;
  }
}

}  // namespace tarnel
