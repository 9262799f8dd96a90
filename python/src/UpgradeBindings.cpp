// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The firmware upgrade for Python, with its progress callback; where the engine's diagnostic lines go.
#include "Bindings.h"

namespace tarnel::python {

// Adds the firmware upgrade and the two diagnostics switches to the Python module. The upgrade and
// the diagnostics callback setter turn Python arguments into native values first, then let go of
// the GIL for the engine call, so other Python threads keep running.
void bindUpgrade(py::module_& m) {
  // pybind11 can pass a stage to the Python callback only if its enum is registered.
  py::enum_<UpgradeStage>(m, "UpgradeStage", "Steps of an upgrade as the progress callback sees them.")
      .value("LoaderDownload", UpgradeStage::LoaderDownload)
      .value("ImageWrite", UpgradeStage::ImageWrite)
      .value("Reset", UpgradeStage::Reset);
  m.def(
      "upgrade_firmware",
      [](const std::string& device, const std::string& loaderPath, const std::string& imagePath,
         const std::string& imageDevice, const std::string& logDirectory, const py::object& progress) {
        UpgradeOptions o;
        o.device = device;
        o.loaderPath = loaderPath;
        o.imagePath = imagePath;
        o.imageDevice = imageDevice;
        o.logDirectory = logDirectory;
        // Made while the GIL is still held, since it reads a Python object.
        const UpgradeProgress native = nativeCallback<UpgradeStage, int>(progress, "progress");
        // Declared after native, so it is destroyed first: on return or exception the GIL is back
        // before native goes away and before pybind11 translates the exception.
        py::gil_scoped_release release;
        upgradeFirmware(o, native);
      },
      py::arg("device") = "virtual", py::arg("loader_path") = "", py::arg("image_path") = "",
      py::arg("image_device") = "", py::arg("log_directory") = "", py::arg("progress") = py::none(),
      R"doc(
Downloads the loader, writes the image and resets the camera (in its USB boot
mode: Device.reset_to_boot_mode() first), on the calling thread with the GIL
released. device: "/dev/bus/usb/BBB/DDD" or "virtual" (the built-in boot ROM;
loader and image may then be empty). progress(stage, percent) is called with
the GIL held; an exception it raises goes to sys.unraisablehook.)doc");

  // Bound without a wrapper, so the GIL stays held during this call.
  m.def("set_diagnostics_to_stderr", &setDiagnosticsToStderr, py::arg("on"),
        "Whether the engine's diagnostic lines are also written to standard error (off unless "
        "TARNEL_LOG_STDERR is set).");
  m.def(
      "set_diagnostics_callback",
      [](const py::object& callback) {
        LogCallback native =
            nativeCallback<const std::string&, const std::string&>(callback, "the diagnostics callback");
        // A logging thread may be waiting for the GIL to run the callback; holding it here could
        // stall that thread.
        py::gil_scoped_release release;
        setDiagnosticsCallback(std::move(native));
      },
      py::arg("callback"),
      "callback(tag, line) for every diagnostic line of the engine, on the thread that logs (GIL held); "
      "it must not call into tarnel. None removes it.");
}

}  // namespace tarnel::python
