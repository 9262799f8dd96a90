# SPDX-License-Identifier: Apache-2.0
# Copyright (c) 2026 The Tarnel camera SDK developers
"""Streaming: frames as NumPy arrays over the frames' own pixels, pull and
listener styles, the GIL while waiting, and a camera lost mid-stream."""

import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import _tarnel_testing
import tarnel

from conftest import FAST


def test_pulled_frames_are_arrays_of_their_stream_shapes_and_dtypes(camera):
    with tarnel.Pipeline(camera) as pipe:
        pipe.start()
        last = None
        for _ in range(3):
            fs = pipe.wait_for_frames(timeout=5)
            if last is not None:
                assert fs.sequence > last
            last = fs.sequence
            # Portrait, depth and IR registered onto the 480 x 640 colour picture.
            expect = {
                "depth": ((640, 480), np.uint16, tarnel.PixelFormat.Z16, tarnel.StreamType.Depth),
                "ir": ((640, 480), np.uint16, tarnel.PixelFormat.Y16, tarnel.StreamType.Ir),
                "colour": ((640, 480, 3), np.uint8, tarnel.PixelFormat.Rgb8, tarnel.StreamType.Colour),
            }
            for name, (shape, dtype, fmt, stream) in expect.items():
                frame = getattr(fs, name)
                a = frame.array
                assert (a.shape, a.dtype, frame.format, frame.stream) == (shape, dtype, fmt, stream), name
                assert frame.shape == shape and (frame.height, frame.width) == shape[:2]
                assert a.nbytes == frame.size and a.strides[0] == frame.stride
                assert not a.flags.writeable
                assert frame.sequence == fs.sequence and frame.timestamp == fs.timestamp
                assert fs.get(stream).sequence == fs.sequence
                view = np.asarray(frame)  # the buffer protocol gives the same view
                assert view.shape == shape and view.dtype == dtype and np.shares_memory(view, a)
            assert fs.timestamp > 1_600_000_000_000  # ms since the epoch
        depth, ir = fs.depth, fs.ir
        # Row y, column x of the array is the library's pixel (x, y).
        for x, y in [(0, 0), (479, 0), (0, 639), (240, 320), (123, 457), (479, 639)]:
            assert depth.array[y, x] == depth.value16(x, y)
            assert ir.array[y, x] == ir.value16(x, y)
        assert 100 < depth.array[320, 240] < 10000  # the synthetic scene has depth in the middle


def test_listener_arrays_hold_the_pixels_the_native_listener_received():
    # One stream; a native listener copies each depth image as a C++ program
    # gets it, then hands the same set to Python, which keeps it past the call.
    tap = _tarnel_testing.NativeTap(tarnel.open("virtual", frame_period=FAST, motion=True))
    kept = []
    got = threading.Event()

    def on_frames(fs):
        kept.append(fs)
        if len(kept) >= 12:
            got.set()

    tap.start(on_frames)
    assert got.wait(10)
    tap.stop()
    assert len(kept) >= 12
    for fs in kept:
        width, height, native = tap.depth(fs.sequence)
        expected = np.frombuffer(native, dtype=np.uint16).reshape(height, width)
        assert fs.depth.array.shape == expected.shape
        assert np.array_equal(fs.depth.array, expected), fs.sequence
    # The scene moves: a set holding another set's pixels would not compare equal.
    assert len({fs.depth.array.tobytes() for fs in kept}) >= 3
    assert np.count_nonzero(kept[-1].depth.array) > 1000


def test_a_kept_frame_stays_valid_and_is_never_copied(pipeline):
    pipeline.start()
    fs = pipeline.wait_for_frames(5)
    depth_frame = fs.depth
    depth = depth_frame.array
    colour = fs.colour.array
    depth_copy, colour_copy = depth.copy(), colour.copy()
    assert depth.base is depth_frame  # the array holds its frame
    assert np.shares_memory(depth_frame.array, depth)  # each view is over the same pixels
    del fs, depth_frame  # the arrays alone keep the frame alive
    later = []
    for _ in range(30):
        nxt = pipeline.wait_for_frames(5)
        assert not np.shares_memory(nxt.depth.array, depth)
        later.append(nxt.depth.array)
        if len(later) > 3:
            later.pop(0)  # frames released return to the pool for reuse
    for _ in range(20):
        pipeline.wait_for_frames(5)
    # Buffers are reused: at most the queue, the one being filled, the held
    # ones and a spare were ever allocated, for 50 sets pulled.
    assert pipeline.stats.pool_allocations <= 4 + 1 + 5 + 2
    assert np.array_equal(depth, depth_copy) and np.array_equal(colour, colour_copy)
    pipeline.stop()
    assert np.array_equal(depth, depth_copy), "stopping leaves held frames alone"
    with pytest.raises(ValueError):
        depth[0, 0] = 1  # read-only: other handles share the pixels


def test_listener_receives_sets_in_order_and_pull_is_refused(pipeline, monkeypatch):
    reported = []
    monkeypatch.setattr("sys.unraisablehook", lambda u: reported.append(u.exc_value))
    got = []
    enough = threading.Event()

    def on_frames(fs):
        got.append((fs.sequence, fs.depth.array))
        if len(got) == 2:
            raise RuntimeError("a raising listener does not end the stream")
        if len(got) >= 6:
            enough.set()

    pipeline.start(callback=on_frames)
    assert enough.wait(10)
    with pytest.raises(tarnel.InvalidStateError):
        pipeline.wait_for_frames(0.01)
    pipeline.stop()
    sequences = [s for s, _ in got]
    assert sequences == sorted(sequences) and len(set(sequences)) == len(sequences)
    assert got[0][1].shape == (640, 480)
    assert any("raising listener" in str(e) for e in reported)


STOP_INSIDE_THE_LISTENER = r"""
import threading, tarnel
pipe = tarnel.Pipeline(tarnel.open("virtual", frame_period=0.005))
outcome = []
done = threading.Event()

def on_frames(fs):
    if done.is_set():
        return
    try:
        pipe.stop()
        outcome.append("stopped")
    except tarnel.InvalidStateError as e:
        outcome.append("refused: %s" % e)
    done.set()

pipe.start(callback=on_frames)
done.wait(10)
print(outcome, pipe.is_streaming)
pipe.stop()
print("stopped", pipe.is_streaming)
"""


def test_stop_inside_the_listener_is_refused_instead_of_deadlocking():
    # In a process of its own: stopping inside the callback would wait for
    # the very thread it runs on.
    run = subprocess.run([sys.executable, "-c", STOP_INSIDE_THE_LISTENER], capture_output=True, text=True,
                         timeout=30)
    assert run.returncode == 0, run.stderr[-2000:]
    inside, after = run.stdout.splitlines()[-2:]
    assert "refused: stop() is not allowed inside a pipeline callback" in inside and inside.endswith("True")
    assert after == "stopped False"


def test_waiting_for_frames_releases_the_gil():
    pipe = tarnel.Pipeline(tarnel.open("virtual", frame_period=0.6))
    pipe.start()
    pipe.wait_for_frames(10)
    ticks = [0]
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            ticks[0] += 1

    t = threading.Thread(target=spin)
    t.start()
    try:
        # How fast the other thread counts while this one sleeps (GIL released) ...
        time.sleep(0.05)
        before = ticks[0]
        time.sleep(0.3)
        free_rate = (ticks[0] - before) / 0.3
        # ... and while this one waits for a frame a whole period (0.6 s) long.
        pipe.wait_for_frames(10)
        before = ticks[0]
        started = time.monotonic()
        pipe.wait_for_frames(10)
        waited = time.monotonic() - started
        rate = (ticks[0] - before) / waited
    finally:
        stop.set()
        t.join()
        pipe.stop()
    assert waited > 0.1
    # Held, the GIL lets the other thread count only in the moments around the call.
    assert rate > 0.25 * free_rate, "the other thread counted %.0f/s while waiting, %.0f/s free" % (rate, free_rate)


def test_no_frames_within_the_timeout_is_a_timeout_error():
    pipe = tarnel.Pipeline(tarnel.open("virtual", frame_period=5))
    pipe.start()
    try:
        pipe.wait_for_frames(10)  # the first set comes at once, the next in 5 s
        assert pipe.try_wait_for_frames(0.05) is None
        started = time.monotonic()
        with pytest.raises(tarnel.TimeoutError) as e:
            pipe.wait_for_frames(0.2)
        assert 0.15 < time.monotonic() - started < 3
        assert isinstance(e.value, TimeoutError) and e.value.code == tarnel.ErrorCode.Timeout
    finally:
        pipe.stop()
    with pytest.raises(tarnel.InvalidStateError, match="not streaming"):
        pipe.wait_for_frames(0.01)
    with pytest.raises(tarnel.InvalidArgumentError):
        pipe.wait_for_frames(-1)


def test_one_pipeline_at_a_time():
    dev = tarnel.open("virtual", frame_period=FAST)
    a, b = tarnel.Pipeline(dev), tarnel.Pipeline(dev)
    a.start()
    with pytest.raises(tarnel.BusyError):
        b.start()
    a.stop()
    b.start(tarnel.StreamConfig(mirror="left-right"))
    assert b.wait_for_frames(5).depth is not None
    assert dev.config.mirror == tarnel.Mirror.LeftRight
    b.stop()


def lose_camera_while_pulling(camera):
    pipe = tarnel.Pipeline(camera, loss_check_interval=0.05)
    events = []
    pipe.set_event_callback(events.append)
    pipe.start()
    before = pipe.wait_for_frames(5)
    camera.simulate_unplug()
    started = time.monotonic()
    with pytest.raises(tarnel.DeviceLostError) as e:
        while time.monotonic() - started < 10:
            pipe.try_wait_for_frames(0.1)  # None while frames still drain; raises once lost
    return pipe, events, before, e.value, time.monotonic() - started


def test_a_camera_lost_mid_stream_ends_a_pulling_stream_with_an_error(camera):
    pipe, events, before, error, after = lose_camera_while_pulling(camera)
    assert after < 5
    assert error.code == tarnel.ErrorCode.DeviceLost and "camera lost" in str(error)
    assert not pipe.is_streaming
    time.sleep(0.2)
    assert len(events) == 1, "reported once"
    assert events[0].type == tarnel.EventType.DeviceLost and "camera lost" in events[0].message
    started = time.monotonic()
    with pytest.raises(tarnel.DeviceLostError):
        pipe.wait_for_frames(3)
    assert time.monotonic() - started < 1, "later waits fail at once"
    pipe.stop()
    with pytest.raises(tarnel.DeviceLostError):
        pipe.start()
    assert before.depth.array.shape == (640, 480)  # frames from before the loss stay valid
    assert len(events) == 1


def test_a_camera_lost_mid_stream_ends_a_listening_stream_with_its_event():
    dev = tarnel.open("virtual", frame_period=FAST)
    pipe = tarnel.Pipeline(dev, loss_check_interval=0.05)
    lost = threading.Event()
    events, frames = [], []
    pipe.set_event_callback(lambda e: (events.append(e), lost.set()))
    pipe.start(callback=frames.append)
    deadline = time.monotonic() + 10
    while not frames and time.monotonic() < deadline:
        time.sleep(0.01)
    dev.simulate_unplug()
    assert lost.wait(5), "no loss reported"
    assert not pipe.is_streaming
    count = len(frames)
    time.sleep(0.2)
    assert len(frames) == count, "frames after the loss"
    assert [e.type for e in events] == [tarnel.EventType.DeviceLost]
    pipe.stop()


EXIT_WHILE_STREAMING = r"""
import time, tarnel
got = []
pipe = tarnel.Pipeline(tarnel.open("virtual", frame_period=0.002))
pipe.start(callback=lambda fs: (got.append(fs.depth.array), time.sleep(0.001)))
deadline = time.monotonic() + 30  # the first frame, however slow the machine
while not got and time.monotonic() < deadline:
    time.sleep(0.01)
time.sleep(0.05)
print("frames", len(got))
"""


def test_a_program_that_exits_while_its_listener_streams_ends_cleanly():
    # Its delivery thread is mid-callback when the interpreter shuts down:
    # the package stops the stream first (without that, the process aborts).
    run = subprocess.run([sys.executable, "-c", EXIT_WHILE_STREAMING], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr[-2000:]
    assert int(run.stdout.split()[-1]) > 0


STOP_DURING_A_CALLBACK = r"""
import threading, time, tarnel
calls = []
busy = threading.Event()

def slow(fs):
    calls.append(fs.sequence)
    busy.set()
    time.sleep(0.05)  # the GIL is free meanwhile; the callback needs it back to return

pipe = tarnel.Pipeline(tarnel.open("virtual", frame_period=0.005))
pipe.start(callback=slow)
for _ in range(3):
    busy.clear()
    busy.wait(10)
pipe.stop()  # while a callback sleeps
print("stopped after", len(calls))
"""


def test_stop_while_a_callback_runs_lets_it_finish():
    # A stop that kept the GIL while waiting for the delivery thread would
    # never return: that thread needs the GIL to leave the callback.
    run = subprocess.run([sys.executable, "-c", STOP_DURING_A_CALLBACK], capture_output=True, text=True,
                         timeout=30)
    assert run.returncode == 0, run.stderr[-2000:]
    assert "stopped after" in run.stdout


DROPPED_INSIDE_ITS_CALLBACK = r"""
import threading, time, tarnel
tarnel.set_diagnostics_to_stderr(True)  # the engine says whether it joined its threads
pipes = [tarnel.Pipeline(tarnel.open("virtual", frame_period=0.005))]
dropped = threading.Event()
calls = []

def on_frames(fs):
    calls.append(fs.sequence)
    if len(calls) == 3:
        pipes.clear()  # the last reference goes, inside the pipeline's own callback
        dropped.set()

pipes[0].start(callback=on_frames)
dropped.wait(10)
time.sleep(0.5)
n = len(calls)
time.sleep(0.3)
print("calls", n, len(calls))
"""


def test_a_pipeline_dropped_inside_its_callback_stops_without_joining_itself():
    run = subprocess.run([sys.executable, "-c", DROPPED_INSIDE_ITS_CALLBACK], capture_output=True, text=True,
                         timeout=30)
    assert run.returncode == 0, run.stderr[-2000:]
    _, before, after = run.stdout.split()
    assert int(before) >= 3 and before == after, "the stream ended"
    # Stopped from another thread: the engine could join its frame callback thread.
    assert "frame callback thread: pthread_join success" in run.stderr
    assert "pthread_join failed" not in run.stderr
