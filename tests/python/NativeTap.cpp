// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Test module _tarnel_testing: a native listener that records the depth it receives and hands each set on to
// Python.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tarnel/tarnel.hpp"

namespace py = pybind11;

namespace {

// A C++ program's listener on a pipeline of a tarnel.Device: on the
// pipeline's delivery thread it copies each depth image (what a native
// program receives) and then passes the same FrameSet to a Python callable,
// as the package's own listener does. Python compares its arrays with the copies.
class NativeTap {
 public:
  explicit NativeTap(std::shared_ptr<tarnel::Device> device) : pipeline_(std::move(device)) {}
  ~NativeTap() {
    py::gil_scoped_release release;
    pipeline_.stop();
  }

  void start(py::object forward) {
    auto held = std::shared_ptr<py::object>(new py::object(std::move(forward)), [](py::object* o) {
      py::gil_scoped_acquire gil;
      delete o;
    });
    py::gil_scoped_release release;
    pipeline_.start(tarnel::StreamConfig(), [this, held](const tarnel::FrameSet& frames) {
      const tarnel::Frame& d = frames.depth();
      if (d) {
        Record r{d.width(), d.height(), std::vector<uint8_t>(d.data(), d.data() + d.size())};
        std::lock_guard<std::mutex> lock(mutex_);
        records_[frames.sequence()] = std::move(r);
      }
      py::gil_scoped_acquire gil;
      try {
        (*held)(frames);
      } catch (py::error_already_set& e) {
        e.discard_as_unraisable(*held);
      }
    });
  }

  void stop() {
    py::gil_scoped_release release;
    pipeline_.stop();
  }

  // (width, height, bytes) of the depth image of set `sequence`, as received natively.
  py::tuple depth(uint32_t sequence) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = records_.find(sequence);
    if (it == records_.end())
      throw py::key_error("no depth recorded for sequence " + std::to_string(sequence));
    const Record& r = it->second;
    return py::make_tuple(r.width, r.height,
                          py::bytes(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size()));
  }

  std::vector<uint32_t> sequences() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> s;
    for (const auto& kv : records_) s.push_back(kv.first);
    return s;
  }

 private:
  struct Record {
    int width;
    int height;
    std::vector<uint8_t> bytes;
  };
  tarnel::Pipeline pipeline_;
  std::mutex mutex_;
  std::map<uint32_t, Record> records_;
};

}  // namespace

PYBIND11_MODULE(_tarnel_testing, m) {
  py::module_::import("tarnel");  // the FrameSet and Device types come from there
  py::class_<NativeTap>(m, "NativeTap")
      .def(py::init<std::shared_ptr<tarnel::Device>>())
      .def("start", &NativeTap::start)
      .def("stop", &NativeTap::stop)
      .def("depth", &NativeTap::depth)
      .def("sequences", &NativeTap::sequences);
}
