# SPDX-License-Identifier: Apache-2.0
# Copyright (c) 2026 The Tarnel camera SDK developers
"""Fixtures of the Python package's tests: the built-in virtual camera at a fast pace."""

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
