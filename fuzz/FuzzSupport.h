// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Shared pieces of the fuzz targets: engines made once per process, the operation sequences, a byte reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ReplyTransport.h"
#include "preview/UVCPreview.h"

namespace tarnel::fuzz {

// Reads the fuzz input front to back; past its end every read gives zero.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  const uint8_t* rest() const { return data_ + at_; }
  size_t restSize() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Silences the log on standard error (a fuzz run logs millions of lines).
void quietLogs();

// An engine prepared against the device model, as after a first start in V4L2
// mode: information, measuring ranges, the nine decode tables, calibration and
// the mapper are the model's. The virtual camera stays installed. `running` is
// set, no worker thread runs: a target drives the stages itself. Made on the
// first call; lives until the process ends.
UVCPreview& pipelineEngine();

// Runs the stages on everything the demultiplexer queued, as the worker
// threads would, then empties all five queues.
void drainPipeline(UVCPreview& e);

// An engine whose command channels are a ReplyPlayback (V4L2 mode on the
// playback's descriptors, HID channel open). The playback is installed as the
// process's system calls on the first call.
UVCPreview& replyEngine();
ReplyPlayback& replyPlayback();

// The exchange sequences of the reply targets, run by the fuzzer over a
// playback and by the seed generator over a recorder on the device model.
// Each resets the engine state it reads first, so that one input always does the same.
void runInfoReads(UVCPreview& e);
void runRangeReads(UVCPreview& e);
void runCalibrationReads(UVCPreview& e);
void runHidExchanges(UVCPreview& e);
void runControlExchanges(UVCPreview& e);

// The two entry points of a reply target. Set-up: quiet logs and the reply
// engine made before the first input. One input: the playback answers the
// exchanges of `run` with the input's replies, and is emptied afterwards.
void prepareReplyTarget();
void replayReplies(const uint8_t* data, size_t size, void (*run)(UVCPreview&));

// A per-process scratch directory under /tmp (removed at exit).
const std::string& scratchDirectory();
void writeFile(const std::string& path, const uint8_t* data, size_t size);

}  // namespace tarnel::fuzz
