# SPDX-License-Identifier: Apache-2.0
# Copyright (c) 2026 The Tarnel camera SDK developers
"""examples/python/stream.py streams from the virtual camera, prints the centre depth and saves a point cloud."""

import os
import re
import subprocess
import sys

import numpy as np

import tarnel

EXAMPLE = os.path.join(os.environ.get("TARNEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                       "examples", "python", "stream.py")


def read_ply(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii")
    count = int(re.search(r"element vertex (\d+)", header).group(1))
    vertex = np.frombuffer(data[end:], dtype=[("x", "<f4"), ("y", "<f4"), ("z", "<f4"),
                                              ("red", "u1"), ("green", "u1"), ("blue", "u1")])
    assert len(vertex) == count
    return vertex


def test_the_example_prints_the_centre_depth_and_saves_a_cloud_on_the_camera_grid(tmp_path):
    ply = tmp_path / "cloud.ply"
    run = subprocess.run([sys.executable, EXAMPLE, "--frames", "3", "--ply", str(ply)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]
    centres = [int(m) for m in re.findall(r"centre depth (\d+) mm", run.stdout)]
    assert len(centres) == 3 and all(c > 0 for c in centres), run.stdout
    vertex = read_ply(ply)
    assert f"saved {len(vertex)} points" in run.stdout
    assert len(vertex) > 10000

    # Projected back with the intrinsics of the grid depth is delivered on,
    # every point lands on a pixel of the 480 x 640 image, at its depth.
    pipe = tarnel.Pipeline(tarnel.open("virtual", frame_period=0.005))
    pipe.start()
    pipe.wait_for_frames(5)
    k = pipe.device.calibration().depth_frame
    pipe.stop()
    z = vertex["z"].astype(np.float64)
    assert z.min() > 0
    u = vertex["x"] * k.fx / z + k.cx
    v = vertex["y"] * k.fy / z + k.cy
    assert np.abs(u - np.round(u)).max() < 0.01 and np.abs(v - np.round(v)).max() < 0.01
    assert u.min() > -0.5 and u.max() < 479.5 and v.min() > -0.5 and v.max() < 639.5
    centre = (np.round(u) == 240) & (np.round(v) == 320)
    assert z[centre].tolist() == [centres[-1]]
    assert vertex["red"].any() or vertex["green"].any() or vertex["blue"].any()
