# SPDX-License-Identifier: Apache-2.0
# Copyright (c) 2026 The Tarnel camera SDK developers
"""Fixtures of the Python package's tests: the built-in virtual camera at a fast pace."""

import gc

import pytest

import tarnel

# Composite frames every 5 ms: streams start and fill their queues quickly.
FAST = 0.005


@pytest.fixture(params=["virtual", "virtual-usb"], ids=["V4l2", "Usb"])
def camera(request):
    """The virtual camera, opened over its video node and over USB."""
    return tarnel.open(request.param, frame_period=FAST)


@pytest.fixture
def pipeline():
    """A pipeline on the virtual camera (V4L2), stopped after the test."""
    pipe = tarnel.Pipeline(tarnel.open("virtual", frame_period=FAST))
    yield pipe
    pipe.stop()


@pytest.fixture(autouse=True)
def one_virtual_camera_at_a_time():
    """A virtual camera opens only alone in a process: the cameras of the test
    before must be closed. Exceptions caught with pytest.raises keep the
    test's frame (and its devices) in a reference cycle until collected."""
    gc.collect()
    yield
    gc.collect()
