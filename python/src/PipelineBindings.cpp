// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Streaming for Python: pull and listener styles, device events; the GIL is released while native code waits.
#include <pybind11/stl.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "Bindings.h"

namespace tarnel::python {

namespace {

// The Python Pipeline. Threads: its methods run on Python threads and release
// the GIL around every call into the pipeline (whose threads take the GIL to
// run a callback: holding it while waiting for them would deadlock); the
// callbacks run on the pipeline's delivery and watchdog threads.
class PyPipeline {
 public:
  // Creates the native pipeline and enters it in the list that stopAll() works through. The list
  // holds weak pointers, so being registered does not keep a pipeline or its camera alive.
  PyPipeline(std::shared_ptr<Device> device, const PipelineOptions& options)
      : pipeline_(std::make_shared<Pipeline>(std::move(device), options)) {
    std::lock_guard<std::mutex> lock(liveMutex());
    auto& all = live();
    // Entries of pipelines already gone are cleared on each construction, which keeps the list
    // from growing in a program that opens many.
    all.erase(
        std::remove_if(all.begin(), all.end(), [](const std::weak_ptr<Pipeline>& w) { return w.expired(); }),
        all.end());
    all.push_back(pipeline_);
  }

  // Runs when Python drops the object, on whichever thread that happens, which can be one of the
  // pipeline's own.
  ~PyPipeline() {
    if (HeldCallable::inCallback()) {
      // Dropped inside one of its callbacks: stopping joins this very
      // thread, so another one does it.
      std::thread([p = std::move(pipeline_)]() mutable { p.reset(); }).detach();
      return;
    }
    py::gil_scoped_release release;
    // Reset here and not left to the member's destructor: members are destroyed after the body's
    // locals, when the GIL would be held again, and the join could then wait for a callback that
    // waits for the GIL.
    pipeline_.reset();
  }

  void start(const StreamConfig& config, const py::object& callback) {
    // Built while the GIL is held, since it checks and stores a Python object. None gives an empty
    // function, and the test below then selects the start() without a callback, whose frames are
    // fetched with wait_for_frames.
    FrameCallback native = nativeCallback<const FrameSet&>(callback, "the frame callback", true);
    py::gil_scoped_release release;
    if (native) {
      pipeline_->start(config, std::move(native));
    } else {
      pipeline_->start(config);
    }
  }

  void stop() {
    refuseInCallback("stop()");
    py::gil_scoped_release release;
    pipeline_->stop();
  }

  // Serves both Python methods. With orNone false the library call reports a timeout by throwing;
  // with orNone true a timeout comes back as false and becomes None. Other errors are thrown
  // either way.
  py::object waitForFrames(double timeout, bool orNone) {
    refuseInCallback("waiting for frames");
    // Converted before the GIL is released, so a bad timeout raises without waiting.
    const std::chrono::milliseconds ms = secondsToMs(timeout, "timeout");
    FrameSet frames;
    bool got;
    {
      py::gil_scoped_release release;
      if (!orNone) {
        frames = pipeline_->waitForFrames(ms);
        got = true;
      } else {
        got = pipeline_->tryWaitForFrames(&frames, ms);
      }
    }
    if (!got) return py::none();
    // Outside the block above because making a Python object needs the GIL.
    return py::cast(std::move(frames));
  }

  void setEventCallback(const py::object& callback) {
    // None gives an empty function, and passing that on is what clears the callback.
    EventCallback native = nativeCallback<const Event&>(callback, "the event callback", true);
    py::gil_scoped_release release;
    pipeline_->setEventCallback(std::move(native));
  }

  bool isStreaming() const {
    py::gil_scoped_release release;
    return pipeline_->isStreaming();
  }
  PipelineStats stats() const {
    py::gil_scoped_release release;
    return pipeline_->stats();
  }
  // Returns a shared handle, so the camera stays open while Python holds it, even after the
  // pipeline is gone.
  std::shared_ptr<Device> device() const { return pipeline_->device(); }

  // At interpreter exit, before the threads that run callbacks can no longer take the GIL.
  static void stopAll() {
    // Shared handles: a pipeline dropped meanwhile on another thread stays
    // alive until it is stopped here.
    std::vector<std::shared_ptr<Pipeline>> all;
    {
      // The mutex is freed before any stop(). Otherwise a thread constructing a Pipeline could
      // hold the GIL while waiting for the mutex, the callbacks could not get the GIL, and stop()
      // would never finish joining.
      std::lock_guard<std::mutex> lock(liveMutex());
      for (const auto& w : live()) {
        if (auto p = w.lock()) all.push_back(std::move(p));
      }
    }
    py::gil_scoped_release release;
    for (auto& p : all) {
      try {
        // An error from one pipeline is swallowed so that the remaining ones are still stopped.
        p->stop();
      } catch (...) {
      }
    }
  }

 private:
  // stop() would join the thread it is called on, and a wait would block the thread that delivers
  // the frames. The check covers callbacks of any pipeline on this thread, not just this one's.
  static void refuseInCallback(const char* what) {
    if (HeldCallable::inCallback()) {
      throw Error(ErrorCode::InvalidState, std::string(what) + " is not allowed inside a pipeline callback");
    }
  }
  // Guards live(); whoever reads or changes that list must hold it. Both are function-local
  // statics, created on first use.
  static std::mutex& liveMutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::weak_ptr<Pipeline>>& live() {
    static std::vector<std::weak_ptr<Pipeline>> v;
    return v;
  }

  // Shared so that stopAll() can hold the pipeline while another thread drops this object.
  std::shared_ptr<Pipeline> pipeline_;
};

}  // namespace

void bindPipeline(py::module_& m) {
  py::enum_<EventType>(m, "EventType").value("DeviceLost", EventType::DeviceLost);
  py::class_<Event>(m, "Event", "Something that happened to the camera while streaming.")
      .def_readonly("type", &Event::type)
      .def_readonly("message", &Event::message)
      .def("__repr__", [](const Event& e) { return "<tarnel.Event " + e.message + ">"; });
  py::class_<PipelineStats>(m, "PipelineStats")
      .def_readonly("delivered", &PipelineStats::delivered)
      .def_readonly("dropped", &PipelineStats::dropped)
      .def_readonly("pool_allocations", &PipelineStats::poolAllocations);

  // __exit__ stops the stream and returns None, so an exception raised inside the with block still
  // reaches the caller.
  py::class_<PyPipeline>(m, "Pipeline", R"doc(
The stream of one camera. Start it with a callback (called with each FrameSet
on the pipeline's thread, the GIL held) or without one and take frame sets
with wait_for_frames. Usable as a context manager: `with tarnel.Pipeline(dev)
as p:` stops it on leaving.)doc")
      .def(py::init([](std::shared_ptr<Device> device, size_t queueCapacity, double lossCheckInterval) {
             PipelineOptions o;
             o.queueCapacity = queueCapacity;
             // Seconds become milliseconds, the default 0.25 giving 250 ms. A value out of range
             // raises before the pipeline is created.
             o.lossCheckInterval = secondsToMs(lossCheckInterval, "loss_check_interval");
             return std::make_unique<PyPipeline>(std::move(device), o);
           }),
           py::arg("device"), py::arg("queue_capacity") = 4, py::arg("loss_check_interval") = 0.25,
           "queue_capacity: frame sets kept for wait_for_frames (the oldest is dropped when full); "
           "loss_check_interval: seconds between checks that the camera is still there.")
      .def(
          "start",
          [](PyPipeline& p, const std::optional<StreamConfig>& config, const py::object& callback) {
            // None for config means a default StreamConfig, not the settings the device had
            // before.
            p.start(config.value_or(StreamConfig()), callback);
          },
          py::arg("config") = py::none(), py::arg("callback") = py::none(),
          "Applies config and starts streaming, to callback(frames) or for wait_for_frames.")
      .def("stop", &PyPipeline::stop, "Stops streaming. Frames (and arrays) the program holds stay valid.")
      .def_property_readonly("is_streaming", &PyPipeline::isStreaming)
      .def(
          "wait_for_frames", [](PyPipeline& p, double timeout) { return p.waitForFrames(timeout, false); },
          py::arg("timeout") = 1.0,
          "The next FrameSet, waiting at most timeout seconds (GIL released). tarnel.TimeoutError when none "
          "came, tarnel.DeviceLostError once the camera is lost.")
      .def(
          "try_wait_for_frames", [](PyPipeline& p, double timeout) { return p.waitForFrames(timeout, true); },
          py::arg("timeout") = 1.0, "As wait_for_frames, but None instead of tarnel.TimeoutError.")
      .def("set_event_callback", &PyPipeline::setEventCallback, py::arg("callback"),
           "callback(event) on a pipeline thread (GIL held) for device events; None clears it.")
      .def_property_readonly("stats", &PyPipeline::stats)
      .def_property_readonly("device", &PyPipeline::device)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](PyPipeline& p, const py::args&) { p.stop(); });

  // Has to run before _shutdown, while callbacks in progress can still take the GIL and finish.
  m.def("_stop_all_pipelines", &PyPipeline::stopAll);
}

}  // namespace tarnel::python
