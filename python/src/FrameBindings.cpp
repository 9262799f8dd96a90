// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Frames as NumPy arrays over the frame's own pixels: the array's base is the frame, which holds them.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <vector>

#include "Bindings.h"

namespace tarnel::python {

namespace {

// Shape and strides of a frame's pixels: rows × columns of uint16 for depth
// and IR, rows × columns × 3 of uint8 for colour (rows follow without gaps).
struct Layout {
  // Outermost dimension first, as NumPy expects: height, width and, for colour, the three
  // channels.
  std::vector<py::ssize_t> shape;
  // Bytes, not elements, to step along each dimension; has as many entries as shape.
  std::vector<py::ssize_t> strides;
  py::ssize_t itemSize;
  const char* format;
};

// Both ways to the pixels, the buffer protocol and the array property, take their layout from
// here, so they cannot disagree. A 640x480 depth image with rows of 1280 bytes gives shape (480,
// 640) and strides (1280, 2); in colour, with rows of 1920 bytes, it is (480, 640, 3) and (1920,
// 3, 1).
Layout layoutOf(const Frame& f) {
  const auto h = static_cast<py::ssize_t>(f.height());
  const auto w = static_cast<py::ssize_t>(f.width());
  const auto stride = static_cast<py::ssize_t>(f.stride());
  if (f.format() == PixelFormat::Rgb8) {
    // "B" is the buffer protocol's code for an unsigned byte, and "H" below the one for an
    // unsigned 16-bit integer. Code and item size have to match.
    return {{h, w, 3}, {stride, 3, 1}, 1, "B"};
  }
  return {{h, w}, {stride, 2}, 2, "H"};
}

py::buffer_info bufferOf(const Frame& f) {
  // A local is enough: buffer_info keeps its own copies of shape, strides and format, and only the
  // pixel pointer refers to the frame.
  Layout l = layoutOf(f);
  // Read-only: other handles (and later readers) share these pixels.
  return py::buffer_info(const_cast<uint8_t*>(f.data()), l.itemSize, l.format,
                         static_cast<py::ssize_t>(l.shape.size()), l.shape, l.strides, /*readonly=*/true);
}

// An image missing from a frame set is a Frame that tests false; Python gets None for it instead
// of an object without pixels. A present one is cast to a Python Frame of its own, which can
// outlive the FrameSet.
py::object frameOrNone(const Frame& f) {
  if (!f) return py::none();
  return py::cast(f);
}

}  // namespace

void bindFrames(py::module_& m) {
  py::enum_<StreamType>(m, "StreamType", "Which image of a composite frame an image is.")
      .value("Depth", StreamType::Depth)
      .value("Ir", StreamType::Ir)
      .value("Colour", StreamType::Colour);
  py::enum_<PixelFormat>(m, "PixelFormat", "Pixel layout of an image.")
      .value("Z16", PixelFormat::Z16, "uint16 depth in millimetres, 0 = no measurement")
      .value("Y16", PixelFormat::Y16, "uint16 infrared amplitude")
      .value("Rgb8", PixelFormat::Rgb8, "three uint8 a pixel: red, green, blue");

  // The buffer_protocol tag is what makes def_buffer take effect; without it numpy.asarray(frame)
  // could not reach the pixels directly.
  py::class_<Frame>(m, "Frame", py::buffer_protocol(), R"doc(
One image. Its pixels stay valid and unchanged as long as the Frame, or any
array made from it, lives. `frame.array` (or numpy.asarray(frame)) is a
read-only NumPy view of the pixels, no copy: (height, width) uint16 for depth
and IR, (height, width, 3) uint8 RGB for colour.)doc")
      .def_buffer(&bufferOf)
      .def_property_readonly(
          "array",
          [](py::object self) {
            // The getter takes the Python object rather than a Frame reference because that same
            // object is needed below as the array's base.
            const Frame& f = self.cast<const Frame&>();
            Layout l = layoutOf(f);
            // Has to name the same element type as layoutOf, which chooses by the same test on the
            // format.
            py::dtype dt =
                f.format() == PixelFormat::Rgb8 ? py::dtype::of<uint8_t>() : py::dtype::of<uint16_t>();
            // The Python frame is the array's base: it keeps the pixels alive.
            py::array a(dt, l.shape, l.strides, f.data(), self);
            // pybind11 makes an array over a foreign base writable by default. Without this line a
            // program could change pixels that other handles also see.
            a.attr("flags").attr("writeable") = false;
            return a;
          },
          "Read-only NumPy view of the pixels (no copy); keeps the frame alive.")
      .def_property_readonly("stream", &Frame::stream)
      .def_property_readonly("format", &Frame::format)
      .def_property_readonly("width", &Frame::width)
      .def_property_readonly("height", &Frame::height)
      .def_property_readonly(
          "shape", [](const Frame& f) { return py::tuple(py::cast(layoutOf(f).shape)); }, "Shape of `array`.")
      .def_property_readonly("bytes_per_pixel", &Frame::bytesPerPixel)
      .def_property_readonly("stride", &Frame::stride, "Bytes of one row.")
      .def_property_readonly("size", &Frame::size, "Bytes of the whole image.")
      .def_property_readonly("sequence", &Frame::sequence, "Sequence number of its composite frame.")
      .def_property_readonly("timestamp", &Frame::timestamp, "Arrival time, milliseconds since the epoch.")
      .def("value16", &Frame::value16, py::arg("x"), py::arg("y"),
           "The 16-bit value at column x, row y of a depth or IR image.")
      .def("__repr__", [](const Frame& f) {
        // Anything that is neither depth nor IR is printed as "colour", so a new stream type would
        // need its own branch here.
        return "<tarnel.Frame " +
               std::string(f.stream() == StreamType::Depth ? "depth"
                           : f.stream() == StreamType::Ir  ? "ir"
                                                           : "colour") +
               " " + std::to_string(f.width()) + "x" + std::to_string(f.height()) + " #" +
               std::to_string(f.sequence()) + ">";
      });

  // Each access to an image makes a new Python Frame, so compare images by sequence and stream,
  // not with "is".
  py::class_<FrameSet>(m, "FrameSet", "The images of one composite frame; absent ones are None.")
      .def_property_readonly("depth", [](const FrameSet& s) { return frameOrNone(s.depth()); })
      .def_property_readonly("ir", [](const FrameSet& s) { return frameOrNone(s.ir()); })
      .def_property_readonly("colour", [](const FrameSet& s) { return frameOrNone(s.colour()); })
      .def(
          "get", [](const FrameSet& s, StreamType t) { return frameOrNone(s.get(t)); }, py::arg("stream"))
      .def_property_readonly("sequence", &FrameSet::sequence)
      .def_property_readonly("timestamp", &FrameSet::timestamp, "Arrival time, milliseconds since the epoch.")
      .def_property_readonly("empty", &FrameSet::empty)
      .def("__repr__",
           [](const FrameSet& s) { return "<tarnel.FrameSet #" + std::to_string(s.sequence()) + ">"; });
}

}  // namespace tarnel::python
