#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Copyright (c) 2026 The Tarnel camera SDK developers
"""CPU time per frame set of the Python package's two streaming styles on the
virtual camera: pull (wait_for_frames) against a listener, each reading the
centre depth through the frame's NumPy array. Run by hand:

    PYTHONPATH=build/python /usr/bin/python3 bench/python/pull_vs_listener.py [--frames N] [--rounds R]

The process's CPU time includes the engine's threads and the virtual
camera, which dominate; the difference between the styles is what Python
adds on top."""

import argparse
import gc
import statistics
import threading
import time

import tarnel


def pull(device, frames):
    with tarnel.Pipeline(device) as pipe:
        pipe.start()
        pipe.wait_for_frames(5)
        cpu0, wall0 = time.process_time(), time.monotonic()
        for _ in range(frames):
            a = pipe.wait_for_frames(5).depth.array
            a[a.shape[0] // 2, a.shape[1] // 2]
        return time.process_time() - cpu0, time.monotonic() - wall0


def listen(device, frames):
    done = threading.Event()
    count = [0]
    marks = {}

    def on_frames(fs):
        a = fs.depth.array
        a[a.shape[0] // 2, a.shape[1] // 2]
        count[0] += 1
        if count[0] == 1:
            marks["start"] = (time.process_time(), time.monotonic())
        elif count[0] == frames + 1:
            marks["end"] = (time.process_time(), time.monotonic())
            done.set()

    with tarnel.Pipeline(device) as pipe:
        pipe.start(callback=on_frames)
        done.wait(120)
    (c0, w0), (c1, w1) = marks["start"], marks["end"]
    return c1 - c0, w1 - w0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--frames", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--frame-period", type=float, default=0.005, help="seconds between the camera's frames")
    args = parser.parse_args()
    results = {"pull": [], "listener": []}
    for _ in range(args.rounds):
        for name, run in (("pull", pull), ("listener", listen)):
            gc.collect()  # the camera of the round before is closed: one virtual camera at a time
            device = tarnel.open("virtual", frame_period=args.frame_period)
            cpu, wall = run(device, args.frames)
            del device
            results[name].append((cpu / args.frames * 1e3, args.frames / wall))
    for name, rows in results.items():
        cpu = statistics.median(r[0] for r in rows)
        fps = statistics.median(r[1] for r in rows)
        print(f"{name:9s} {cpu:7.3f} ms CPU per frame set, {fps:6.1f} sets/s (median of {args.rounds})")
    p = statistics.median(r[0] for r in results["pull"])
    li = statistics.median(r[0] for r in results["listener"])
    print(f"pull over listener: {100 * (p - li) / li:+.1f} % CPU per frame set")


if __name__ == "__main__":
    main()
