// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the pointer array, the frame pool and the queue rules.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "colour/ColourProcessor.h"
#include "frames/FrameAlloc.h"
#include "frames/FramePool.h"
#include "frames/FrameQueue.h"
#include "frames/ObjectArray.h"
#include "preview/ColourStage.h"
#include "preview/DepthIrStage.h"
#include "preview/UVCPreview.h"

namespace tarnel {
namespace {

// Builds a queue-ready frame whose sequence and buffer bytes both derive from id, so a test can
// tell frames apart. With bytes == 0 no buffer is allocated and data stays as newFrameRecord()
// left it. The caller owns the result until it hands it to a queue or calls freeFrame().
uvc_frame* heapFrame(uint32_t id, size_t bytes = 8) {
  uvc_frame* f = newFrameRecord();
  f->sequence = id;
  if (bytes > 0) {
    f->data = std::malloc(bytes);
    std::memset(f->data, static_cast<int>(id), bytes);
  }
  f->data_bytes = bytes;
  return f;
}

TEST(ObjectArrayTest, PutNullIsIgnoredAndGrowthDoublesCapacity) {
  ObjectArray a;
  EXPECT_EQ(a.capacity(), 2);
  EXPECT_EQ(a.put(nullptr), 0);
  // The records live on the stack, so this test also relies on the array holding bare pointers:
  // neither removeFirst() nor clear() may free them.
  uvc_frame f[5]{};
  // Capacity after each put: the third put finds both slots taken and grows 2 to 4, the fifth
  // finds four taken and grows 4 to 8.
  const int expectedCapacity[] = {2, 2, 4, 4, 8};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(a.put(&f[i]), i + 1);
    EXPECT_EQ(a.capacity(), expectedCapacity[i]) << "after put " << i + 1;
  }
  EXPECT_EQ(a.put(nullptr), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.at(i), &f[i]);
  EXPECT_EQ(a.removeFirst(), &f[0]);
  EXPECT_EQ(a.at(0), &f[1]);
  EXPECT_EQ(a.size(), 4);
  // Clearing also gives up the grown storage: capacity falls from 8 back to the initial 2.
  a.clear();
  EXPECT_EQ(a.size(), 0);
  EXPECT_EQ(a.capacity(), 2);
}

// Keep-newest-two take: queued count -> (returned id, ids left).
struct TakeCase {
  int queued;
  uint32_t returned;
  std::vector<uint32_t> left;
};

class KeepNewestTwoTest : public ::testing::TestWithParam<TakeCase> {};

// The take discards everything but the two newest frames, then returns the older of those. With 4
// queued, 1 and 2 are dropped, 3 is returned and 4 stays. A lone frame is returned at once,
// without waiting for a second.
TEST_P(KeepNewestTwoTest, ReturnsOlderOfNewestTwo) {
  const TakeCase& c = GetParam();
  FrameQueue q;
  std::atomic<bool> running{true};
  for (int i = 1; i <= c.queued; ++i) q.put(heapFrame(static_cast<uint32_t>(i)));
  uvc_frame* f = q.takeKeepNewestTwo(running);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->sequence, c.returned);
  freeFrame(f);
  // Fatal on purpose: the loop below dereferences at(i), which needs the expected number of frames
  // to be there.
  ASSERT_EQ(q.size(), static_cast<int>(c.left.size()));
  for (size_t i = 0; i < c.left.size(); ++i) {
    // Direct access to array() goes around the queue's own methods, so the test takes the queue's
    // mutex itself.
    std::lock_guard<std::mutex> lock(q.mutex());
    EXPECT_EQ(q.array().at(static_cast<int>(i))->sequence, c.left[i]);
  }
  q.clear();
}

INSTANTIATE_TEST_SUITE_P(Counts, KeepNewestTwoTest,
                         ::testing::Values(TakeCase{1, 1, {}}, TakeCase{2, 1, {2}}, TakeCase{4, 3, {4}},
                                           TakeCase{5, 4, {5}}));

// The running flag outranks the content: both takes return null although frame 1 is queued, and
// that frame remains for clear() to free.
TEST(FrameQueueTest, TakesReturnNullWhenStoppedAndLeaveFramesQueued) {
  FrameQueue q;
  std::atomic<bool> running{false};
  EXPECT_EQ(q.takeKeepNewestTwo(running), nullptr);  // empty and stopped: no wait
  q.put(heapFrame(1));
  EXPECT_EQ(q.takeKeepNewestTwo(running), nullptr);
  EXPECT_EQ(q.takeFifo(running), nullptr);
  EXPECT_EQ(q.size(), 1);
  q.clear();
  EXPECT_EQ(q.size(), 0);
}

// All four frames come out in put order, where a keep-newest-two take would have dropped 1 and 2
// first.
TEST(FrameQueueTest, FifoTakeNeverDrops) {
  FrameQueue q;
  std::atomic<bool> running{true};
  for (uint32_t i = 1; i <= 4; ++i) q.put(heapFrame(i));
  for (uint32_t i = 1; i <= 4; ++i) {
    uvc_frame* f = q.takeFifo(running);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->sequence, i);
    freeFrame(f);
  }
}

TEST(FrameQueueThreadTest, BlockedTakeWakesWithNullOnStopAndWithFrameOnPut) {
  FrameQueue q;
  std::atomic<bool> running{true};
  // Progress of the taker thread: 1 once the first take has returned, 2 once the second has. The
  // main thread must not clear running before phase 1, or the first take could return null instead
  // of frame 7.
  std::atomic<int> phase{0};
  uvc_frame* got = nullptr;
  std::thread taker([&] {
    got = q.takeKeepNewestTwo(running);  // woken by a put
    phase = 1;
    uvc_frame* none = q.takeKeepNewestTwo(running);  // woken by the stop signal
    EXPECT_EQ(none, nullptr);
    phase = 2;
  });
  q.put(heapFrame(7));
  while (phase.load() < 1) std::this_thread::yield();
  running = false;
  // The signal is repeated until the taker reports phase 2, so the test does not depend on a
  // single signal landing while the taker is already waiting.
  while (phase.load() < 2) {
    q.signal();
    std::this_thread::yield();
  }
  taker.join();
  // Checked only after the join: got is a plain pointer written by the other thread, and a fatal
  // assertion that returned earlier would destroy a joinable std::thread and terminate the
  // program.
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->sequence, 7u);
  freeFrame(got);
}

TEST(FrameQueueTest, ClearSkipsNullBuffers) {
  FrameQueue q;
  q.put(heapFrame(1, 0));  // record without a buffer
  q.put(heapFrame(2, 16));
  EXPECT_EQ(q.size(), 2);
  q.clear();  // ASan: no bad free, no leak
  EXPECT_EQ(q.size(), 0);
}

// addCallbackFrame: queued before -> accepted?
struct BoundCase {
  int queuedBefore;
  uint64_t bytes;
  bool accepted;
  // True only for a refusal because of length; a refusal because the queue is full must not write
  // that message.
  bool logged;
};

class AddCallbackFrameTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(AddCallbackFrameTest, BoundAndLengthLimit) {
  const BoundCase& c = GetParam();
  test::LogCapture cap;
  UVCPreview engine(nullptr, 0, kCameraProductId, -1);
  // Without this the engine refuses every frame, as RefusedWhenStopped checks, and the accepted
  // cases would fail.
  engine.setRunning(true);
  std::vector<uint8_t> pixels(c.bytes, 0x5A);
  uvc_frame f{};
  f.data = pixels.data();
  f.data_bytes = c.bytes;
  f.sequence = 99;
  f.width = 480;
  f.depthStatus = 1;
  // The queue is filled through its own put, so the call under test is the only one in which the
  // engine applies its rule.
  for (int i = 0; i < c.queuedBefore; ++i)
    engine.pipeline().callbackFrames.put(heapFrame(static_cast<uint32_t>(i)));
  engine.addCallbackFrame(&f);
  EXPECT_EQ(engine.pipeline().callbackFrames.size(), c.queuedBefore + (c.accepted ? 1 : 0));
  EXPECT_EQ(cap.contains("addCallbackFrame callback frame length is invalid " + std::to_string(c.bytes)),
            c.logged);
  if (c.accepted) {
    std::lock_guard<std::mutex> lock(engine.pipeline().callbackFrames.mutex());
    // Frames are appended, so the new one sits at index queuedBefore, behind those put there
    // beforehand.
    uvc_frame* copy = engine.pipeline().callbackFrames.array().at(c.queuedBefore);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->data, f.data);  // deep copy
    EXPECT_EQ(copy->data_bytes, c.bytes);
    EXPECT_EQ(copy->sequence, 99u);
    EXPECT_EQ(copy->width, 480u);
    EXPECT_EQ(copy->depthStatus, 1u);
    EXPECT_EQ(std::memcmp(copy->data, pixels.data(), c.bytes), 0);
  }
  EXPECT_EQ(f.data, pixels.data());  // the caller's frame is untouched
  engine.setRunning(false);
  engine.clearCallbackFrame();
}

// The same rule for a frame handed over instead of copied: queued as it is
// when accepted, freed by the queue when not (the leak checker of the
// sanitizer build sees one that is not).
TEST_P(AddCallbackFrameTest, HandedOverFrameFollowsTheSameRule) {
  const BoundCase& c = GetParam();
  test::LogCapture cap;
  UVCPreview engine(nullptr, 0, kCameraProductId, -1);
  engine.setRunning(true);
  uvc_frame* f = newFrameRecord();
  f->data = std::malloc(c.bytes);
  std::memset(f->data, 0x5A, c.bytes);
  f->data_bytes = c.bytes;
  f->sequence = 99;
  // Remembered before the hand-over, to show later that the queued frame still has the very same
  // buffer.
  void* const pixels = f->data;
  for (int i = 0; i < c.queuedBefore; ++i)
    engine.pipeline().callbackFrames.put(heapFrame(static_cast<uint32_t>(i)));
  // Ownership of f passes here. A refused frame has already been freed, so f may be used
  // afterwards only in the accepted branch.
  engine.addOwnedCallbackFrame(f);
  EXPECT_EQ(engine.pipeline().callbackFrames.size(), c.queuedBefore + (c.accepted ? 1 : 0));
  EXPECT_EQ(cap.contains("addCallbackFrame callback frame length is invalid " + std::to_string(c.bytes)),
            c.logged);
  if (c.accepted) {
    std::lock_guard<std::mutex> lock(engine.pipeline().callbackFrames.mutex());
    const uvc_frame* queued = engine.pipeline().callbackFrames.array().at(c.queuedBefore);
    EXPECT_EQ(queued, f);
    EXPECT_EQ(queued->data, pixels);  // not copied
    EXPECT_EQ(queued->sequence, 99u);
  }
  engine.setRunning(false);
  engine.clearCallbackFrame();
}

// Both limits are tested on each side: with 3 queued a fourth frame fits, with 4 queued the next
// is refused silently; 16588800 bytes pass, while one byte more is refused and logged.
INSTANTIATE_TEST_SUITE_P(Cases, AddCallbackFrameTest,
                         ::testing::Values(BoundCase{0, 64, true, false}, BoundCase{3, 64, true, false},
                                           BoundCase{4, 64, false, false},
                                           BoundCase{0, 16588800, true, false},
                                           BoundCase{0, 16588801, false, true}));

// setRunning() is not called, and the queue is empty and the frame small, so the stopped state is
// the only reason left to refuse.
TEST(AddCallbackFrameTest, RefusedWhenStopped) {
  UVCPreview engine(nullptr, 0, kCameraProductId, -1);
  std::vector<uint8_t> pixels(16, 1);
  uvc_frame f{};
  f.data = pixels.data();
  f.data_bytes = pixels.size();
  engine.addCallbackFrame(&f);
  EXPECT_EQ(engine.pipeline().callbackFrames.size(), 0);
}

TEST(FramePoolTest, GetFrameReplacesTooSmallBuffer) {
  FramePool pool;
  pool.init_pool(8294400);
  EXPECT_EQ(pool.size(), 6);
  uvc_frame* small = pool.get_frame(100);  // last frame, big enough: unchanged
  EXPECT_EQ(small->data_bytes, 8294400u);
  EXPECT_EQ(pool.size(), 5);
  // The frame still comes from the pool, whose count drops from 5 to 4, but its 8294400-byte
  // buffer is too small and is replaced by one of the requested size.
  uvc_frame* big = pool.get_frame(16588800);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(big->data, nullptr);
  EXPECT_EQ(big->data_bytes, 16588800u);
  EXPECT_EQ(big->actual_bytes, 16588800u);
  EXPECT_EQ(big->library_owns_data, 1);
  static_cast<uint8_t*>(big->data)[16588799] = 1;  // ASan: the whole new buffer is ours
  EXPECT_EQ(pool.size(), 4);
  pool.clear_pool();
  EXPECT_EQ(pool.size(), 0);
  uvc_frame* fresh = pool.get_frame(32);  // empty pool: a new allocator frame
  EXPECT_EQ(fresh->data_bytes, 32u);
  EXPECT_EQ(fresh->library_owns_data, 1);
  // Frames handed out are no longer the pool's: clear_pool() left small and big alone, so each
  // must be released here.
  releaseLibraryFrame(small);
  releaseLibraryFrame(big);
  releaseLibraryFrame(fresh);
}

// The engine keeps the two work frames its stages write into and no spare
// frames: depth's holds one 640x480 image, colour's a picture of the colour
// resolution set (640x360 by default).
TEST(FramePoolTest, EngineDrawsItsWorkFramesAndLeavesThePoolEmpty) {
  UVCPreview engine(nullptr, 0, kCameraProductId, -1);
  EXPECT_EQ(engine.pipeline().framePool.size(), 0);
  ASSERT_NE(engine.depthIrStage().workFrame(), nullptr);
  ASSERT_NE(engine.colourStage().workFrame(), nullptr);
  // 614400 is 640 x 480 pixels at 2 bytes each.
  EXPECT_GE(engine.depthIrStage().workFrame()->data_bytes, 614400u);
  EXPECT_GE(engine.colourStage().workFrame()->data_bytes, 640u * 360u * 3u);
  // The upper bound shows that the buffer is sized for the default 640x360 picture (691200 bytes)
  // and not for the next resolution up (2764800 bytes).
  EXPECT_LT(engine.colourStage().workFrame()->data_bytes, 1280u * 720u * 3u);
}

// The colour work frame grows to the announced picture (and to the one the
// correction reads), is bounded by the largest work frame and never shrinks.
TEST(FramePoolTest, ColourWorkFrameGrowsWithThePicture) {
  // The steps run in order on one stage and depend on each other: the third asks for 640x360 again
  // and must still find the 1280x720 buffer grown by the second.
  UVCPreview engine(nullptr, 0, kCameraProductId, -1);
  ColourStage& stage = engine.colourStage();
  struct Step {
    uint32_t width, height;
    bool correction;
    int resolution;
    uint16_t outWidth, outHeight;
    // Bounds on the buffer size rather than one value, so the stage may allocate some headroom;
    // only the correction step demands an exact size.
    size_t atLeast, atMost;
  };
  // In bytes: 6220800, 2764800 and 691200. The last step announces 100000 x 100000 pixels, a count
  // that does not even fit in 32 bits, and must still end within kColourWorkBytes.
  const size_t k1080 = 1920u * 1080u * 3u, k720 = 1280u * 720u * 3u, k360 = 640u * 360u * 3u;
  const Step steps[] = {
      {640, 360, false, 2, 640, 480, k360, k720 - 1},
      {1280, 720, false, 1, 1280, 720, k720, k1080 - 1},
      {640, 360, false, 2, 640, 480, k720, k1080 - 1},  // no shrinking
      {640, 360, true, 0, 1920, 1080, k1080, k1080},    // the corrected picture is the output size
      {100000, 100000, false, 0, 1920, 1080, k1080, UVCPreview::kColourWorkBytes},
  };
  for (const Step& st : steps) {
    // Only the announced size is filled in; the work frame is chosen from that and the settings,
    // without any picture data.
    uvc_frame raw{};
    raw.width = st.width;
    raw.height = st.height;
    ColourStageSettings settings;
    settings.correctionEnabled = st.correction;
    settings.rgbResolution = st.resolution;
    settings.outputWidth = st.outWidth;
    settings.outputHeight = st.outHeight;
    uvc_frame* work = stage.workFrameFor(&raw, settings);
    ASSERT_NE(work, nullptr) << st.width << "x" << st.height;
    // The returned pointer is the stage's own work frame, so the test must not free it.
    EXPECT_EQ(work, stage.workFrame());
    EXPECT_GE(work->data_bytes, st.atLeast) << st.width << "x" << st.height;
    EXPECT_LE(work->data_bytes, st.atMost) << st.width << "x" << st.height;
    EXPECT_NE(work->data, nullptr);
  }
  // Growing must not leave replaced frames behind in the pool.
  EXPECT_EQ(engine.pipeline().framePool.size(), 0);
}

}  // namespace
}  // namespace tarnel
