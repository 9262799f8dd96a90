// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Discovery, opening, named settings, calibration and measuring ranges for Python.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>

#include "Bindings.h"

namespace tarnel::python {

namespace {

// Copies N values into a new NumPy array, filling it row by row, so the result does not depend on
// the lifetime of the object they came from. The product of the shape has to equal N: {3, 3} goes
// with 9 values, {5} with 5 and {3} with 3. The copy writes N doubles whatever the shape says, so
// a smaller shape would let it run past the array's end.
template <size_t N>
py::array_t<double> matrix(const std::array<double, N>& values, std::vector<py::ssize_t> shape) {
  py::array_t<double> a(shape);
  std::copy(values.begin(), values.end(), a.mutable_data());
  return a;
}

// These five converters fix the enum type, the library's parser and the name used in TypeError
// messages. Constructor, properties and setters share them, so a value such as "far" or 2 means
// the same wherever it is given. They inspect Python objects and may raise, so the GIL must be
// held.
WorkMode toWorkMode(const py::handle& v) { return settingFrom<WorkMode>(v, &workModeFrom, "work_mode"); }
Range toRange(const py::handle& v) { return settingFrom<Range>(v, &rangeFrom, "depth_range"); }
Resolution toResolution(const py::handle& v) {
  return settingFrom<Resolution>(v, &resolutionFrom, "colour_resolution");
}
Mirror toMirror(const py::handle& v) { return settingFrom<Mirror>(v, &mirrorFrom, "mirror"); }
Mapping toMapping(const py::handle& v) { return settingFrom<Mapping>(v, &mappingFrom, "mapping"); }

// A named setting's setter: the value is converted with the GIL held (it
// may raise), the camera is told without it.
template <typename T, T (*convert)(const py::handle&), void (Device::*set)(T)>
void settingSetter(Device& d, const py::object& v) {
  // Must come before the release: convert reads a Python object and may raise. A refused value
  // therefore never reaches the camera.
  const T x = convert(v);
  // Lasts until the function returns. If the setter throws, unwinding takes the GIL back before
  // the error is turned into a Python exception.
  py::gil_scoped_release release;
  (d.*set)(x);
}

// Python constructor of StreamConfig. None leaves the field as StreamConfig initialises it, so the
// defaults live in the library and are not repeated here. The first value that fails to convert
// raises, and no object is made.
StreamConfig makeConfig(const py::object& workMode, const py::object& depthRange,
                        const py::object& colourResolution, const py::object& mirror,
                        const py::object& mapping) {
  StreamConfig c;
  if (!workMode.is_none()) c.workMode = toWorkMode(workMode);
  if (!depthRange.is_none()) c.depthRange = toRange(depthRange);
  if (!colourResolution.is_none()) c.colourResolution = toResolution(colourResolution);
  if (!mirror.is_none()) c.mirror = toMirror(mirror);
  if (!mapping.is_none()) c.mapping = toMapping(mapping);
  return c;
}

// The handle Python holds: closing the camera (when the last handle goes)
// joins the engine's threads, which may log through a Python callback, so
// it happens with the GIL released.
std::shared_ptr<Device> releasingGilOnClose(std::shared_ptr<Device> device) {
  // Read before the capture below moves device away; afterwards device.get() would give null.
  Device* raw = device.get();
  // Builds a second shared_ptr with its own count around the same camera. Its deleter ignores the
  // pointer it is passed and instead drops the captured original handle, so the library's own way
  // of destroying a Device stays in charge. The lambda is mutable because reset() changes the
  // captured handle.
  return std::shared_ptr<Device>(raw, [device = std::move(device)](Device*) mutable {
    // The last handle can go on a Python thread holding the GIL or on a native thread without it,
    // for example when a pipeline is torn down with the GIL released. Only a thread that holds the
    // GIL can release it, so the two cases are kept apart.
    if (PyGILState_Check()) {
      py::gil_scoped_release release;
      // Runs inside the release scope, so a log callback on a thread being joined can still take
      // the GIL and finish. With the GIL held, the join and the callback would wait for each
      // other.
      device.reset();
    } else {
      device.reset();
    }
  });
}

// std::to_string prints six decimals, so a focal length of 365.5 appears as 365.500000. The text
// is for display; the properties give the exact values.
std::string intrinsicsRepr(const Intrinsics& i) {
  return "<tarnel.Intrinsics " + std::to_string(i.width) + "x" + std::to_string(i.height) +
         " fx=" + std::to_string(i.fx) + " fy=" + std::to_string(i.fy) + " cx=" + std::to_string(i.cx) +
         " cy=" + std::to_string(i.cy) + ">";
}

}  // namespace

// Enums are registered ahead of the classes and functions that use them, so that pybind11 can put
// their Python names into the generated signatures.
void bindDevice(py::module_& m) {
  py::enum_<Transport>(m, "Transport", "How the stream and the commands reach the camera.")
      .value("V4l2", Transport::V4l2)
      .value("Usb", Transport::Usb);
  py::enum_<WorkMode>(m, "WorkMode", "Which images the camera sends.")
      .value("DepthIrColour", WorkMode::DepthIrColour)
      .value("Colour", WorkMode::Colour)
      .value("Standby", WorkMode::Standby);
  // With three bands to a group, Group1Far is 1 * 3 + 2 = 5. MeasuringRanges.__getitem__ takes
  // this number apart again, so the numbering and that division must change together.
  py::enum_<Range>(m, "Range", "Depth range: group * 3 + band (near, mid, far).")
      .value("Near", Range::Near)
      .value("Mid", Range::Mid)
      .value("Far", Range::Far)
      .value("Group1Near", Range::Group1Near)
      .value("Group1Mid", Range::Group1Mid)
      .value("Group1Far", Range::Group1Far)
      .value("Group2Near", Range::Group2Near)
      .value("Group2Mid", Range::Group2Mid)
      .value("Group2Far", Range::Group2Far);
  py::enum_<Resolution>(m, "Resolution", "Resolution of the colour sensor.")
      .value("Res1920x1080", Resolution::Res1920x1080)
      .value("Res1280x720", Resolution::Res1280x720)
      .value("Res640x480", Resolution::Res640x480);
  // None is a keyword in Python and Mirror.None would not parse, hence the trailing underscore
  // here and in Mapping.
  py::enum_<Mirror>(m, "Mirror", "Mirroring of every delivered image.")
      .value("None_", Mirror::None)
      .value("LeftRight", Mirror::LeftRight)
      .value("TopBottom", Mirror::TopBottom)
      .value("Both", Mirror::Both);
  py::enum_<Mapping>(m, "Mapping", "Registration of depth and colour onto each other.")
      .value("None_", Mapping::None)
      .value("DepthToColour", Mapping::DepthToColour)
      .value("ColourToDepth", Mapping::ColourToDepth);
  // The library's names ("near", "depth-to-colour") for messages and parsing.
  m.def("setting_name", [](WorkMode v) { return toString(v); });
  // These overloads share one Python name; pybind11 picks the one whose enum type matches the
  // argument. A plain int or str matches none of them and raises TypeError, unlike the settings,
  // which accept both.
  m.def("setting_name", [](Range v) { return toString(v); });
  m.def("setting_name", [](Resolution v) { return toString(v); });
  m.def("setting_name", [](Mirror v) { return toString(v); });
  m.def("setting_name", [](Mapping v) { return toString(v); });

  // Registered ahead of DeviceInfo, whose access property hands out these objects.
  py::class_<NodeAccess>(m, "NodeAccess", "Whether this user may open a node, and if not, why.")
      .def_readonly("path", &NodeAccess::path)
      .def_readonly("readable", &NodeAccess::readable)
      .def_readonly("writable", &NodeAccess::writable)
      .def_readonly("problem", &NodeAccess::problem);
  // The fields are read-only, and vector fields are converted to a new Python list on each read,
  // so changing such a list does not alter the DeviceInfo.
  py::class_<DeviceInfo>(m, "DeviceInfo", "One camera found by list_devices(); `name` opens exactly it.")
      .def_readonly("name", &DeviceInfo::name)
      .def_readonly("is_virtual", &DeviceInfo::isVirtual)
      .def_readonly("vendor_id", &DeviceInfo::vendorId)
      .def_readonly("product_id", &DeviceInfo::productId)
      .def_readonly("bus_number", &DeviceInfo::busNumber)
      .def_readonly("device_address", &DeviceInfo::deviceAddress)
      .def_readonly("usb_path", &DeviceInfo::usbPath)
      .def_readonly("video_nodes", &DeviceInfo::videoNodes)
      .def_readonly("hidraw_nodes", &DeviceInfo::hidrawNodes)
      .def_readonly("usb_serial", &DeviceInfo::usbSerial)
      .def_readonly("access", &DeviceInfo::access)
      .def_property_readonly("accessible", &DeviceInfo::accessible)
      .def("__repr__", [](const DeviceInfo& d) { return "<tarnel.DeviceInfo " + d.name + ">"; });
  // The search runs without the GIL, so other Python threads go on meanwhile. The guard ends
  // before the result is converted, because building the Python list needs the GIL.
  m.def("list_devices", &listDevices, py::arg("include_virtual") = true,
        py::call_guard<py::gil_scoped_release>(),
        "The cameras present (V4L2 nodes and USB devices) and, with include_virtual, the built-in virtual "
        "ones.");

  py::class_<DeviceIdentity>(m, "DeviceIdentity", "What the camera reports about itself.")
      .def_readonly("serial_number", &DeviceIdentity::serialNumber)
      .def_readonly("firmware_version", &DeviceIdentity::firmwareVersion)
      .def_readonly("hardware_version", &DeviceIdentity::hardwareVersion)
      .def_readonly("pcba", &DeviceIdentity::pcba)
      .def_readonly("flash_type", &DeviceIdentity::flashType);

  // A plain value until it is handed to configure() or to a pipeline's start(); assigning to a
  // property changes this object and sends nothing to a camera. Each property setter converts
  // first and assigns afterwards, so a refused value leaves the old one in place.
  py::class_<StreamConfig>(m, "StreamConfig", R"doc(
Everything a stream is configured with. Each setting takes its enum member,
its protocol number or its name (e.g. depth_range="far" or 2); a value
outside the enumeration raises tarnel.InvalidArgumentError naming the range.
colour_resolution None: the one the work mode implies.)doc")
      .def(py::init(&makeConfig), py::arg("work_mode") = py::none(), py::arg("depth_range") = py::none(),
           py::arg("colour_resolution") = py::none(), py::arg("mirror") = py::none(),
           py::arg("mapping") = py::none())
      .def_property(
          "work_mode", [](const StreamConfig& c) { return c.workMode; },
          [](StreamConfig& c, const py::object& v) { c.workMode = toWorkMode(v); })
      .def_property(
          "depth_range", [](const StreamConfig& c) { return c.depthRange; },
          [](StreamConfig& c, const py::object& v) { c.depthRange = toRange(v); })
      .def_property(
          "colour_resolution", [](const StreamConfig& c) { return c.colourResolution; },
          [](StreamConfig& c, const py::object& v) {
            // The only property here that takes None: it empties the optional. For the other four,
            // None is passed to the converter and raises TypeError, although the constructor
            // accepts it as "keep the default".
            if (v.is_none()) {
              c.colourResolution.reset();
            } else {
              c.colourResolution = toResolution(v);
            }
          })
      .def_property(
          "mirror", [](const StreamConfig& c) { return c.mirror; },
          [](StreamConfig& c, const py::object& v) { c.mirror = toMirror(v); })
      .def_property(
          "mapping", [](const StreamConfig& c) { return c.mapping; },
          [](StreamConfig& c, const py::object& v) { c.mapping = toMapping(v); })
      .def("__repr__", [](const StreamConfig& c) {
        // The leading std::string makes every + a string concatenation. An empty colour resolution
        // is shown as "default", since there is no enum value to name.
        return std::string("<tarnel.StreamConfig work_mode=") + toString(c.workMode) +
               " depth_range=" + toString(c.depthRange) +
               " colour_resolution=" + (c.colourResolution ? toString(*c.colourResolution) : "default") +
               " mirror=" + toString(c.mirror) + " mapping=" + toString(c.mapping) + ">";
      });

  // Registered before Calibration, which returns Intrinsics for its depth, colour and depth_frame
  // members.
  py::class_<Intrinsics>(m, "Intrinsics", "Pinhole model and Brown-Conrady distortion of one camera.")
      .def_readonly("width", &Intrinsics::width)
      .def_readonly("height", &Intrinsics::height)
      .def_readonly("fx", &Intrinsics::fx)
      .def_readonly("fy", &Intrinsics::fy)
      .def_readonly("cx", &Intrinsics::cx)
      .def_readonly("cy", &Intrinsics::cy)
      .def_readonly("k1", &Intrinsics::k1)
      .def_readonly("k2", &Intrinsics::k2)
      .def_readonly("k3", &Intrinsics::k3)
      .def_readonly("p1", &Intrinsics::p1)
      .def_readonly("p2", &Intrinsics::p2)
      .def_property_readonly(
          "matrix",
          [](const Intrinsics& i) {
            // K is written out row by row: fx, 0, cx, then 0, fy, cy, then 0, 0, 1. The array is
            // built anew on each access, so writing to it does not change the calibration.
            return matrix<9>({i.fx, 0, i.cx, 0, i.fy, i.cy, 0, 0, 1}, {3, 3});
          },
          "The 3x3 camera matrix K as a float64 array.")
      .def_property_readonly(
          "distortion",
          [](const Intrinsics& i) {
            // k3 comes last, after the tangential p1 and p2. Sorting the list as k1, k2, k3 would
            // hand OpenCV a tangential term as a radial one.
            return matrix<5>({i.k1, i.k2, i.p1, i.p2, i.k3}, {5});
          },
          "Distortion coefficients in OpenCV's order (k1, k2, p1, p2, k3).")
      .def("__repr__", &intrinsicsRepr);
  py::class_<Extrinsics>(m, "Extrinsics",
                         "Pose of the colour camera: a depth-camera point X is R X + t there.")
      .def_property_readonly("rotation",
                             [](const Extrinsics& e) {
                               // N is deduced from the member's array type, so only the shape is
                               // written here. It has to agree with that length, as for the
                               // matrices below.
                               return matrix(e.rotation, {3, 3});
                             })
      .def_property_readonly(
          "translation", [](const Extrinsics& e) { return matrix(e.translation, {3}); }, "t in millimetres.")
      .def_property_readonly("essential",
                             [](const Extrinsics& e) {
                               return matrix(e.essential, {3, 3});
                             })
      .def_property_readonly("fundamental", [](const Extrinsics& e) {
        return matrix(e.fundamental, {3, 3});
      });
  // The nested members are returned as references into this object, and pybind11 keeps the
  // Calibration alive while one of them is in use.
  py::class_<Calibration>(m, "Calibration", "The calibration for the frames the stream delivers now.")
      .def_readonly("depth", &Calibration::depth, "The depth (and IR) camera at the depth output size.")
      .def_readonly("colour", &Calibration::colour, "The colour camera at the colour output size.")
      .def_readonly("depth_to_colour", &Calibration::depthToColour)
      .def_readonly(
          "depth_frame", &Calibration::depthFrame,
          "The intrinsics of the grid depth frames are delivered on (colour's when mapped onto colour).");
  py::class_<RangeLimits>(m, "RangeLimits", "Usable depth of one depth range, millimetres.")
      .def_readonly("minimum", &RangeLimits::minimum)
      .def_readonly("maximum", &RangeLimits::maximum)
      .def_readonly("full_scale", &RangeLimits::fullScale)
      .def("__repr__", [](const RangeLimits& r) {
        return "<tarnel.RangeLimits " + std::to_string(r.minimum) + "-" + std::to_string(r.maximum) + " mm>";
      });
  py::class_<MeasuringRanges>(m, "MeasuringRanges", "The measuring ranges; ranges[tarnel.Range.Far] is one.")
      .def_readonly("groups", &MeasuringRanges::groups, "[group][0 near, 1 mid, 2 far]")
      .def("__getitem__", [](const MeasuringRanges& r, const py::object& range) {
        // toRange also accepts a number or a name and refuses values outside the enumeration
        // before they become an index. Group1Far is 5, so 5 / 3 = 1 selects the group and 5 % 3 =
        // 2 the far band. The limits are returned as a copy.
        const auto v = static_cast<int>(toRange(range));
        return r.groups[static_cast<size_t>(v / 3)][static_cast<size_t>(v % 3)];
      });

  // The shared_ptr holder lets the Python object and the pipelines own the camera together;
  // dropping the Python name does not close it while a pipeline still uses it.
  py::class_<Device, std::shared_ptr<Device>>(m, "Device", R"doc(
One opened camera; closed when the last reference (its pipelines included) goes.
Open with Device.open(name) or tarnel.open(name): "virtual", "virtual-usb",
"/dev/videoN", "/dev/bus/usb/BBB/DDD", "v4l2" or "serial:XYZ".)doc")
      .def_static(
          "open",
          [](const std::string& name, double framePeriod, bool motion) {
            VirtualOptions o;
            // Converted while the GIL is held and before anything is opened, so a bad period
            // raises without touching a camera. The default 0.033 s becomes 33 ms.
            o.framePeriod = secondsToMs(framePeriod, "frame_period");
            o.motion = motion;
            // Declared outside the block so that the handle outlives the release scope; opening
            // may block, but wrapping and returning the handle happens with the GIL back.
            std::shared_ptr<Device> d;
            {
              py::gil_scoped_release release;
              d = Device::open(name, o);
            }
            // Every handle given to Python by the two open functions has to pass through this
            // wrapper; a bare one could join the engine's threads with the GIL held.
            return releasingGilOnClose(std::move(d));
          },
          py::arg("name") = "virtual", py::arg("frame_period") = 0.033, py::arg("motion") = false,
          "Opens a camera by name. frame_period (seconds) and motion apply to the virtual camera.")
      .def_static(
          "open_by_serial",
          [](const std::string& serial) {
            std::shared_ptr<Device> d;
            {
              // Same order as in open: look up and open without the GIL, then wrap the handle with
              // it.
              py::gil_scoped_release release;
              d = Device::openBySerial(serial);
            }
            return releasingGilOnClose(std::move(d));
          },
          py::arg("serial"))
      .def_property_readonly("info", &Device::info)
      .def_property_readonly("transport", &Device::transport)
      .def_property_readonly(
          "identity", &Device::identity, py::call_guard<py::gil_scoped_release>(),
          "Serial number, firmware version ...; InvalidStateError before the first stream.")
      .def_property_readonly("config", &Device::config, py::call_guard<py::gil_scoped_release>(),
                             "The settings in force.")
      .def("set_work_mode", settingSetter<WorkMode, toWorkMode, &Device::setWorkMode>, py::arg("mode"))
      .def("set_depth_range", settingSetter<Range, toRange, &Device::setDepthRange>, py::arg("range"))
      .def("set_colour_resolution", settingSetter<Resolution, toResolution, &Device::setColourResolution>,
           py::arg("resolution"))
      .def("set_mirror", settingSetter<Mirror, toMirror, &Device::setMirror>, py::arg("mirror"))
      .def("set_mapping", settingSetter<Mapping, toMapping, &Device::setMapping>, py::arg("mapping"))
      .def("configure", &Device::configure, py::arg("config"), py::call_guard<py::gil_scoped_release>())
      .def("calibration", &Device::calibration, py::call_guard<py::gil_scoped_release>(),
           "Calibration for the current output sizes; InvalidStateError before the first stream.")
      .def("measuring_ranges", &Device::measuringRanges, py::call_guard<py::gil_scoped_release>())
      .def("simulate_unplug", &Device::simulateUnplug, py::call_guard<py::gil_scoped_release>(),
           "Virtual cameras only: the camera vanishes as an unplugged one does.")
      .def("reset_to_boot_mode", &Device::resetToBootMode, py::call_guard<py::gil_scoped_release>(),
           "Restarts the streaming camera into its boot loader, the first step of an upgrade.")
      .def("__repr__", [](const Device& d) { return "<tarnel.Device " + d.info().name + ">"; });
}

}  // namespace tarnel::python
