// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The acceptance program's own parameter records.
package com.dravik.sdk;

public class DvParameter {
    public static class CameraParameter {
        public double fx = 1, fy = 2, cx = 3, cy = 4, k1 = 5, k2 = 6, k3 = 7, p1 = 8, p2 = 9;
    }

    public static class CameraExtrinsicParameter {
        public double rotation1 = 1, rotation2 = 1, rotation3 = 1, rotation4 = 1, rotation5 = 1,
                rotation6 = 1, rotation7 = 1, rotation8 = 1, rotation9 = 1;
        public double translation1 = 1, translation2 = 1, translation3 = 1;
        public double e1 = 1, e2 = 1, e3 = 1, e4 = 1, e5 = 1, e6 = 1, e7 = 1, e8 = 1, e9 = 1;
        public double f1 = 1, f2 = 1, f3 = 1, f4 = 1, f5 = 1, f6 = 1, f7 = 1, f8 = 1, f9 = 1;

        double sum() {
            return rotation1 + rotation2 + rotation3 + rotation4 + rotation5 + rotation6 + rotation7
                    + rotation8 + rotation9 + translation1 + translation2 + translation3 + e1 + e2
                    + e3 + e4 + e5 + e6 + e7 + e8 + e9 + f1 + f2 + f3 + f4 + f5 + f6 + f7 + f8 + f9;
        }
    }
}
