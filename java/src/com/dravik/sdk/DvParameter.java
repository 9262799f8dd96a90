// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Calibration records of the camera, filled by the native parameter getters.
package com.dravik.sdk;

public final class DvParameter {
    private DvParameter() {}

    /** Intrinsics of one camera (pixels) and its distortion coefficients. */
    public static class CameraParameter {
        public double fx;
        public double fy;
        public double cx;
        public double cy;
        public double k1;
        public double k2;
        public double k3;
        public double p1;
        public double p2;

        @Override
        public String toString() {
            return "CameraParameter{fx=" + fx + ", fy=" + fy + ", cx=" + cx + ", cy=" + cy
                    + ", k1=" + k1 + ", k2=" + k2 + ", k3=" + k3 + ", p1=" + p1 + ", p2=" + p2 + "}";
        }
    }

    /**
     * Pose of the colour camera relative to the depth camera: rotation (row order), translation,
     * essential matrix E and fundamental matrix F (row order).
     */
    public static class CameraExtrinsicParameter {
        public double rotation1;
        public double rotation2;
        public double rotation3;
        public double rotation4;
        public double rotation5;
        public double rotation6;
        public double rotation7;
        public double rotation8;
        public double rotation9;
        public double translation1;
        public double translation2;
        public double translation3;
        public double e1;
        public double e2;
        public double e3;
        public double e4;
        public double e5;
        public double e6;
        public double e7;
        public double e8;
        public double e9;
        public double f1;
        public double f2;
        public double f3;
        public double f4;
        public double f5;
        public double f6;
        public double f7;
        public double f8;
        public double f9;

        /** The 30 values in the order rotation, translation, E, F. */
        public double[] toArray() {
            return new double[] {
                rotation1, rotation2, rotation3, rotation4, rotation5, rotation6, rotation7, rotation8, rotation9,
                translation1, translation2, translation3, e1, e2, e3, e4, e5, e6,
                e7, e8, e9, f1, f2, f3, f4, f5, f6,
                f7, f8, f9
            };
        }
    }
}
