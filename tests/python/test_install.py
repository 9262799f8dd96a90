# SPDX-License-Identifier: Apache-2.0
# Copyright (c) 2026 The Tarnel camera SDK developers
"""The installed package: `cmake --install` into a temporary prefix, then
tarnel imported from there alone (PYTHONPATH, no build tree) streams."""

import os
import subprocess
import sys

import pytest

BUILD = os.environ.get("TARNEL_BUILD_DIR")

PROGRAM = r"""
import tarnel
pipe = tarnel.Pipeline(tarnel.open("virtual", frame_period=0.005))
pipe.start()
depth = pipe.wait_for_frames(5).depth.array
pipe.stop()
libraries = {line.split()[-1] for line in open("/proc/self/maps") if ".so" in line}
print("module", tarnel.__file__)
print("libtarnel", *sorted(p for p in libraries if "libtarnel.so" in p))
print("depth", depth.shape, depth.dtype, depth[depth.shape[0] // 2, depth.shape[1] // 2])
"""


@pytest.mark.skipif(not BUILD, reason="needs TARNEL_BUILD_DIR (set by CTest)")
def test_the_installed_package_imports_from_the_prefix_and_streams(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], check=True, capture_output=True,
                   timeout=120)
    package = prefix / "lib" / "python3" / "dist-packages"
    assert (package / "tarnel" / "__init__.py").exists()
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "PYTHONPATH")}
    env["PYTHONPATH"] = str(package)
    run = subprocess.run([sys.executable, "-c", PROGRAM], cwd=tmp_path, env=env, capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]
    lines = dict(line.split(" ", 1) for line in run.stdout.splitlines())
    assert lines["module"].startswith(str(package))
    assert lines["libtarnel"].startswith(str(prefix / "lib")), lines["libtarnel"]
    assert lines["depth"].startswith("(640, 480) uint16 ")
    assert int(lines["depth"].split()[-1]) > 0
