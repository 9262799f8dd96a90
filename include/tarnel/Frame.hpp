// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Frames handed out by a stream: images that stay valid while a handle to them is held.
#pragma once

#include "tarnel/Export.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarnel {

/// Which image of a composite frame an image is.
enum class StreamType {
  Depth = 0,   ///< Distance in millimetres.
  Ir = 1,      ///< Infrared amplitude.
  Colour = 2,  ///< Colour picture.
};

/// Pixel layout of an image. Rows follow each other without gaps.
enum class PixelFormat {
  Z16 = 0,   ///< Unsigned 16-bit depth in millimetres (host byte order), 0 = no measurement.
  Y16 = 1,   ///< Unsigned 16-bit infrared amplitude (host byte order).
  Rgb8 = 2,  ///< Three bytes a pixel: red, green, blue.
};

/// Bytes of one pixel of `format` (2 or 3).
TARNEL_API int bytesPerPixel(PixelFormat format) noexcept;

namespace detail {
struct FrameStorage;
struct FrameAccess;  // builds frames inside the library
}  // namespace detail

/// One image. A Frame is a handle: copies share the same pixels, which stay
/// valid and unchanged as long as any copy (or the FrameSet holding it) lives;
/// when the last one goes, the memory returns to the stream's pool for a
/// later frame. A default-constructed Frame is empty (valid() is false).
/// Handles may be copied, kept and released on any thread.
class TARNEL_API Frame {
 public:
  Frame() = default;

  /// Whether the frame holds an image.
  bool valid() const noexcept { return storage_ != nullptr; }
  /// valid().
  explicit operator bool() const noexcept { return valid(); }

  /// Which image of the composite frame this is.
  StreamType stream() const noexcept { return stream_; }
  /// Layout of its pixels.
  PixelFormat format() const noexcept { return format_; }
  /// Width in pixels (portrait output: 480 for the default 480×640 images).
  int width() const noexcept { return width_; }
  /// Height in pixels.
  int height() const noexcept { return height_; }
  /// 2 for Z16 and Y16, 3 for Rgb8.
  int bytesPerPixel() const noexcept { return tarnel::bytesPerPixel(format_); }
  /// Bytes of one row (width × bytesPerPixel).
  size_t stride() const noexcept {
    return static_cast<size_t>(width_) * static_cast<size_t>(bytesPerPixel());
  }
  /// Bytes of the whole image (stride × height).
  size_t size() const noexcept { return stride() * static_cast<size_t>(height_); }
  /// The pixels (null for an empty frame). Read-only: other handles may share them.
  const uint8_t* data() const noexcept { return data_; }
  /// Sequence number of the composite frame the camera sent this image in;
  /// the images of one FrameSet share it.
  uint32_t sequence() const noexcept { return sequence_; }
  /// Arrival time of the composite frame, milliseconds since the epoch.
  uint64_t timestamp() const noexcept { return timestamp_; }

  /// The 16-bit value at column x, row y of a Z16 or Y16 image. Throws Error
  /// (InvalidArgument) outside the image, (InvalidState) for a colour image.
  uint16_t value16(int x, int y) const;

 private:
  friend struct detail::FrameAccess;
  std::shared_ptr<const detail::FrameStorage> storage_;
  const uint8_t* data_ = nullptr;
  StreamType stream_ = StreamType::Depth;
  PixelFormat format_ = PixelFormat::Z16;
  int width_ = 0;
  int height_ = 0;
  uint32_t sequence_ = 0;
  uint64_t timestamp_ = 0;
};

/// The images of one composite frame: depth, IR and colour, each present only
/// when the stream carries it (work mode, enabled images). Copies share the frames.
class TARNEL_API FrameSet {
 public:
  /// An empty set.
  FrameSet() = default;
  /// A set of the given frames (any may be empty) of one composite frame.
  FrameSet(Frame depth, Frame ir, Frame colour, uint32_t sequence, uint64_t timestamp)
      : depth_(std::move(depth)),
        ir_(std::move(ir)),
        colour_(std::move(colour)),
        sequence_(sequence),
        timestamp_(timestamp) {}

  /// The depth image (Z16), empty when the stream carries none.
  const Frame& depth() const noexcept { return depth_; }
  /// The IR image (Y16), empty when the stream carries none.
  const Frame& ir() const noexcept { return ir_; }
  /// The colour picture (Rgb8), empty when the stream carries none.
  const Frame& colour() const noexcept { return colour_; }
  /// The frame of `type` (possibly empty).
  const Frame& get(StreamType type) const noexcept;
  /// Sequence number of the composite frame.
  uint32_t sequence() const noexcept { return sequence_; }
  /// Arrival time of the composite frame, milliseconds since the epoch.
  uint64_t timestamp() const noexcept { return timestamp_; }
  /// True when the set holds no image at all.
  bool empty() const noexcept { return !depth_ && !ir_ && !colour_; }

 private:
  Frame depth_, ir_, colour_;
  uint32_t sequence_ = 0;
  uint64_t timestamp_ = 0;
};

}  // namespace tarnel
