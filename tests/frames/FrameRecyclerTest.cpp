// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the frame recycler: reuse, size changes, the bound, foreign frames, threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "frames/FrameAlloc.h"
#include "frames/FrameQueue.h"
#include "frames/FrameRecycler.h"

namespace tarnel {
namespace {

uvc_frame* heapFrameOf(size_t bytes) {
  uvc_frame* f = newFrameRecord();
  f->data = std::malloc(bytes);
  f->data_bytes = bytes;
  return f;
}

TEST(FrameRecyclerTest, AReleasedFrameServesTheNextTakeWithAClearedRecord) {
  FrameRecycler frames;
  uvc_frame* a = frames.take(1228800);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->data, nullptr);
  EXPECT_EQ(a->data_bytes, 1228800u);
  std::memset(a->data, 0x5A, 1228800);  // the whole asked size is writable
  void* const buffer = a->data;
  a->sequence = 7;
  a->width = 480;
  a->depthStatus = 1;
  a->data_bytes = 12;
  frames.release(a);
  EXPECT_EQ(frames.held(), 1);

  uvc_frame* b = frames.take(1228800);
  ASSERT_EQ(b, a);
  EXPECT_EQ(b->data, buffer);
  EXPECT_EQ(frames.allocations(), 1u);
  EXPECT_EQ(b->data_bytes, 1228800u);
  EXPECT_EQ(b->sequence, 0u);
  EXPECT_EQ(b->width, 0u);
  EXPECT_EQ(b->depthStatus, 0u);
  EXPECT_EQ(b->library_owns_data, 0);
  EXPECT_EQ(frames.held(), 0);
  frames.release(b);
}

TEST(FrameRecyclerTest, SizesThatVaryOrGrowAreServed) {
  struct Case {
    const char* what;
    size_t first, second;
    bool reused;
  };
  const Case cases[] = {
      {"same size", 921600, 921600, true},
      {"smaller", 921600, 1000, true},
      {"a compressed block a little larger", 70000, 76000, true},
      {"twice as large", 70000, 140000, false},
      {"empty", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRecycler frames;
    uvc_frame* a = frames.take(c.first);
    ASSERT_NE(a, nullptr);
    frames.release(a);
    uvc_frame* b = frames.take(c.second);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(frames.allocations(), c.reused ? 1u : 2u);
    EXPECT_EQ(b->data_bytes, c.second);
    if (c.second > 0) std::memset(b->data, 1, c.second);
    // A spare too small for the request is dropped, not kept for ever.
    EXPECT_EQ(frames.held(), 0);
    frames.release(b);
  }
}

TEST(FrameRecyclerTest, KeepsAtMostItsBoundAndFreesTheRest) {
  FrameRecycler frames(2);
  std::vector<uvc_frame*> out;
  for (int i = 0; i < 5; ++i) out.push_back(frames.take(4096));
  for (uvc_frame* f : out) frames.release(f);
  EXPECT_EQ(frames.held(), 2);
  EXPECT_GE(frames.heldBytes(), 2u * 4096);  // the two spares' buffers, with their headroom
  EXPECT_LE(frames.heldBytes(), 2u * (4096 + (256u << 10)));
  // The newest spares come back first; the freed ones are gone (the sanitiser
  // builds report a leak or a double free here).
  EXPECT_EQ(frames.take(4096), out[1]);
  EXPECT_EQ(frames.take(4096), out[0]);
  frames.release(out[0]);
  frames.release(out[1]);
  frames.trim();
  EXPECT_EQ(frames.held(), 0);
  EXPECT_EQ(frames.heldBytes(), 0u);
  frames.release(nullptr);
  EXPECT_EQ(frames.held(), 0);
}

// Large frames: the spares' buffers stay within kMaxSpareBytes together.
TEST(FrameRecyclerTest, KeepsLargeFramesWithinItsByteBound) {
  FrameRecycler frames;
  const size_t big = 1920u * 1080 * 7;  // a 1080p frame for delivery
  std::vector<uvc_frame*> out;
  for (int i = 0; i < FrameRecycler::kDefaultKeep; ++i) out.push_back(frames.take(big));
  for (uvc_frame* f : out) frames.release(f);
  EXPECT_GE(frames.held(), 1);
  EXPECT_LE(static_cast<size_t>(frames.held()) * big, FrameRecycler::kMaxSpareBytes);
  EXPECT_LT(frames.held(), FrameRecycler::kDefaultKeep);
  // Those kept serve as before.
  const uint64_t allocated = frames.allocations();
  uvc_frame* again = frames.take(big);
  EXPECT_EQ(frames.allocations(), allocated);
  frames.release(again);
  frames.trim();
  EXPECT_EQ(frames.held(), 0);
  frames.release(frames.take(big));
  EXPECT_EQ(frames.held(), 1) << "a trim gives the byte budget back";
}

TEST(FrameRecyclerTest, ForeignFramesAreFreedNotKept) {
  FrameRecycler frames, other;
  frames.release(heapFrameOf(64));
  EXPECT_EQ(frames.held(), 0);

  frames.release(other.take(64));
  EXPECT_EQ(frames.held(), 0);
  EXPECT_EQ(other.held(), 0);

  // Without a recycler takeFrame makes a plain heap frame, which recycle frees
  // (the sanitiser builds report a leak otherwise); a recycled frame goes
  // back to the recycler it came from.
  uvc_frame* loose = takeFrame(nullptr, 100);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose->source, nullptr);
  EXPECT_EQ(loose->data_bytes, 100u);
  FrameRecycler::recycle(loose);
  EXPECT_EQ(frames.held(), 0);
  FrameRecycler::recycle(other.take(64));
  EXPECT_EQ(other.held(), 1);
  EXPECT_EQ(frames.held(), 0);
}

TEST(FrameRecyclerTest, QueuePathsThatFreeRecycledFramesStaySound) {
  FrameRecycler frames;
  FrameQueue queue;
  std::atomic<bool> running{true};
  // The copying put's copy is a plain frame: handed to the recycler it is
  // freed, and the original can still come back.
  uvc_frame* original = frames.take(256);
  std::memset(original->data, 3, 256);
  ASSERT_EQ(queue.putCopyBounded(original, running), FrameQueue::PutResult::Queued);
  uvc_frame* copy = queue.takeFifo(running);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->source, nullptr);
  frames.release(copy);
  EXPECT_EQ(frames.held(), 0);
  frames.release(original);
  EXPECT_EQ(frames.held(), 1);

  // Frames the queue drops (stale ones at a keep-newest-two take, a refused
  // handed-over put, those left at a clear) go back to their recycler; a
  // plain frame among them is freed.
  frames.trim();
  for (int i = 0; i < 4; ++i) queue.put(frames.take(256));
  queue.put(heapFrameOf(256));
  uvc_frame* taken = queue.takeKeepNewestTwo(running);  // drops the three oldest
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(frames.held(), 3);
  frames.release(taken);
  queue.clear();  // the plain frame
  EXPECT_EQ(frames.held(), 4);
  const uint64_t allocated = frames.allocations();
  for (int i = 0; i < FrameQueue::kMaxBounded; ++i)
    ASSERT_EQ(queue.putOwnedBounded(frames.take(256), running), FrameQueue::PutResult::Queued);
  EXPECT_EQ(frames.allocations(), allocated);  // all four from the spares
  EXPECT_EQ(queue.putOwnedBounded(frames.take(256), running), FrameQueue::PutResult::Refused);  // full
  EXPECT_EQ(frames.held(), 1);
  queue.clear();
  EXPECT_EQ(frames.held(), FrameQueue::kMaxBounded + 1);
  // Once its recycler is gone a frame is freed.
  uvc_frame* orphan = nullptr;
  {
    FrameRecycler gone;
    orphan = gone.take(32);
  }
  FrameRecycler::recycle(orphan);
}

TEST(FrameRecyclerTest, ProducerAndConsumerOnTwoThreads) {
  FrameRecycler frames;
  FrameQueue queue;
  std::atomic<bool> running{true};
  constexpr int kFrames = 2000;
  std::thread consumer([&] {
    for (int got = 0; got < kFrames;) {
      uvc_frame* f = queue.takeFifo(running);
      if (f == nullptr) continue;
      EXPECT_EQ(static_cast<uint8_t*>(f->data)[0], static_cast<uint8_t>(f->sequence));
      frames.release(f);
      ++got;
    }
  });
  for (int i = 0; i < kFrames; ++i) {
    uvc_frame* f = frames.take(8192);
    ASSERT_NE(f, nullptr);
    f->sequence = static_cast<uint32_t>(i);
    static_cast<uint8_t*>(f->data)[0] = static_cast<uint8_t>(i);
    // At most four queued, as on the engine's bounded queue.
    while (queue.size() >= FrameQueue::kMaxBounded) std::this_thread::yield();
    queue.put(f);
  }
  consumer.join();
  // A stream of 2000 frames got by with a handful of allocations.
  EXPECT_LE(frames.allocations(), static_cast<uint64_t>(FrameRecycler::kDefaultKeep));
  EXPECT_GE(frames.held(), 1);
}

}  // namespace
}  // namespace tarnel
