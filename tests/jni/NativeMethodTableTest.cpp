// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the registration table: order, names and JNI signatures of the 56 natives.
#include "jni/NativeMethods.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tarnel {
namespace {

// Compares the registration table of the natives with a copy kept here, so that a changed name,
// signature or position fails the test. The row counts are compared first, then the rows one by
// one, while two sets collect names and function pointers to reveal duplicates at the end. A
// deliberate change to the table needs the same change in kExpected, at the same position.
struct Entry {
  const char* name;
  const char* signature;
};

// The published method table of com/dravik/sdk/DvNativeApi, in registration order.
const Entry kExpected[] = {
    {"nativeCreate", "()J"},
    {"nativeDestroy", "(J)V"},
    {"nativeConnect", "(JIIIIILjava/lang/String;)I"},
    {"nativeConnectLoader", "(JIIIIILjava/lang/String;Ljava/lang/String;)I"},
    {"nativeConnectWriteAndReset", "(JIIIIILjava/lang/String;Ljava/lang/String;)I"},
    {"nativeRelease", "(J)I"},
    {"nativeSetPreviewSize", "(JIIIIIF)I"},
    {"nativeStartPreview", "(J)I"},
    {"nativeStopPreview", "(J)I"},
    {"nativeSetFrameCallback", "(JLcom/dravik/sdk/IFrameCallback;I)I"},
    {"nativeSetUpdateStatusCallback", "(JLcom/dravik/sdk/IUpdateStatusCallback;)I"},
    {"nativeSetWorkMode", "(JI)I"},
    {"nativeSetDataType", "(JI)I"},
    {"nativeSetPulseCount", "(JI)I"},
    {"nativeSetDepthRange", "(JI)I"},
    {"nativeSetRgbResolution", "(JI)I"},
    {"nativeResetToBootmode", "(J)V"},
    {"nativeSetBGThreshold", "(JI)I"},
    {"nativeSetGmmGain", "(JI)I"},
    {"nativeGetCenterDepthValue", "(J)S"},
    {"nativeGetPulseCount", "(J)I"},
    {"nativeGetBGThreshold", "(J)I"},
    {"nativeGetGmmGain", "(J)I"},
    {"nativeGetDepthRange", "(J)I"},
    {"nativeGetPCBA", "(J)Ljava/lang/String;"},
    {"nativeGetSn", "(J)Ljava/lang/String;"},
    {"nativeGetFWVer", "(J)Ljava/lang/String;"},
    {"nativeGetHWVer", "(J)Ljava/lang/String;"},
    {"nativeGetFlashType", "(J)Ljava/lang/String;"},
    {"nativeY16ToRgba", "(J[BLandroid/graphics/Bitmap;III)I"},
    {"nativeY16ToRgba_bf", "(JLjava/nio/ByteBuffer;Landroid/graphics/Bitmap;III)I"},
    {"nativeRgbToRgba", "(J[BLandroid/graphics/Bitmap;II)I"},
    {"nativeRgbToRgba_bf", "(JLjava/nio/ByteBuffer;Landroid/graphics/Bitmap;II)I"},
    {"nativeGetDepthCameraParameter", "(JLcom/dravik/sdk/DvParameter$CameraParameter;)V"},
    {"nativeGetRgbCameraParameter", "(JLcom/dravik/sdk/DvParameter$CameraParameter;)V"},
    {"getCameraExtrinsicParameter", "(JLcom/dravik/sdk/DvParameter$CameraExtrinsicParameter;)V"},
    {"nativeSetFilterEnabled", "(JZ)I"},
    {"nativeSetDepthUndistortionEnabled", "(JZ)I"},
    {"nativeSetTimeFilterEnabled", "(JZ)I"},
    {"nativeSetRemoveEdgeEnabled", "(JZ)I"},
    {"nativeSetIrUndistortionEnabled", "(JZ)I"},
    {"nativeSetRgbUndistortionEnabled", "(JZ)I"},
    {"nativeSetDepthFrameEnabled", "(JZ)I"},
    {"nativeSetIrFrameEnabled", "(JZ)I"},
    {"nativeSetRgbFrameEnabled", "(JZ)I"},
    {"nativeSetRgbAecEnabled", "(JZ)I"},
    {"nativeSetTofAecEnabled", "(JZ)I"},
    {"nativeSetImageMirror", "(JI)I"},
    {"nativeSetImageRotation", "(JI)I"},
    {"nativeSetRgbExplosureTimeAndGain", "(JFF)I"},
    {"nativeSetRgbCorrectionEnabled", "(JZ)I"},
    {"nativeSetMapperEnabledDepthToRGB", "(JZ)I"},
    {"nativeSetMapperEnabledRGBToDepth", "(JZ)I"},
    {"nativeSetMapperEnabledRGBToIR", "(JZ)I"},
    {"nativeRestartCamera", "(J)I"},
    {"nativeSetLDStatus", "(JI)I"},
};

TEST(NativeMethodTable, HasThePublishedEntriesInOrder) {
  // This has to stop the test: the loop indexes kExpected up to kNativeMethodCount and would read
  // past its end if the table were longer.
  ASSERT_EQ(sizeof(kExpected) / sizeof(kExpected[0]), static_cast<size_t>(kNativeMethodCount));
  const JNINativeMethod* table = nativeMethodTable();
  std::set<std::string> names;
  // A set drops repeated values, so its final size tells whether a function was entered twice.
  std::set<void*> functions;
  for (int i = 0; i < kNativeMethodCount; ++i) {
    // Rows are reported from 1, so a failure in nativeCreate shows as 1 and one in
    // nativeSetLDStatus as 56.
    SCOPED_TRACE(i + 1);
    EXPECT_STREQ(table[i].name, kExpected[i].name);
    // Java binds a native by name and signature together. "(JI)I", for example, takes a long and
    // an int and returns an int, so a wrong letter breaks the binding even when the name is right.
    EXPECT_STREQ(table[i].signature, kExpected[i].signature);
    EXPECT_NE(table[i].fnPtr, nullptr);
    names.insert(table[i].name);
    functions.insert(table[i].fnPtr);
  }
  // With 56 rows, one repeated name would leave 55 in the set.
  EXPECT_EQ(names.size(), static_cast<size_t>(kNativeMethodCount)) << "names are unique";
  // Many rows share a signature, such as nativeSetBGThreshold and nativeSetGmmGain, so a pointer
  // copied into a second row would agree with every signature check above.
  EXPECT_EQ(functions.size(), static_cast<size_t>(kNativeMethodCount)) << "each entry has its own function";
  // The class name uses slashes, the form that JNI's FindClass expects.
  EXPECT_STREQ(kNativeApiClass, "com/dravik/sdk/DvNativeApi");
}

}  // namespace
}  // namespace tarnel
