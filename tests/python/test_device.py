# SPDX-License-Identifier: Apache-2.0
# Copyright (c) 2026 The Tarnel camera SDK developers
"""Discovery, opening, named settings and their errors, calibration, ranges and the upgrade."""

import threading

import numpy as np
import pytest

import tarnel


def test_discovery_lists_the_virtual_cameras_and_opens_them_by_name_and_serial():
    found = {d.name: d for d in tarnel.list_devices()}
    assert {"virtual", "virtual-usb"} <= set(found)
    assert all(d.is_virtual for d in found.values() if d.name.startswith("virtual"))
    assert found["virtual"].video_nodes and not found["virtual-usb"].video_nodes
    assert "virtual" not in {d.name for d in tarnel.list_devices(include_virtual=False)}

    assert tarnel.open("virtual").transport == tarnel.Transport.V4l2
    usb = tarnel.Device.open("virtual-usb")
    assert usb.transport == tarnel.Transport.Usb
    assert usb.info.name == "virtual-usb"
    with pytest.raises(tarnel.BusyError, match="virtual camera"):
        tarnel.open("virtual")  # one virtual camera at a time in a process
    del usb
    by_serial = tarnel.Device.open_by_serial(found["virtual"].usb_serial)
    assert by_serial.info.usb_serial == found["virtual"].usb_serial


@pytest.mark.parametrize("name, says", [
    ("/dev/video99", "/dev/video99"),
    ("serial:NO-SUCH-CAMERA", "NO-SUCH-CAMERA"),
])
def test_a_missing_camera_is_not_found_and_the_message_lists_what_exists(name, says):
    with pytest.raises(tarnel.NotFoundError) as e:
        tarnel.open(name)
    assert says in str(e.value) and "virtual" in str(e.value)
    assert e.value.code == tarnel.ErrorCode.NotFound
    assert isinstance(e.value, LookupError) and isinstance(e.value, tarnel.Error)


# setter, refused value, what the message says (the valid range)
REFUSED = [
    ("set_work_mode", "fast", "1 to 3"),
    ("set_work_mode", 0, "1 to 3"),
    ("set_depth_range", 9, "0 to 8"),
    ("set_depth_range", "group3-far", "group2-far"),
    ("set_colour_resolution", "800x600", "1920x1080"),
    ("set_mirror", -1, "0 to 3"),
    ("set_mapping", 3, "colour-to-depth"),
]


@pytest.mark.parametrize("setter, value, says", REFUSED)
def test_values_outside_a_setting_raise_with_the_range_and_change_nothing(setter, value, says):
    dev = tarnel.open("virtual")
    before = repr(dev.config)
    with pytest.raises(tarnel.InvalidArgumentError, match=says) as e:
        getattr(dev, setter)(value)
    assert isinstance(e.value, ValueError)
    assert e.value.code == tarnel.ErrorCode.InvalidArgument
    assert repr(dev.config) == before


@pytest.mark.parametrize("value", [1.5, True, None, b"near"])
def test_a_setting_of_another_type_is_a_type_error(value):
    with pytest.raises(TypeError):
        tarnel.open("virtual").set_depth_range(value)


def test_settings_by_member_number_or_name_are_recorded_before_the_stream():
    dev = tarnel.open("virtual")
    dev.set_depth_range("far")
    dev.set_mirror(tarnel.Mirror.LeftRight)
    dev.set_mapping(0)
    dev.set_colour_resolution("1280x720")
    c = dev.config
    assert (c.depth_range, c.mirror, c.mapping, c.colour_resolution) == (
        tarnel.Range.Far, tarnel.Mirror.LeftRight, tarnel.Mapping.None_, tarnel.Resolution.Res1280x720)

    cfg = tarnel.StreamConfig(depth_range=4, mirror="both")
    assert (cfg.depth_range, cfg.mirror, cfg.colour_resolution) == (tarnel.Range.Group1Mid, tarnel.Mirror.Both, None)
    with pytest.raises(tarnel.InvalidArgumentError, match="0 to 2"):
        cfg.mapping = 7
    assert cfg.mapping == tarnel.Mapping.DepthToColour
    assert tarnel.setting_name(tarnel.Range.Group1Mid) == "group1-mid"


def test_calibration_and_ranges_come_with_the_stream_and_fit_its_frames(pipeline):
    dev = pipeline.device
    with pytest.raises(tarnel.InvalidStateError):
        dev.calibration()
    with pytest.raises(tarnel.InvalidStateError):
        dev.identity
    pipeline.start()
    depth = pipeline.wait_for_frames(5).depth
    cal = dev.calibration()
    # Depth is delivered on the colour grid by default.
    assert (cal.depth_frame.height, cal.depth_frame.width) == depth.array.shape
    assert cal.depth_frame.fx == cal.colour.fx
    k = cal.depth.matrix
    assert k.shape == (3, 3) and k.dtype == np.float64
    assert (k[0, 0], k[1, 1], k[0, 2], k[1, 2], k[2, 2]) == (cal.depth.fx, cal.depth.fy, cal.depth.cx, cal.depth.cy, 1)
    assert k[0, 1] == k[1, 0] == k[2, 0] == k[2, 1] == 0
    d = cal.colour.distortion
    assert list(d) == [cal.colour.k1, cal.colour.k2, cal.colour.p1, cal.colour.p2, cal.colour.k3]
    r = cal.depth_to_colour.rotation
    np.testing.assert_allclose(r @ r.T, np.eye(3), atol=1e-4)
    assert cal.depth_to_colour.translation.shape == (3,)
    assert np.abs(cal.depth_to_colour.translation).max() > 1  # millimetres, a baseline of centimetres

    ranges = dev.measuring_ranges()
    assert len(ranges.groups) == 3 and all(len(g) == 3 for g in ranges.groups)
    far = ranges[tarnel.Range.Far]
    assert (far.minimum, far.maximum) == (ranges.groups[0][2].minimum, ranges.groups[0][2].maximum)
    assert ranges["group2-near"].maximum == ranges.groups[2][0].maximum
    assert 0 < far.minimum < far.maximum <= far.full_scale
    assert dev.identity.serial_number == dev.info.usb_serial
    assert dev.identity.firmware_version


def test_upgrade_reports_every_step_in_order_on_the_virtual_boot_rom():
    seen = []
    tarnel.upgrade_firmware("virtual", progress=lambda stage, percent: seen.append((stage, percent)))
    assert seen[:3] == [(tarnel.UpgradeStage.LoaderDownload, 0), (tarnel.UpgradeStage.LoaderDownload, 100),
                        (tarnel.UpgradeStage.ImageWrite, 0)]
    assert seen[-1] == (tarnel.UpgradeStage.Reset, 100)
    writes = [p for s, p in seen[2:-1]]
    assert all(s == tarnel.UpgradeStage.ImageWrite for s, _ in seen[2:-1])
    assert writes == sorted(writes) and writes[-1] == 100


@pytest.mark.parametrize("kwargs, error, says", [
    (dict(device="/dev/video0", loader_path="/x"), tarnel.InvalidArgumentError, "/dev/bus/usb/BBB/DDD or virtual"),
    (dict(loader_path="/nonexistent/loader.bin"), tarnel.IoError, "/nonexistent/loader.bin"),
])
def test_upgrade_errors_name_the_argument_or_file(kwargs, error, says):
    calls = []
    with pytest.raises(error, match=says):
        tarnel.upgrade_firmware(progress=lambda *a: calls.append(a), **kwargs)
    assert calls == []


def test_an_exception_in_the_progress_callback_is_reported_and_the_upgrade_goes_on(monkeypatch):
    reported = []
    monkeypatch.setattr("sys.unraisablehook", lambda u: reported.append(u.exc_value))
    seen = []

    def progress(stage, percent):
        seen.append(stage)
        raise RuntimeError("progress bar broke")

    tarnel.upgrade_firmware("virtual", progress=progress)
    assert seen[-1] == tarnel.UpgradeStage.Reset
    assert len(reported) == len(seen) and all("progress bar broke" in str(e) for e in reported)


def test_diagnostic_lines_go_to_the_callback_until_it_is_removed():
    lines = []
    tarnel.set_diagnostics_callback(lambda tag, line: lines.append((tag, line)))
    try:
        pipe = tarnel.Pipeline(tarnel.open("virtual", frame_period=0.005))
        pipe.start()
        pipe.wait_for_frames(5)
        pipe.stop()
        del pipe  # closing the camera logs from the engine's threads too
    finally:
        tarnel.set_diagnostics_callback(None)
    assert any(tag == "UVCPreview" and "startPreview" in line for tag, line in lines), lines[:5]
    count = len(lines)
    tarnel.open("virtual")
    assert len(lines) == count


def test_the_progress_callback_runs_on_the_calling_thread_and_may_stop_a_stream():
    # Unlike a pipeline's callbacks, it is no pipeline thread: stop() is allowed there.
    pipe = tarnel.Pipeline(tarnel.open("virtual", frame_period=0.005))
    pipe.start()
    pipe.wait_for_frames(5)
    caller = threading.get_ident()
    seen = []

    def progress(stage, percent):
        if not seen:
            pipe.stop()
        seen.append((threading.get_ident(), pipe.is_streaming))

    tarnel.upgrade_firmware("virtual", progress=progress)
    assert seen and all(t == caller and not streaming for t, streaming in seen)
