// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A few threads of one mapper that share the parts of a pass with the calling thread.
#include "registration/StripeWorkers.h"

#include <exception>

#include "platform/Log.h"

namespace tarnel {

StripeWorkers::StripeWorkers(int helpers) {
  for (int i = 0; i < helpers; ++i) {
    try {
      threads_.emplace_back(&StripeWorkers::helperLoop, this);
    } catch (const std::exception& e) {
      // The calling thread and the helpers started do all the parts.
      LOGW("mapping helper thread not started (%s)", e.what());
      break;
    }
  }
}

StripeWorkers::~StripeWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void StripeWorkers::drain(const std::function<void(int)>& body, int parts) {
  for (int i = next_.fetch_add(1); i < parts; i = next_.fetch_add(1)) body(i);
}

void StripeWorkers::run(int parts, const std::function<void(int)>& body) {
  if (parts <= 0) return;
  if (threads_.empty() || parts == 1) {
    for (int i = 0; i < parts; ++i) body(i);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    body_ = &body;
    parts_ = parts;
    next_.store(0);
    ++generation_;
  }
  wake_.notify_all();
  drain(body, parts);
  // Every part is handed out; wait for the helpers still inside one, and
  // close the job so that a helper waking only now does not join it.
  std::unique_lock<std::mutex> lock(mutex_);
  body_ = nullptr;
  done_.wait(lock, [this] { return active_ == 0; });
}

void StripeWorkers::helperLoop() {
  unsigned seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || (body_ != nullptr && generation_ != seen); });
    if (stopping_) return;
    seen = generation_;
    const std::function<void(int)>* body = body_;
    const int parts = parts_;
    ++active_;
    lock.unlock();
    drain(*body, parts);
    lock.lock();
    if (--active_ == 0) done_.notify_all();
  }
}

}  // namespace tarnel
