// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of frame delivery in an embedded virtual machine: registration, layout, fields, mirrors, failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EmbeddedJvm.h"
#include "LogCapture.h"
#include "frames/uvc_frame.h"
#include "jni/JniVm.h"
#include "preview/DeliveryStage.h"
#include "preview/UVCPreview.h"

namespace tarnel {
namespace {

using test::jvmEnv;

// Runs frames built in test memory through a preview engine inside an embedded Java virtual
// machine, then reads back over JNI what a Java recorder object received. The engine belongs to
// the test suite, while each test's setup restores its settings and registers a fresh recorder
// before the body runs. Test bodies adjust flags, sizes or mirror, build a frame, call
// do_frame_callback and compare the recorder's call count and last arguments with expected values.
// Buffer addresses are compared with the test's own bytes, so delivery has to hand out views into
// the frame rather than copies. Teardown unregisters the recorder and fails the test on a pending
// Java exception or a JVM warning.
constexpr char kRecorder[] = "com/dravik/sdk/jvmtest/RecordingCallback";

// What a delivered DvFrame carries, read back through JNI.
struct Delivered {
  // Stays false when the recorder holds null for this part; the other members then keep their -1
  // or null defaults, which match no real size, index or capacity.
  bool present = false;
  int frameType = -1, pixelFormat = -1, fps = -1, width = -1, height = -1, bytesPerPixel = -1,
      frameIndex = -1;
  int64_t timeStamp = -1;
  // Start of the direct buffer's native memory. It points into the test's own frame bytes, so it
  // may be read only while that TestFrame is alive.
  const uint8_t* address = nullptr;
  int64_t capacity = -1;
};

// A frame for delivery over test-owned bytes.
struct TestFrame {
  std::vector<uint8_t> bytes;
  // Value-initialised, so members the constructor does not set are zero. The frame borrows the
  // storage of bytes, and a copied TestFrame would still point at the original's storage.
  uvc_frame frame{};
  TestFrame(size_t size, uint32_t width, uint32_t height, uint32_t depthStatus, uint32_t irStatus)
      : bytes(size) {
    // The i / 251 term breaks the 256-byte period that i * 7 alone would have: byte 0 is 0, while
    // byte 256 is 1792 + 1, which truncates to 1. Data shifted by a multiple of 256 therefore does
    // not look unmoved.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    frame.data = bytes.data();
    frame.data_bytes = size;
    frame.actual_bytes = size;
    frame.width = width;
    frame.height = height;
    // The sequence and time stamp are fixed values that the layout test expects to find again in
    // the Java frame's frameIndex and timeStamp.
    frame.sequence = 41;
    frame.timeStamp = 1766372400123ULL;
    frame.frametypeid = 1;
    frame.depthStatus = depthStatus;
    frame.irStatus = irStatus;
  }
};

// Fixture shared by the plain and the parameterised tests. The derived suites inherit the static
// setup, so each suite creates its own engine and deletes it at the end, and engine_ is reused
// from one suite to the next.
class DeliveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The virtual machine is handed over before the engine is constructed, so it is already in
    // place for anything the engine does with Java.
    setVM(test::embeddedVm());
    engine_ = new UVCPreview(nullptr, 0x2E1A, 0x0103, -1);
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }

  void SetUp() override {
    env = jvmEnv();
    ASSERT_NE(env, nullptr);
    // Local references made by the test land in this frame and go away together in TearDown. The
    // 64 is also the planned capacity that the JNI checker measures against in the many-frames
    // test.
    env->PushLocalFrame(64);
    // Messages from earlier tests are dropped here, so a warning found in TearDown belongs to this
    // test.
    test::clearJvmMessages();
    UVCPreview& e = engine();
    // The engine outlives the single test, so every setting that a test may change is put back
    // here; otherwise results would depend on test order.
    e.setColourPresent(true);
    e.setMapperEnabledDepthToRGB(false);
    e.setMapperEnabledRGBToDepth(true);
    e.setMapperEnabledRGBToIR(true);
    e.setImageMirror(0);
    setOutputSizes(480, 640, 480, 640);
    recorder = newObject(kRecorder);
    ASSERT_NE(recorder, nullptr);
    // The engine receives a global reference of its own and takes over its deletion. The recorder
    // member stays a local reference, which is why calls() still works after the callback has been
    // unregistered.
    e.setFrameCallback(env, env->NewGlobalRef(recorder), 0);
    ASSERT_NE(e.delivery().callbackReference(), nullptr);
  }
  void TearDown() override {
    // Unregistering comes first, so that the shared engine does not hold this test's recorder into
    // the next test.
    engine().setFrameCallback(env, nullptr, 0);
    // The check must precede ExceptionClear, which would erase the evidence. Clearing afterwards
    // keeps one failing test from disturbing the next.
    EXPECT_FALSE(env->ExceptionCheck()) << "delivery left a Java exception pending";
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
    // Messages are read last, so warnings raised by the unregistering and the cleanup above are
    // included.
    const std::string messages = test::jvmMessages();
    EXPECT_EQ(messages.find("WARNING"), std::string::npos) << messages;
  }

  static UVCPreview& engine() { return *engine_; }
  static void setOutputSizes(int depthW, int depthH, int rgbW, int rgbH) {
    // Sizes are narrowed to 16 bits, so values passed here must lie between 0 and 65535.
    engine_->setDepthOutputSize(static_cast<uint16_t>(depthW), static_cast<uint16_t>(depthH));
    engine_->setRgbOutputSize(static_cast<uint16_t>(rgbW), static_cast<uint16_t>(rgbH));
  }

  jobject newObject(const char* className) {
    jclass cls = env->FindClass(className);
    if (cls == nullptr) return nullptr;
    jmethodID init = env->GetMethodID(cls, "<init>", "()V");
    jobject obj = env->NewObject(cls, init);
    env->DeleteLocalRef(cls);
    // A throwing constructor gives null, which callers catch with ASSERT_NE before they use the
    // object.
    return test::takeException(env) ? nullptr : obj;
  }
  int intField(jobject obj, const char* name) {
    jclass cls = env->GetObjectClass(obj);
    const int v = env->GetIntField(obj, env->GetFieldID(cls, name, "I"));
    // The class reference is deleted at once so that repeated field reads do not use up the 64
    // planned local references.
    env->DeleteLocalRef(cls);
    return v;
  }
  void setIntField(jobject obj, const char* name, int value) {
    jclass cls = env->GetObjectClass(obj);
    env->SetIntField(obj, env->GetFieldID(cls, name, "I"), value);
    env->DeleteLocalRef(cls);
  }
  int calls() { return intField(recorder, "calls"); }

  // The recorder's last argument `which` ("depth", "ir" or "rgb").
  Delivered last(const char* which) {
    // Copies the scalar fields out of the Java frame and keeps only the buffer's native address,
    // then deletes its local references. Later deliveries may replace the recorder's argument
    // without changing the returned struct, but the pixels behind address remain shared with the
    // frame.
    Delivered d;
    jclass cls = env->GetObjectClass(recorder);
    jobject frame = env->GetObjectField(recorder, env->GetFieldID(cls, which, "Lcom/dravik/sdk/DvFrame;"));
    env->DeleteLocalRef(cls);
    if (frame == nullptr) return d;
    d.present = true;
    d.frameType = intField(frame, "frameType");
    d.pixelFormat = intField(frame, "pixelFormat");
    d.fps = intField(frame, "fps");
    d.width = intField(frame, "width");
    d.height = intField(frame, "height");
    d.bytesPerPixel = intField(frame, "bytesPerPixel");
    d.frameIndex = intField(frame, "frameIndex");
    jclass frameClass = env->GetObjectClass(frame);
    d.timeStamp = env->GetLongField(frame, env->GetFieldID(frameClass, "timeStamp", "J"));
    jobject buffer =
        env->GetObjectField(frame, env->GetFieldID(frameClass, "frameData", "Ljava/nio/ByteBuffer;"));
    if (buffer != nullptr) {
      // For a direct buffer this is the native memory itself, which lets tests turn it into an
      // offset by subtracting the start of their bytes.
      d.address = static_cast<const uint8_t*>(env->GetDirectBufferAddress(buffer));
      d.capacity = env->GetDirectBufferCapacity(buffer);
      env->DeleteLocalRef(buffer);
    }
    env->DeleteLocalRef(frameClass);
    env->DeleteLocalRef(frame);
    return d;
  }

  // Whether obj becomes unreachable once the test drops its own reference
  // (a leaked global reference keeps it alive). Consumes obj.
  bool collectable(jobject obj) {
    jclass weakClass = env->FindClass("java/lang/ref/WeakReference");
    // The weak reference must be built while obj is still valid. Once the local reference is
    // deleted below, only a reference held elsewhere, such as a leaked global one, can keep the
    // object alive.
    jobject weak =
        env->NewObject(weakClass, env->GetMethodID(weakClass, "<init>", "(Ljava/lang/Object;)V"), obj);
    jmethodID get = env->GetMethodID(weakClass, "get", "()Ljava/lang/Object;");
    env->DeleteLocalRef(obj);
    jclass system = env->FindClass("java/lang/System");
    jmethodID gc = env->GetStaticMethodID(system, "gc", "()V");
    bool cleared = false;
    // System.gc is only a request, so one call may not clear the weak reference; up to ten
    // attempts are made before the object counts as kept. An exception ends the loop with false.
    for (int i = 0; i < 10 && !cleared; ++i) {
      env->CallStaticVoidMethod(system, gc);
      if (test::takeException(env)) break;
      jobject referent = env->CallObjectMethod(weak, get);
      if (test::takeException(env)) break;
      cleared = referent == nullptr;
      // get returns a new strong local reference. Left in place, it would itself keep the object
      // alive through the next collection and make every later attempt fail.
      if (referent != nullptr) env->DeleteLocalRef(referent);
    }
    env->DeleteLocalRef(system);
    env->DeleteLocalRef(weak);
    env->DeleteLocalRef(weakClass);
    return cleared;
  }

  JNIEnv* env = nullptr;
  jobject recorder = nullptr;
  // Static because it belongs to the suite: created in SetUpTestSuite, deleted in
  // TearDownTestSuite and null in between.
  static UVCPreview* engine_;
};

UVCPreview* DeliveryTest::engine_ = nullptr;

// ---- Registration ----

TEST_F(DeliveryTest, RegistrationFindsOnFrameAndTheFrameClass) {
  EXPECT_NE(engine().delivery().onFrameMethod(), nullptr);
  ASSERT_NE(DeliveryStage::frameClass(), nullptr);
  jclass frameClass = env->FindClass("com/dravik/sdk/DvFrame");
  // References to one class can have different handle values, so identity is asked of JNI instead
  // of comparing pointers.
  EXPECT_TRUE(env->IsSameObject(DeliveryStage::frameClass(), frameClass));
  EXPECT_TRUE(env->IsSameObject(engine().delivery().callbackReference(), recorder));
}

// The reference handed in with an object that is registered already is the
// engine's to delete: registering the same object again must not keep it alive.
TEST_F(DeliveryTest, SameObjectAgainKeepsTheRegistrationAndLeaksNothing) {
  jobject other = newObject(kRecorder);
  ASSERT_NE(other, nullptr);
  // Replaces the recorder that SetUp registered. The loop below then passes three further global
  // references to the same object, each with its own handle.
  engine().setFrameCallback(env, env->NewGlobalRef(other), 0);
  const jobject registered = engine().delivery().callbackReference();
  for (int i = 0; i < 3; ++i) engine().setFrameCallback(env, env->NewGlobalRef(other), 0);
  // Compares the handles themselves, not the objects: the first reference must survive, and the
  // engine must not swap in one of the later ones.
  EXPECT_EQ(engine().delivery().callbackReference(), registered) << "the registered reference changed";
  EXPECT_NE(engine().delivery().onFrameMethod(), nullptr);
  engine().setFrameCallback(env, nullptr, 0);
  EXPECT_EQ(engine().delivery().callbackReference(), nullptr);
  EXPECT_TRUE(collectable(other)) << "a global reference to the callback was kept";
}

TEST_F(DeliveryTest, NullUnregistersAndNullAgainChangesNothing) {
  engine().setFrameCallback(env, nullptr, 0);
  EXPECT_EQ(engine().delivery().callbackReference(), nullptr);
  EXPECT_EQ(engine().delivery().onFrameMethod(), nullptr);
  engine().setFrameCallback(env, nullptr, 0);
  EXPECT_EQ(engine().delivery().callbackReference(), nullptr);
  // Room for depth, IR and colour at 480 x 640: 614,400 + 614,400 + 921,600 = 2,150,400 bytes. The
  // frame is complete, so the missing registration is what must stop the delivery.
  TestFrame f(1228800 + 921600, 480, 640, 1, 1);
  engine().do_frame_callback(env, &f.frame);
  EXPECT_EQ(calls(), 0);
}

// An object without onFrame replaces the registration and is then refused:
// nothing stays registered, and its reference is not kept.
TEST_F(DeliveryTest, ObjectWithoutOnFrameIsRefused) {
  // Capture starts before the registration so that the refusal's log line is counted.
  test::LogCapture cap;
  jobject plain = newObject("java/lang/Object");
  ASSERT_NE(plain, nullptr);
  engine().setFrameCallback(env, env->NewGlobalRef(plain), 0);
  EXPECT_EQ(cap.count("Can't find IFrameCallback#onFrame"), 1);
  EXPECT_EQ(engine().delivery().callbackReference(), nullptr);
  EXPECT_EQ(engine().delivery().onFrameMethod(), nullptr);
  EXPECT_FALSE(env->ExceptionCheck()) << "the failed method lookup left its error pending";
  EXPECT_TRUE(collectable(plain));
}

// The registration held when an engine is destroyed goes with it.
TEST_F(DeliveryTest, DestroyedEngineKeepsNoReferenceToItsCallback) {
  jobject other = newObject(kRecorder);
  ASSERT_NE(other, nullptr);
  // A separate engine is used because the suite's engine must survive for TearDown and the
  // following tests.
  auto second = std::make_unique<UVCPreview>(nullptr, 0x2E1A, 0x0103, -1);
  second->setFrameCallback(env, env->NewGlobalRef(other), 0);
  ASSERT_NE(second->delivery().callbackReference(), nullptr);
  second.reset();
  EXPECT_TRUE(collectable(other));
}

TEST_F(DeliveryTest, NullFrameOrEnvironmentDoesNothing) {
  // The recorder is registered in both calls, so a count of zero comes from the null argument and
  // not from a missing callback.
  engine().do_frame_callback(env, nullptr);
  TestFrame f(1228800 + 921600, 480, 640, 1, 1);
  engine().do_frame_callback(nullptr, &f.frame);
  EXPECT_EQ(calls(), 0);
}

// ---- Layout and fields ----

struct LayoutSetup {
  // The mapper flags decide which size each part has. A status of 1 means the part is in the
  // frame's bytes; a part that is absent takes no space, so the following parts move forward.
  bool colour, depthToRgb, rgbToDepth, rgbToIr;
  uint32_t depthStatus, irStatus;
  int depthOutW, depthOutH, rgbOutW, rgbOutH;  // engine output sizes
  uint32_t frameW, frameH;                     // the frame's width and height
};

// Width, height and offset of each part (-1: the object is null).
struct LayoutExpect {
  // IR has no size of its own and shares the depth size. When both offsets are -1, the depth size
  // takes no part in the test.
  int depthW, depthH;
  int64_t depthOffset, irOffset;
  int colourW, colourH;
  int64_t colourOffset;
};

struct LayoutCase {
  const char* name;
  LayoutSetup setup;
  LayoutExpect expect;
};

// Parts lie in the order depth, IR, colour, with 2, 2 and 3 bytes per pixel. At 480 x 640 depth
// takes 614,400 bytes, so IR starts there and colour at 1,228,800. At 1080 x 1920 each of the
// first two takes 4,147,200 bytes, which puts colour at 8,294,400.
const LayoutCase kLayouts[] = {
    {"DefaultFlagsAllThreeParts",
     {true, false, true, true, 1, 1, 480, 640, 480, 640, 480, 640},
     {480, 640, 0, 614400, 480, 640, 1228800}},
    {"ColourAloneStartsAtTheFirstByte",
     {true, false, true, true, 0, 0, 480, 640, 480, 640, 480, 640},
     {480, 640, -1, -1, 480, 640, 0}},
    {"IrWithoutDepthStartsAtTheFirstByte",
     {true, false, true, true, 0, 1, 480, 640, 480, 640, 480, 640},
     {480, 640, -1, 0, 480, 640, 614400}},
    // RGBToIR clear: depth and IR at the depth/IR output size, not the colour size.
    {"UnregisteredDepthHasTheOutputSize",
     {true, false, true, false, 1, 1, 480, 640, 1080, 1920, 1080, 1920},
     {480, 640, 0, 614400, 1080, 1920, 1228800}},
    // Default flags at resolution 0: depth and IR registered at the colour size.
    {"RegisteredDepthHasTheColourSize",
     {true, false, true, true, 1, 1, 480, 640, 1080, 1920, 1080, 1920},
     {1080, 1920, 0, 4147200, 1080, 1920, 8294400}},
    // DepthToRGB alone: colour registered onto depth, at the depth/IR output size.
    {"DepthToRgbColourHasTheDepthSize",
     {true, true, false, false, 1, 1, 480, 640, 1080, 1920, 480, 640},
     {480, 640, 0, 614400, 480, 640, 1228800}},
    // All three flags with differing sizes: width/height describe the colour
    // picture (depth and IR registered onto it), the colour part has D's size.
    {"AllThreeFlagsWithDifferingSizes",
     {true, true, true, true, 1, 1, 480, 640, 1080, 1920, 1080, 1920},
     {1080, 1920, 0, 4147200, 480, 640, 8294400}},
    {"AllThreeFlagsWithEqualSizes",
     {true, true, true, true, 1, 1, 480, 640, 480, 640, 480, 640},
     {480, 640, 0, 614400, 480, 640, 1228800}},
    // Without colour in the stream only depth and IR are built, and no
    // height check runs (the frame's 123 rows match nothing).
    {"NoColourNoHeightCheck",
     {false, false, false, false, 1, 1, 480, 640, 480, 640, 480, 123},
     {480, 640, 0, 614400, -1, -1, -1}},
};

class DeliveryLayoutTest : public DeliveryTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(DeliveryLayoutTest, PartsAndFields) {
  const LayoutSetup& c = GetParam().setup;
  const LayoutExpect& want = GetParam().expect;
  UVCPreview& e = engine();
  e.setColourPresent(c.colour);
  e.setMapperEnabledDepthToRGB(c.depthToRgb);
  e.setMapperEnabledRGBToDepth(c.rgbToDepth);
  e.setMapperEnabledRGBToIR(c.rgbToIr);
  setOutputSizes(c.depthOutW, c.depthOutH, c.rgbOutW, c.rgbOutH);
  const int64_t depthBytes = int64_t{want.depthW} * want.depthH * 2;
  // A colour width of -1 stands for no colour part and adds no bytes; multiplying -1 by -1 would
  // otherwise add three.
  const int64_t colourBytes = want.colourW > 0 ? int64_t{want.colourW} * want.colourH * 3 : 0;
  const int64_t total =
      (c.depthStatus == 1 ? depthBytes : 0) + (c.irStatus == 1 ? depthBytes : 0) + colourBytes;
  // The buffer has exactly the size of its parts, so a layout that reads even one byte too many
  // does not fit. With all three flags and differing sizes that is 8,294,400 + 921,600 = 9,216,000
  // bytes.
  TestFrame f(static_cast<size_t>(total), c.frameW, c.frameH, c.depthStatus, c.irStatus);
  const std::vector<uint8_t> before = f.bytes;

  e.do_frame_callback(env, &f.frame);
  ASSERT_EQ(calls(), 1);
  EXPECT_EQ(f.bytes, before) << "mirror 0 changed the pixels";

  struct Expect {
    const char* which;
    int64_t offset;
    int width, height, type, fps, bpp;
  };
  // Columns after the sizes are type, frame rate and bytes per pixel. The type value is expected
  // in both frameType and pixelFormat.
  const Expect expects[] = {
      {"depth", want.depthOffset, want.depthW, want.depthH, 0, 15, 2},
      {"ir", want.irOffset, want.depthW, want.depthH, 1, 15, 2},
      {"rgb", want.colourOffset, want.colourW, want.colourH, 3, 30, 3},
  };
  for (const Expect& x : expects) {
    SCOPED_TRACE(x.which);
    const Delivered d = last(x.which);
    // An offset of -1 requires a null argument, and an offset of 0 or more requires an object;
    // only the latter has fields to check.
    ASSERT_EQ(d.present, x.offset >= 0);
    if (!d.present) continue;
    EXPECT_EQ(d.frameType, x.type);
    EXPECT_EQ(d.pixelFormat, x.type);
    EXPECT_EQ(d.fps, x.fps);
    EXPECT_EQ(d.width, x.width);
    EXPECT_EQ(d.height, x.height);
    EXPECT_EQ(d.bytesPerPixel, x.bpp);
    EXPECT_EQ(d.frameIndex, 41);
    EXPECT_EQ(d.timeStamp, 1766372400123LL);
    EXPECT_EQ(d.address - f.bytes.data(), x.offset);
    // The buffer must end with its own part and not run on into the next: 480 x 640 depth gives
    // 614,400 bytes.
    EXPECT_EQ(d.capacity, int64_t{x.width} * x.height * x.bpp);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DeliveryLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& p) { return p.param.name; });

TEST_F(DeliveryTest, FrameIndexCarriesTheWholeSequenceBits) {
  TestFrame f(1228800 + 921600, 480, 640, 1, 1);
  // The top bit is set, so the Java int is negative, -2147483647. Casting it back to unsigned must
  // give the same 32 bits.
  f.frame.sequence = 0x80000001u;
  engine().do_frame_callback(env, &f.frame);
  ASSERT_EQ(calls(), 1);
  EXPECT_EQ(static_cast<uint32_t>(last("rgb").frameIndex), 0x80000001u);
}

// ---- Height check ----

struct HeightCase {
  const char* name;
  // These flags select which output height the frame's own height is compared with.
  bool depthToRgb, rgbToDepth, rgbToIr;
  uint32_t frameH;
  bool delivered;
};

// Depth/IR output 480 x 640, colour output 1080 x 1920.
const HeightCase kHeights[] = {
    {"ColourHeightMatches", false, true, true, 1920, true},
    {"ColourHeightDiffers", false, true, true, 640, false},
    {"DepthToRgbExpectsTheDepthHeight", true, false, false, 640, true},
    {"DepthToRgbRefusesTheColourHeight", true, false, false, 1920, false},
    {"AllThreeExpectTheColourHeight", true, true, true, 1920, true},
    {"AllThreeRefuseTheDepthHeight", true, true, true, 640, false},
};

class DeliveryHeightTest : public DeliveryTest, public ::testing::WithParamInterface<HeightCase> {};

TEST_P(DeliveryHeightTest, MismatchDropsTheFrame) {
  const HeightCase& c = GetParam();
  UVCPreview& e = engine();
  e.setMapperEnabledDepthToRGB(c.depthToRgb);
  e.setMapperEnabledRGBToDepth(c.rgbToDepth);
  e.setMapperEnabledRGBToIR(c.rgbToIr);
  setOutputSizes(480, 640, 1080, 1920);
  // Keeps the width consistent with the height, so that a case differs from a valid frame only in
  // which picture size it claims.
  const uint32_t frameW = c.frameH == 1920 ? 1080 : 480;
  // Larger than any layout in these cases: three parts at 1080 x 1920 need 14,515,200 bytes. A
  // drop therefore comes from the height and not from a lack of data.
  TestFrame f(20000000, frameW, c.frameH, 1, 1);
  f.frame.data_bytes = f.bytes.size();
  test::LogCapture cap;
  e.do_frame_callback(env, &f.frame);
  EXPECT_EQ(calls(), c.delivered ? 1 : 0);
  // The depth height applies only when DepthToRGB is set without both of the other flags. With all
  // three set the colour height is expected again, since depth and IR are then registered onto the
  // colour picture.
  const int expected = c.depthToRgb && !(c.rgbToDepth && c.rgbToIr) ? 640 : 1920;
  const std::string line = "rgb resolution has changed,drop unmatched data, " + std::to_string(c.frameH) +
                           ", " + std::to_string(expected);
  // The line names the received height and then the expected one, for example 640, 1920 for
  // ColourHeightDiffers. It must appear once for a dropped frame and not at all for a delivered
  // one.
  EXPECT_EQ(cap.count(line), c.delivered ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Heights, DeliveryHeightTest, ::testing::ValuesIn(kHeights),
                         [](const ::testing::TestParamInfo<HeightCase>& p) { return p.param.name; });

// ---- Frames whose parts do not fit ----

TEST_F(DeliveryTest, FrameShorterThanItsPartsIsDropped) {
  struct Case {
    uint32_t depthStatus, irStatus;
    size_t bytes;
  };
  // Depth + IR + colour at 480 x 640 need 2,150,400 bytes.
  for (const Case& c : {Case{1, 1, 2150399}, Case{1, 1, 1228800}, Case{0, 1, 1536000 - 1}, Case{0, 0, 0}}) {
    TestFrame f(c.bytes, 480, 640, c.depthStatus, c.irStatus);
    // A new capture for each case keeps its count separate, while calls() runs on across the cases
    // and must stay 0 throughout.
    test::LogCapture cap;
    engine().do_frame_callback(env, &f.frame);
    EXPECT_EQ(calls(), 0) << c.bytes;
    EXPECT_EQ(cap.count("its parts need"), 1) << c.bytes;
  }
  TestFrame none(2150400, 480, 640, 1, 1);
  // The byte counts still claim a full frame, so this case differs from the exact one below only
  // in its null pointer.
  none.frame.data = nullptr;
  engine().do_frame_callback(env, &none.frame);
  EXPECT_EQ(calls(), 0);
  TestFrame exact(2150400, 480, 640, 1, 1);
  engine().do_frame_callback(env, &exact.frame);
  // The expected 1 also covers the drops above, because the recorder's count is not reset between
  // them.
  EXPECT_EQ(calls(), 1);
}

// ---- Mirrors ----

class DeliveryMirrorTest : public DeliveryTest, public ::testing::WithParamInterface<int> {};

// Odd sizes keep a middle row and column that must stay where they are.
TEST_P(DeliveryMirrorTest, PixelsMoveAsTheMirrorSays) {
  const int mirror = GetParam();
  constexpr int W = 5, H = 3;
  UVCPreview& e = engine();
  e.setMapperEnabledRGBToDepth(false);
  e.setMapperEnabledRGBToIR(false);
  e.setImageMirror(mirror);
  setOutputSizes(W, H, W, H);
  // 5 x 3 pixels at 7 bytes make 105 bytes: depth at 0, IR at 30, colour at 60. The fill pattern
  // gives all 105 bytes different values, so any misplaced pixel shows.
  TestFrame f(W * H * (2 + 2 + 3), W, H, 1, 1);
  // Kept as a separate copy because the mirrored pixels are delivered in the frame's own bytes,
  // which overwrites the original order.
  const std::vector<uint8_t> source = f.bytes;
  e.do_frame_callback(env, &f.frame);
  ASSERT_EQ(calls(), 1);

  // Gives the source index of the pixel expected at x, y. Mirror 1 flips columns, 2 flips rows, 3
  // both; other values leave the picture alone. With mirror 3, pixel 0,0 comes from column 4, row
  // 2, index 14, while the middle pixel 2,1 maps to itself.
  auto from = [&](int x, int y) {
    const int sx = (mirror == 1 || mirror == 3) ? W - 1 - x : x;
    const int sy = (mirror == 2 || mirror == 3) ? H - 1 - y : y;
    return sy * W + sx;
  };
  struct Part {
    const char* which;
    size_t offset;
    int bpp;
  };
  for (const Part& part : {Part{"depth", 0, 2}, Part{"ir", W * H * 2, 2}, Part{"rgb", W * H * 4, 3}}) {
    const Delivered d = last(part.which);
    ASSERT_TRUE(d.present) << part.which;
    ASSERT_EQ(d.address, f.bytes.data() + part.offset) << part.which;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const uint8_t* got = d.address + (y * W + x) * part.bpp;
        const uint8_t* want = source.data() + part.offset + from(x, y) * part.bpp;
        // Whole pixels are compared, so a flip that also reversed the bytes inside a pixel would
        // fail.
        EXPECT_EQ(std::memcmp(got, want, part.bpp), 0) << part.which << " pixel " << x << "," << y;
      }
    }
  }
}

// 0 and 4 both expect an unchanged picture; 4 covers a value outside the three mirrors.
INSTANTIATE_TEST_SUITE_P(Mirrors, DeliveryMirrorTest, ::testing::Values(0, 1, 2, 3, 4));

// ---- The callback's own failures ----

TEST_F(DeliveryTest, ThrowingOnFrameIsClearedAndTheNextFrameArrives) {
  setIntField(recorder, "throwCalls", 1);
  TestFrame f(1228800 + 921600, 480, 640, 1, 1);
  engine().do_frame_callback(env, &f.frame);
  // Checked before the next JNI use, since a pending exception would make the field reads in
  // calls() invalid.
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(calls(), 1);
  // A new sequence tells the second delivery from the first, which carried 41.
  f.frame.sequence = 42;
  engine().do_frame_callback(env, &f.frame);
  EXPECT_EQ(calls(), 2);
  EXPECT_EQ(last("depth").frameIndex, 42);
}

// Local references are deleted frame by frame: the JNI checker warns as
// soon as the frame's live references exceed the 64 planned by SetUp.
TEST_F(DeliveryTest, ManyFramesLeaveNoLocalReferencesBehind) {
  TestFrame f(1228800 + 921600, 480, 640, 1, 1);
  // 200 deliveries are well above 64, so even one local reference left per frame would exceed the
  // planned capacity. The resulting warning is caught in TearDown, not here.
  for (int i = 0; i < 200; ++i) engine().do_frame_callback(env, &f.frame);
  EXPECT_EQ(calls(), 200);
}

}  // namespace
}  // namespace tarnel
