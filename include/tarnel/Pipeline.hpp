// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Streaming from an opened camera: a listener (push) or waitForFrames (pull), and device events.
#pragma once

#include "tarnel/Export.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tarnel/Device.hpp"
#include "tarnel/Frame.hpp"

namespace tarnel {

/// Something that happened to the camera while streaming.
enum class EventType {
  DeviceLost = 0,  ///< The camera went away; the stream has ended. Reported once.
};

/// One device event.
struct Event {
  EventType type = EventType::DeviceLost;  ///< What happened.
  std::string message;                     ///< e.g. "camera lost: /dev/video0: No such device".
};

/// Receives each frame set on the pipeline's delivery thread. It may keep the
/// set (or its frames) as long as it likes; it must not call stop() or
/// destroy the pipeline. An exception it throws is caught and dropped.
using FrameCallback = std::function<void(const FrameSet& frames)>;
/// Receives device events on a thread of the pipeline; the same rules apply.
using EventCallback = std::function<void(const Event& event)>;

/// How a pipeline queues frame sets and watches its camera.
struct PipelineOptions {
  /// Frame sets kept for waitForFrames; when full, the oldest is dropped.
  size_t queueCapacity = 4;
  /// How often the pipeline checks the camera is still there while no frame
  /// arrives. A lost camera is noticed within about twice this.
  std::chrono::milliseconds lossCheckInterval{250};
};

/// Counters of one pipeline since its start.
struct PipelineStats {
  uint64_t delivered = 0;        ///< Frame sets handed to the callback or queued.
  uint64_t dropped = 0;          ///< Queued sets dropped unread because the queue was full.
  uint64_t poolAllocations = 0;  ///< Frame buffers allocated (stays put in a steady stream).
};

/// The stream of one camera. Frames arrive as FrameSets either through a
/// callback (start with a FrameCallback) or from waitForFrames (start
/// without one). Each image is copied once out of the engine's delivery
/// buffer into a pooled buffer that the FrameSet holds, so frames may be kept
/// past the call; released frames return to the pool.
/// Thread-safe: start, stop and the waits may be called from any application
/// thread (not from inside a callback).
class TARNEL_API Pipeline {
 public:
  /// A pipeline over `device` (which it keeps open); nothing streams before start().
  explicit Pipeline(std::shared_ptr<Device> device, const PipelineOptions& options = {});
  /// Stops the stream.
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  /// Applies `config` (Device::configure) and starts streaming for
  /// waitForFrames. Error (Busy) when this or another pipeline of the device
  /// streams; (DeviceError) when the stream cannot be set up; (DeviceLost)
  /// when the camera was lost.
  void start(const StreamConfig& config = {});
  /// As start(config), delivering every frame set to `callback` instead of the queue.
  void start(const StreamConfig& config, FrameCallback callback);
  /// Stops streaming; queued sets are discarded. Frames the program holds stay valid.
  /// Does nothing when not streaming.
  void stop();
  /// True between a successful start and stop(), unless the camera was lost.
  bool isStreaming() const;

  /// The next frame set. Waits at most `timeout`. Error (Timeout) when none
  /// came; (DeviceLost) once the camera is lost and the queue is empty;
  /// (InvalidState) when the pipeline is not streaming for waitForFrames.
  FrameSet waitForFrames(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
  /// As waitForFrames, but false instead of Error (Timeout).
  bool tryWaitForFrames(FrameSet* out, std::chrono::milliseconds timeout);

  /// Registers the event callback (null clears it); may be set at any time.
  void setEventCallback(EventCallback callback);

  /// Counters since the last start.
  PipelineStats stats() const;
  /// The device the pipeline streams from.
  const std::shared_ptr<Device>& device() const noexcept;

  /// Internal state of the library (not part of the API).
  struct TARNEL_LOCAL Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnel
