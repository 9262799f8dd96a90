// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The _tarnel extension module: errors as Python exceptions, durations, callback bookkeeping.
#include <atomic>
#include <cmath>
#include <mutex>

#include "Bindings.h"

namespace tarnel::python {

namespace {

// One count per thread, so a callback running on a pipeline's thread does not affect other
// threads. It is a count and not a flag so that a nested scope ending does not clear the outer
// one.
thread_local int tCallbackDepth = 0;
// Atomic because native threads read it before they take the GIL.
std::atomic<bool> gShuttingDown{false};

// The exception class for each ErrorCode, given by the package (tarnel/__init__.py
// defines the hierarchy); tarnel.Error for codes it does not name.
py::dict& errorClasses() {
  static py::dict* classes = new py::dict();  // never destroyed: outlives the interpreter's teardown
  return *classes;
}

// Sets the Python error indicator and returns; it throws no C++ exception itself. The GIL must be
// held.
void raise(const Error& e) {
  py::dict& classes = errorClasses();
  const py::int_ key(static_cast<int>(e.code()));
  py::object cls;
  if (classes.contains(key)) {
    cls = classes[key];
  } else if (classes.contains("base")) {
    cls = classes["base"];
  } else {
    // Reached when the package has registered no classes; the message still gets to Python.
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return;
  }
  py::object exc = cls(e.what());
  // Lets Python code test exc.code. The cast needs the ErrorCode enum that bindErrors registers.
  exc.attr("code") = py::cast(e.code());
  PyErr_SetObject(cls.ptr(), exc.ptr());
}

}  // namespace

bool HeldCallable::inCallback() noexcept { return tCallbackDepth > 0; }
bool HeldCallable::shuttingDown() noexcept { return gShuttingDown.load(); }
void HeldCallable::setShuttingDown() noexcept { gShuttingDown.store(true); }
HeldCallable::CallbackScope::CallbackScope(bool c) : counts(c) {
  // Callables not marked as pipeline callbacks leave the count alone, so stop() is not refused
  // inside them.
  if (counts) ++tCallbackDepth;
}
HeldCallable::CallbackScope::~CallbackScope() {
  if (counts) --tCallbackDepth;
}

std::chrono::milliseconds secondsToMs(double seconds, const char* what) {
  // Checked before rounding, since llround has no defined result for NaN or huge values. The upper
  // limit gives 1e12 ms, which fits a long long.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9) {
    throw Error(ErrorCode::InvalidArgument,
                std::string(what) + " must be between 0 and 1e9 seconds, not " + std::to_string(seconds));
  }
  // Rounds to the nearest millisecond: 0.25 becomes 250, and 0.0004 becomes 0.
  return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

void bindErrors(py::module_& m) {
  py::enum_<ErrorCode>(m, "ErrorCode", "What went wrong, in categories a program can act on.")
      .value("NotFound", ErrorCode::NotFound)
      .value("PermissionDenied", ErrorCode::PermissionDenied)
      .value("Busy", ErrorCode::Busy)
      .value("InvalidArgument", ErrorCode::InvalidArgument)
      .value("InvalidState", ErrorCode::InvalidState)
      .value("Timeout", ErrorCode::Timeout)
      .value("DeviceLost", ErrorCode::DeviceLost)
      .value("DeviceError", ErrorCode::DeviceError)
      .value("IoError", ErrorCode::IoError)
      .value("Unsupported", ErrorCode::Unsupported);

  m.def(
      "_register_errors", [](py::dict classes) { errorClasses() = classes; },
      "Called once by the package: {int(ErrorCode): exception class, 'base': tarnel.Error}.");
  // Exceptions of other types leave the lambda again, and pybind11 offers them to its other
  // translators.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Error& e) {
      raise(e);
    }
  });
}

}  // namespace tarnel::python

PYBIND11_MODULE(_tarnel, m) {
  namespace tp = tarnel::python;
  m.doc() = "Native part of the tarnel package: the Tarnel camera SDK for Python.";
  m.attr("__version__") = TARNEL_VERSION_STRING;
  m.def("library_version", &tarnel::libraryVersion, "Version of the loaded libtarnel, 'major.minor.patch'.");
  // Errors come first, so that the types bound later can already rely on the translator.
  tp::bindErrors(m);
  tp::bindFrames(m);
  tp::bindDevice(m);
  tp::bindPipeline(m);
  tp::bindUpgrade(m);
  m.def("_shutdown", &tp::HeldCallable::setShuttingDown,
        "Called at interpreter exit, after the pipelines stopped: no more callbacks.");
}
