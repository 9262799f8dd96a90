// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Bilinear scale of a packed-RGB picture fused with the 90-degree counter-clockwise turn.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnel {

// Scales a srcWidth x srcHeight packed-RGB picture to dstWidth x dstHeight with
// OpenCV's bilinear arithmetic (cv::resize, INTER_LINEAR: 11-bit fixed-point
// weights, horizontal pass exact, vertical pass on the top bits as its SIMD
// code does) and writes it turned by 90 degrees counter-clockwise, without
// the scaled picture in between: out(row i, column j) = scaled(row j, column
// dstWidth - 1 - i), out being dstHeight wide and dstWidth high.
//
// How: four neighbouring scaled columns are four output rows. For each group
// of four, the horizontal pass reads one 16-byte window per source row and
// makes the 12 values (4 columns x 3 channels) of that row into four column
// buffers; the vertical pass then runs along each output row, for a 3:4 height
// ratio 4 pixels (12 bytes) a step with the 4 fixed weight pairs of the period.
//
// The constructor checks that the weights allow 16-bit arithmetic and that the
// result equals cv::resize on a probe picture; otherwise (an OpenCV build that
// computes differently, a platform HAL) run() uses cv::resize and the turn.
// Either way the result is what cv::resize and the turn give.
//
// The fused form works in batches of 16 scaled columns (16 output rows), each
// independent of the others. With `helpers` above 0 the object keeps that many
// threads of its own; run() wakes them and they and the calling thread take
// batches from one counter until none is left, so a helper that wakes late
// simply finds less to do. run() returns when every batch is written. The
// object times both ways (with helpers, calling thread alone) and takes the
// faster, trying the other now and then: on a busy machine helpers put off
// their cores while holding a batch cost more than they give. One object
// serves one calling thread at a time.
class CutScaleRotate {
 public:
  // `allowAvx2` false keeps to the SSE2 (or plain) loops even where AVX2 runs;
  // `allowVector` false to the plain loops on every processor (the tests
  // check both). NEON loops are checked against the plain ones at first use.
  CutScaleRotate(int srcWidth, int srcHeight, int dstWidth, int dstHeight, bool allowAvx2 = true,
                 int helpers = 0, bool allowVector = true);
  ~CutScaleRotate();
  CutScaleRotate(const CutScaleRotate&) = delete;
  CutScaleRotate& operator=(const CutScaleRotate&) = delete;

  // `src` points at the picture's first pixel, rows `srcStride` bytes apart
  // (a cut-out of a larger picture is fine); `dst` receives dstWidth rows of
  // dstHeight * 3 bytes.
  void run(const uint8_t* src, size_t srcStride, uint8_t* dst);

  bool fused() const { return fused_; }
  bool usesAvx2() const { return avx2_ || horizontalAvx2_; }
  // What run() computes with: the loops of the fused form ("avx2", "sse2",
  // "neon" or "portable"), or "opencv" (cv::resize and the turn).
  const char* kernel() const;
  int helpers() const { return static_cast<int>(helpers_.size()); }
  // false: every run takes the helpers, however long they take (tests).
  void setChoosing(bool on) { choosing_ = on; }

 private:
  enum class Loops { Portable, Sse2, Neon };
  CutScaleRotate(Loops loops, int srcWidth, int srcHeight, int dstWidth, int dstHeight, bool allowAvx2,
                 int helpers);
  // The vector loops of this processor, when allowed and (NEON) found equal to the plain ones.
  static Loops pickLoops(bool allowVector);
  static bool neonAgrees();

  void runFused(const uint8_t* src, size_t srcStride, uint8_t* dst);
  // Takes batches from nextBatch_ until none is left, with `columns` as scratch.
  void runBatches(const uint8_t* src, size_t srcStride, uint8_t* dst, int16_t* columns);
  void runBatch(const uint8_t* src, size_t srcStride, uint8_t* dst, int c0, int16_t* columns);
  void horizontalPass(const uint8_t* src, size_t srcStride, int c0, int n, int16_t* columns) const;
  void verticalPass(const int16_t* column, uint8_t* out) const;
  void runOpenCv(const uint8_t* src, size_t srcStride, uint8_t* dst);
  void helperLoop(int16_t* columns);
  // The construction's steps, in order: the weights as cv::resize derives
  // them; the fused form's layout (false: it has none, cv::resize is used);
  // the self-check of the fused form against cv::resize (false: differs);
  // the helper threads.
  void initWeights();
  bool initFusedLayout(bool allowAvx2);
  bool fusedMatchesOpenCv();
  void startHelpers(int helpers);

  static constexpr int kBatchGroups = 4;  // groups of 4 scaled columns per horizontal pass
  static constexpr int kBatchColumns = 4 * kBatchGroups;

  int srcWidth_, srcHeight_, dstWidth_, dstHeight_;
  bool fused_ = false;
  // Per scaled column: first source column, the second one (clamped) and the two 11-bit weights.
  std::vector<int> xofs_;
  std::vector<int> xofs1_;
  std::vector<int16_t> alpha_;
  // Per scaled row: the two source rows (clipped to the picture) and their weights.
  std::vector<int> yrow_;
  std::vector<int16_t> beta_;
  bool periodic_ = false;       // 3:4 rows: the vertical pass runs 4 pixels a step
  int16_t phaseBeta_[8] = {};   // the vertical weights of those 4 pixels
  int16_t stepBeta0_[16] = {};  // the same spread over the 16 lanes of one step
  int16_t stepBeta1_[16] = {};
  bool avx2_ = false;            // this processor runs the 256-bit form of that pass
  bool horizontalAvx2_ = false;  // and the byte multiply-add form of the horizontal pass
  // Horizontal pass of one batch of scaled columns, >> 4, each column edge-padded:
  // one batch's worth per participant (index 0: the calling thread).
  std::vector<std::vector<int16_t>> columns_;
  size_t columnStride_ = 0;
  int batches_ = 0;
  std::vector<uint8_t> scaled_;  // fallback only

  // The job of the current run() for the helpers, guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;  // a new job, or stopping_
  std::condition_variable done_;  // active_ dropped to 0
  uint64_t generation_ = 0;       // counts the jobs handed out
  bool open_ = false;             // helpers may still join the current job
  bool stopping_ = false;
  int active_ = 0;  // helpers working on the current job
  const uint8_t* jobSrc_ = nullptr;
  size_t jobStride_ = 0;
  uint8_t* jobDst_ = nullptr;
  std::atomic<int> nextBatch_{0};  // the next batch to take in the current job
  std::vector<std::thread> helpers_;

  // Calling thread only: whether this run takes the helpers, from the running
  // times of both ways (microseconds, from each way's second run on); every
  // kProbeEvery-th run goes the slower way to follow the machine's load.
  bool chooseHelpers();
  static constexpr int kProbeEvery = 16;
  bool choosing_ = true;
  unsigned runs_ = 0;
  int serialRuns_ = 0;  // runs of each way so far (counted up to 3)
  int parallelRuns_ = 0;
  double serialTime_ = 0;
  double parallelTime_ = 0;
  Loops loops_;  // the vector (or plain) loops of the fused form, from pickLoops
};

}  // namespace tarnel
