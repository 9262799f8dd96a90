#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Copyright (c) 2026 The Tarnel camera SDK developers
"""Streams from a camera (the built-in virtual one by default), prints the
centre depth of each frame set and saves the last one as a coloured point
cloud (binary PLY, millimetres, in the camera's frame)."""

import argparse
import sys

import numpy as np

import tarnel


def point_cloud(depth, colour, intrinsics):
    """Points (N x 3 float32, mm) and their colours (N x 3 uint8) of the pixels with depth."""
    v, u = np.nonzero(depth)
    z = depth[v, u].astype(np.float32)
    x = (u - intrinsics.cx) * z / intrinsics.fx
    y = (v - intrinsics.cy) * z / intrinsics.fy
    return np.stack([x, y, z], axis=1).astype(np.float32), colour[v, u]


def save_ply(path, points, colours):
    vertex = np.empty(len(points), dtype=[("x", "<f4"), ("y", "<f4"), ("z", "<f4"),
                                          ("red", "u1"), ("green", "u1"), ("blue", "u1")])
    vertex["x"], vertex["y"], vertex["z"] = points.T
    vertex["red"], vertex["green"], vertex["blue"] = colours.T
    header = ("ply\nformat binary_little_endian 1.0\n"
              f"element vertex {len(vertex)}\n"
              "property float x\nproperty float y\nproperty float z\n"
              "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n")
    with open(path, "wb") as f:
        f.write(header.encode("ascii"))
        f.write(vertex.tobytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--device", default="virtual", help='"virtual", "/dev/videoN", "serial:XYZ", ...')
    parser.add_argument("--frames", type=int, default=10, help="frame sets to stream")
    parser.add_argument("--ply", default="cloud.ply", help="where the point cloud goes")
    args = parser.parse_args()

    try:
        device = tarnel.open(args.device)
        with tarnel.Pipeline(device) as pipeline:
            pipeline.start(tarnel.StreamConfig(depth_range="near"))
            for _ in range(args.frames):
                frames = pipeline.wait_for_frames(timeout=5)
                depth = frames.depth.array  # (height, width) uint16 millimetres, no copy
                h, w = depth.shape
                print(f"frame {frames.sequence}: {w}x{h} depth, centre depth {depth[h // 2, w // 2]} mm")
            # Depth is registered onto the colour picture: one grid, one set of intrinsics.
            points, colours = point_cloud(depth, frames.colour.array, device.calibration().depth_frame)
        save_ply(args.ply, points, colours)
        print(f"saved {len(points)} points to {args.ply}")
    except tarnel.Error as e:
        print(f"error ({e.code.name}): {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
