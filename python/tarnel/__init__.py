# SPDX-License-Identifier: Apache-2.0
# Copyright (c) 2026 The Tarnel camera SDK developers
"""The Tarnel camera SDK for Python: discovery, configuration, streaming with
frames as NumPy arrays (no copy), calibration and the firmware upgrade.

    import tarnel
    with tarnel.Pipeline(tarnel.open("virtual")) as pipe:
        pipe.start()
        frames = pipe.wait_for_frames(timeout=5)
        depth = frames.depth.array   # (height, width) uint16, millimetres
"""

import atexit as _atexit

from ._tarnel import (  # noqa: F401
    Calibration,
    Device,
    DeviceIdentity,
    DeviceInfo,
    ErrorCode,
    Event,
    EventType,
    Extrinsics,
    Frame,
    FrameSet,
    Intrinsics,
    Mapping,
    MeasuringRanges,
    Mirror,
    NodeAccess,
    PixelFormat,
    Pipeline,
    PipelineStats,
    Range,
    RangeLimits,
    Resolution,
    StreamConfig,
    StreamType,
    Transport,
    UpgradeStage,
    WorkMode,
    __version__,
    library_version,
    list_devices,
    set_diagnostics_callback,
    set_diagnostics_to_stderr,
    setting_name,
    upgrade_firmware,
)
from . import _tarnel


class Error(Exception):
    """Every error of the SDK; `code` is its tarnel.ErrorCode."""

    code = None


class NotFoundError(Error, LookupError):
    """No camera (or node, or file) of that name; the message lists what exists."""


class PermissionDeniedError(Error, PermissionError):
    """A node exists but this user may not open it; the message names it."""


class BusyError(Error):
    """The camera is in use (opened twice, a stream already running)."""


class InvalidArgumentError(Error, ValueError):
    """A setting outside its range; the message states the range."""


class InvalidStateError(Error, RuntimeError):
    """The call does not fit the current state (not streaming, stopped)."""


class TimeoutError(Error, TimeoutError):  # noqa: A001 - tarnel.TimeoutError is also the builtin one
    """No frame set arrived within the time given."""


class DeviceLostError(Error):
    """The camera went away while open; the stream has ended."""


class DeviceError(Error):
    """The camera refused or failed a command or the stream set-up."""


class IoError(Error, OSError):
    """A file could not be read or written."""


class UnsupportedError(Error):
    """The operation does not apply to this camera."""


_tarnel._register_errors({
    "base": Error,
    int(ErrorCode.NotFound): NotFoundError,
    int(ErrorCode.PermissionDenied): PermissionDeniedError,
    int(ErrorCode.Busy): BusyError,
    int(ErrorCode.InvalidArgument): InvalidArgumentError,
    int(ErrorCode.InvalidState): InvalidStateError,
    int(ErrorCode.Timeout): TimeoutError,
    int(ErrorCode.DeviceLost): DeviceLostError,
    int(ErrorCode.DeviceError): DeviceError,
    int(ErrorCode.IoError): IoError,
    int(ErrorCode.Unsupported): UnsupportedError,
})


def open(name="virtual", **virtual_options):  # noqa: A001 - the SDK's name for it
    """Device.open(name, frame_period=0.033, motion=False): see Device.open."""
    return Device.open(name, **virtual_options)


def _at_exit():
    # Pipelines still streaming are stopped while their threads can still
    # take the GIL; after this no callback runs.
    _tarnel._stop_all_pipelines()
    _tarnel._shutdown()


_atexit.register(_at_exit)
