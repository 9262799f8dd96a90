// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Shared parts of the Python module: the binding functions, durations, named settings and GIL-safe callbacks.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "tarnel/tarnel.hpp"

namespace tarnel::python {

namespace py = pybind11;

void bindErrors(py::module_& m);
void bindFrames(py::module_& m);
void bindDevice(py::module_& m);
void bindPipeline(py::module_& m);
void bindUpgrade(py::module_& m);

// A duration given in seconds (int or float), as Python's own APIs take
// them; InvalidArgument for a negative or non-finite one.
std::chrono::milliseconds secondsToMs(double seconds, const char* what);

// A setting given as its enum member, its protocol number or its name
// ("near", "640x480"): numbers and names go through the library's parser,
// which refuses values outside the enumeration with the valid range.
template <class E>
E settingFrom(const py::handle& value, E (*parse)(const std::string&), const char* what) {
  if (py::isinstance<E>(value)) return value.cast<E>();
  if (py::isinstance<py::bool_>(value)) throw py::type_error(std::string(what) + ": a bool is no setting");
  if (py::isinstance<py::int_>(value)) return parse(std::to_string(value.cast<long long>()));
  if (py::isinstance<py::str>(value)) return parse(value.cast<std::string>());
  throw py::type_error(std::string(what) + " takes a tarnel enum member, an int or a str, not " +
                       std::string(py::str(py::type::handle_of(value).attr("__name__"))));
}

// A Python callable held by native code. The engine's threads copy and drop
// the std::function around it without the GIL, so the callable is released
// only with the GIL taken.
class HeldCallable {
 public:
  // `onPipelineThread`: the callable is a pipeline's callback, run on a
  // thread that stop() joins (inCallback() is true while it runs).
  explicit HeldCallable(py::object callable, bool onPipelineThread = false)
      : callable_(std::move(callable)), onPipelineThread_(onPipelineThread) {}
  ~HeldCallable() {
    py::gil_scoped_acquire gil;
    callable_ = py::object();
  }
  HeldCallable(const HeldCallable&) = delete;
  HeldCallable& operator=(const HeldCallable&) = delete;

  // Calls it on a native thread: takes the GIL; an exception it raises goes
  // to sys.unraisablehook (nothing can catch it on this thread). Does
  // nothing once the interpreter is shutting down.
  template <class... Args>
  void call(Args&&... args) const {
    if (shuttingDown()) return;
    py::gil_scoped_acquire gil;
    CallbackScope scope(onPipelineThread_);
    try {
      callable_(std::forward<Args>(args)...);
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable(callable_);
    }
  }

  // True on a thread while it runs a pipeline's Python callback.
  static bool inCallback() noexcept;
  // Set by the module's exit hook: callbacks are no longer run.
  static bool shuttingDown() noexcept;
  static void setShuttingDown() noexcept;

 private:
  struct CallbackScope {
    explicit CallbackScope(bool counts);
    ~CallbackScope();
    const bool counts;
  };
  py::object callable_;
  const bool onPipelineThread_;
};

// The native callback that calls a Python callable through a HeldCallable;
// empty for None. Anything else that cannot be called: TypeError "<what>
// must be callable".
template <class... Args>
std::function<void(Args...)> nativeCallback(const py::object& callable, const char* what,
                                            bool onPipelineThread = false) {
  if (callable.is_none()) return {};
  if (!PyCallable_Check(callable.ptr())) throw py::type_error(std::string(what) + " must be callable");
  auto held = std::make_shared<HeldCallable>(callable, onPipelineThread);
  return [held](Args... args) { held->call(args...); };
}

}  // namespace tarnel::python
