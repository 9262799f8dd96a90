// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the status callback registration, the Java calls, the native entry
// points and the opening failures of both steps.
#include <gtest/gtest.h>

#include "FakeJni.h"
#include "LogCapture.h"
#include "UpgradeRig.h"
#include "bootrom/SparseImageBuilder.h"
#include "upgrade/FirmwareUpgradeJni.h"

namespace tarnel::test {
namespace {

using bootrom::BootRomModel;

// Fixture for the callback registration. The registration lives outside the camera object and
// outlasts a test body, so TearDown clears it before counting; a callback still registered would
// hold one global reference and spoil the count.
class StatusCallbackTest : public ::testing::Test {
 protected:
  void TearDown() override {
    upgrade::setUpdateStatusCallback(jni.env(), nullptr);
    EXPECT_EQ(jni.liveGlobalRefs(), 0) << "every global reference is released";
    EXPECT_EQ(jni.liveNativeLocalRefs(), 0) << "every local reference made is deleted";
    // The streamed message is evaluated only when the check fails, so indexing the first error is
    // valid exactly when there is one.
    EXPECT_TRUE(jni.errors().empty()) << jni.errors()[0];
    EXPECT_FALSE(jni.exceptionPending());
  }
  // Makes the global reference that setUpdateStatusCallback takes over. Tests don't delete it
  // themselves; the setter either keeps it or releases it, and TearDown checks that none is left.
  jobject global(jobject local) { return jni.env()->NewGlobalRef(local); }

  FakeJni jni;
  upgrade::FirmwareUpgrade camera;  // stands in for the camera object
};

// Each report arrives as a (status, value) pair, in sending order.
TEST_F(StatusCallbackTest, RegisteredObjectReceivesReports) {
  jobject cb = jni.newCallback();
  EXPECT_EQ(upgrade::setUpdateStatusCallback(jni.env(), global(cb)), 0);
  ASSERT_NE(upgrade::registeredUpdateStatusCallback(), nullptr);
  upgrade::sendUpgradeStatus(jni.env(), 4, 55);
  upgrade::sendUpgradeStatus(jni.env(), 5, 0);
  EXPECT_EQ(jni.object(cb).calls, (std::vector<std::pair<int, int>>{{4, 55}, {5, 0}}));
  // Without an environment (native tools) nothing goes to Java.
  upgrade::sendUpgradeStatus(nullptr, 6, 0);
  EXPECT_EQ(jni.object(cb).calls.size(), 2u);
}

// The setter compares objects, not reference values: a second global reference to the registered
// object is released and the first one stays.
TEST_F(StatusCallbackTest, SameObjectAgainKeepsTheRegistration) {
  jobject cb = jni.newCallback();
  upgrade::setUpdateStatusCallback(jni.env(), global(cb));
  jobject first = upgrade::registeredUpdateStatusCallback();
  EXPECT_EQ(upgrade::setUpdateStatusCallback(jni.env(), global(cb)), 0);
  EXPECT_EQ(upgrade::registeredUpdateStatusCallback(), first);
  EXPECT_EQ(jni.liveGlobalRefs(), 1) << "the second reference is not kept";
  // Passing the stored reference itself must not release it, or the registration would point at a
  // dead reference. The report sent below shows that it still works.
  EXPECT_EQ(upgrade::setUpdateStatusCallback(jni.env(), first), 0);  // the very same reference
  EXPECT_EQ(upgrade::registeredUpdateStatusCallback(), first);
  upgrade::sendUpgradeStatus(jni.env(), 1, 0);
  EXPECT_EQ(jni.object(cb).calls.size(), 1u);
}

TEST_F(StatusCallbackTest, NullClearsAndAnotherObjectReplaces) {
  jobject a = jni.newCallback();
  jobject b = jni.newCallback();
  upgrade::setUpdateStatusCallback(jni.env(), global(a));
  EXPECT_EQ(upgrade::setUpdateStatusCallback(jni.env(), global(b)), 0);
  // One live reference after the swap means that the reference to the first object was released
  // when the second took its place.
  EXPECT_EQ(jni.liveGlobalRefs(), 1);
  upgrade::sendUpgradeStatus(jni.env(), 3, 0);
  EXPECT_TRUE(jni.object(a).calls.empty());
  EXPECT_EQ(jni.object(b).calls.size(), 1u);
  EXPECT_EQ(upgrade::setUpdateStatusCallback(jni.env(), nullptr), 0);
  EXPECT_EQ(upgrade::registeredUpdateStatusCallback(), nullptr);
  EXPECT_EQ(jni.liveGlobalRefs(), 0);
  upgrade::sendUpgradeStatus(jni.env(), 3, 0);
  EXPECT_EQ(jni.object(b).calls.size(), 1u);
}

// The setter returns 0 even when it keeps nothing, so its result doesn't tell a caller whether
// reports will arrive. The passed reference still has to be released, and the exception raised by
// the failed method look-up must not stay pending for the next JNI call.
TEST_F(StatusCallbackTest, ObjectWithoutTheMethodIsNotKept) {
  LogCapture cap;
  jobject cb = jni.newCallback(false);
  EXPECT_EQ(upgrade::setUpdateStatusCallback(jni.env(), global(cb)), 0);
  EXPECT_EQ(upgrade::registeredUpdateStatusCallback(), nullptr);
  EXPECT_EQ(jni.liveGlobalRefs(), 0);
  EXPECT_FALSE(jni.exceptionPending()) << "the look-up's exception is cleared";
  EXPECT_TRUE(cap.contains("Can't find IFrameCallback#onUpgradeStatus"));
}

TEST_F(StatusCallbackTest, ClassLookUpFailureIsLogged) {
  LogCapture cap;
  // Without a class there is no method to find either, so both messages are expected, the class
  // failure and the missing method.
  jni.failGetObjectClass = true;
  EXPECT_EQ(upgrade::setUpdateStatusCallback(jni.env(), global(jni.newCallback())), 0);
  EXPECT_EQ(upgrade::registeredUpdateStatusCallback(), nullptr);
  EXPECT_TRUE(cap.contains("failed to get object class"));
  EXPECT_TRUE(cap.contains("Can't find IFrameCallback#onUpgradeStatus"));
}

// An exception left pending would make most later JNI calls illegal. It is cleared after the call
// and the registration survives it, so the second report reaches the same object.
TEST_F(StatusCallbackTest, ThrowingCallbackHasItsExceptionCleared) {
  jobject cb = jni.newCallback();
  upgrade::setUpdateStatusCallback(jni.env(), global(cb));
  jni.callbackThrows = true;
  upgrade::sendUpgradeStatus(jni.env(), 1, 0);
  EXPECT_FALSE(jni.exceptionPending());
  upgrade::sendUpgradeStatus(jni.env(), 2, 0);
  EXPECT_EQ(jni.object(cb).calls.size(), 2u);
}

// The callback replaces itself while its own report is being delivered. The report in progress
// belongs to the old object and the next one to the new; the sender therefore can't hold a
// non-recursive lock across the Java call, because the setter would wait for it.
TEST_F(StatusCallbackTest, CallbackMayChangeTheRegistrationFromInside) {
  jobject a = jni.newCallback();
  jobject b = jni.newCallback();
  upgrade::setUpdateStatusCallback(jni.env(), global(a));
  jni.onCall = [&] { upgrade::setUpdateStatusCallback(jni.env(), global(b)); };
  upgrade::sendUpgradeStatus(jni.env(), 1, 0);
  // The hook is removed so that the second report is plain delivery and doesn't register again.
  jni.onCall = nullptr;
  upgrade::sendUpgradeStatus(jni.env(), 2, 0);
  EXPECT_EQ(jni.object(a).calls, (std::vector<std::pair<int, int>>{{1, 0}}));
  EXPECT_EQ(jni.object(b).calls, (std::vector<std::pair<int, int>>{{2, 0}}));
  EXPECT_EQ(jni.liveGlobalRefs(), 1);
}

TEST_F(StatusCallbackTest, NullEnvironmentChangesNothing) {
  EXPECT_EQ(upgrade::setUpdateStatusCallback(nullptr, nullptr), -1);
}

TEST_F(StatusCallbackTest, NativeSetterTakesAGlobalReference) {
  jobject cb = jni.newCallback();
  // The template argument is written out because a null pointer gives nothing to deduce the camera
  // type from. A null camera is refused before a global reference is made, hence the zero count
  // below.
  EXPECT_EQ(upgrade::nativeSetUpdateStatusCallbackFor<upgrade::FirmwareUpgrade>(jni.env(), nullptr, cb), -1);
  EXPECT_EQ(jni.liveGlobalRefs(), 0);
  EXPECT_EQ(upgrade::nativeSetUpdateStatusCallbackFor(jni.env(), &camera, cb), 0);
  EXPECT_EQ(jni.liveGlobalRefs(), 1);
  // A local reference dies when the native call returns, so what is registered has to be a
  // different, global reference to the same object.
  EXPECT_NE(upgrade::registeredUpdateStatusCallback(), cb);
  EXPECT_EQ(upgrade::nativeSetUpdateStatusCallbackFor(jni.env(), &camera, nullptr), 0);
  EXPECT_EQ(upgrade::registeredUpdateStatusCallback(), nullptr);
}

// ---- native entry points over the model -----------------------------------

class NativeEntryTest : public StatusCallbackTest {
 protected:
  // Registers through the native entry point, as Java would. The inherited TearDown removes the
  // registration while the rig is still alive.
  void SetUp() override {
    cb = jni.newCallback();
    upgrade::nativeSetUpdateStatusCallbackFor(jni.env(), &rig.upgrade, cb);
  }
  // Runs the loader step with fixed ids and bus numbers, leaving the descriptor and the path to
  // the test.
  jint loader(jint fd, jstring path) {
    return upgrade::nativeConnectLoaderFor(jni.env(), &rig.upgrade, 0x2207, rig.pid(), fd, 1, 2,
                                           jni.newString("/dev/bus/usb"), path);
  }
  UpgradeRig rig;
  jobject cb = nullptr;
};

// The native entry point turns away descriptors below 1, including 0, which is a legal descriptor
// elsewhere. It does so before logging, before reporting a status and before creating a libusb
// context. A null camera gets the same answer even with a usable descriptor.
TEST_F(NativeEntryTest, DescriptorBelowOneReturnsMinusOneWithoutCallback) {
  LogCapture cap;
  const std::string path = rig.writeFile("loader.bin", sampleLoader().build());
  for (jint fd : {0, -1, -7}) EXPECT_EQ(loader(fd, jni.newString(path)), -1);
  EXPECT_EQ(upgrade::nativeConnectLoaderFor<upgrade::FirmwareUpgrade>(jni.env(), nullptr, 0x2207, rig.pid(),
                                                                      rig.appFd, 1, 2, nullptr, nullptr),
            -1);
  EXPECT_TRUE(jni.object(cb).calls.empty());
  EXPECT_TRUE(rig.statuses.empty());
  EXPECT_FALSE(cap.contains("FwUpgrade: called connectLoader"));
  EXPECT_EQ(rig.backend.contextsCreated(), 0);
}

TEST_F(NativeEntryTest, LoaderAndImageStepsEndToEnd) {
  LogCapture cap;
  const std::string loaderPath = rig.writeFile("loader.bin", sampleLoader().build());
  // 3 * 65536 = 196608 bytes, which is 384 sectors of 512 bytes, the range read back at the end.
  const std::vector<uint8_t> data = bootrom::patternBytes(3 * 65536, 71);
  const std::string imagePath = rig.writeFile("fw.img", bootrom::SparseImageBuilder(4096).raw(data).build());

  EXPECT_EQ(loader(rig.appFd, jni.newString(loaderPath)), 0);
  EXPECT_TRUE(cap.contains("FwUpgrade: called connectLoader, 0, vid=0x2207, pid=0x110a"));
  // The loader step must leave the model in loader mode, because the image step that follows talks
  // to the loader.
  EXPECT_EQ(rig.model.mode(), BootRomModel::Mode::Loader);

  EXPECT_EQ(
      upgrade::nativeConnectWriteAndResetFor(jni.env(), &rig.upgrade, 0x2207, rig.pid(), rig.appFd, 1, 2,
                                             jni.newString("/dev/bus/usb"), jni.newString(imagePath)),
      0);
  EXPECT_TRUE(cap.contains("FwUpgrade: called connectWriteAndReset, 0, vid=0x2207, pid=0x110a"));
  // The list covers both steps, since nothing clears it between them. Progress rises by thirds of
  // the image with the fraction dropped: 33, 66, 100.
  const std::vector<std::pair<int, int>> want = {{1, 0},  {2, 0},   {3, 0}, {4, 33},
                                                 {4, 66}, {4, 100}, {5, 0}, {6, 0}};
  EXPECT_EQ(jni.object(cb).calls, want);
  EXPECT_EQ(rig.statuses, want) << "the native listener sees the same reports";
  EXPECT_EQ(rig.model.sectors(0, 384), data);
  EXPECT_EQ(rig.model.resetCount(), 1);
  EXPECT_EQ(jni.liveUtfChars(), 0) << "every converted string is released";
  EXPECT_TRUE(rig.allReleased());
}

// A null path is not refused. The step still returns 0 although its last report is 7, so a caller
// has to watch the reports as well as the result.
TEST_F(NativeEntryTest, NullStringsMeanDefaults) {
  LogCapture cap;
  EXPECT_EQ(upgrade::nativeConnectLoaderFor(jni.env(), &rig.upgrade, 0x2207, rig.pid(), rig.appFd, 1, 2,
                                            nullptr, nullptr),
            0);
  EXPECT_TRUE(cap.contains("FwUpgrade: loader path: (null)!"));
  EXPECT_EQ(rig.backend.lastUsbfs(), "(null)");
  EXPECT_EQ(jni.object(cb).calls, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {7, 0}}));
}

// ---- opening failures, both steps ----------------------------------------

struct OpenFailure {
  // Becomes part of the generated test name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  // Sets up the fault on the rig before the step runs; empty where the descriptor alone causes the
  // failure.
  std::function<void(UpgradeRig&)> arrange;
  int fd;  // 0: the rig's descriptor; otherwise this one
  int result;
  const char* log;
};

// Failed initialisation and a failed descriptor read pass the libusb code through (-3, -4), while
// a missing device gives -1. At this level only 0 counts as a null descriptor: -9 gets as far as
// libusb and fails there, unlike in the native entry points, which refuse it earlier.
const OpenFailure kOpenFailures[] = {
    {"fd_zero", [](UpgradeRig&) {}, 0, -1, "FwUpgrade: fd is null"},
    {"init", [](UpgradeRig& r) { r.backend.failInit(-3); }, 1, -3, "FwUpgrade:failed to init libusb"},
    {"no_device", [](UpgradeRig& r) { r.backend.failGetDevice(); }, 1, -1,
     "FwUpgrade:libusb_get_device_with_fd failed"},
    {"bad_descriptor", [](UpgradeRig&) {}, -9, -1, "FwUpgrade:libusb_get_device_with_fd failed"},
    {"device_descriptor", [](UpgradeRig& r) { r.backend.failDescriptor(-4); }, 1, -4,
     "FwUpgrade:libusb_get_device_descriptor failed:-4"},
};

// The flag chooses the step: true for the loader, false for the image.
class OpenFailureTest : public ::testing::TestWithParam<std::tuple<OpenFailure, bool>> {};

TEST_P(OpenFailureTest, ReturnsTheErrorWithoutStatusAndReleasesAll) {
  const OpenFailure& f = std::get<0>(GetParam());
  const bool loaderStep = std::get<1>(GetParam());
  UpgradeRig rig;
  LogCapture cap;
  f.arrange(rig);
  // A table value of 1 is replaced by the rig's real descriptor; 0 and -9 are passed on unchanged.
  const int fd = f.fd == 1 ? rig.appFd : f.fd;
  // The file name is a dummy, as opening fails first. Both steps share the same expectations, so a
  // change to the opening code has to keep them alike.
  const int r =
      loaderStep
          ? rig.upgrade.connectLoader(nullptr, 0x2207, rig.pid(), fd, 1, 2, "/dev/bus/usb", "x")
          : rig.upgrade.connectWriteAndReset(nullptr, 0x2207, rig.pid(), fd, 1, 2, "/dev/bus/usb", "x");
  EXPECT_EQ(r, f.result);
  EXPECT_TRUE(cap.contains(f.log));
  EXPECT_TRUE(rig.statuses.empty());
  EXPECT_TRUE(rig.model.commands().empty());
  EXPECT_TRUE(rig.allReleased());
  // The global log pointer must be reset on the error paths too, or it would outlast the step that
  // set it.
  EXPECT_EQ(upgrade::g_pLogObject, nullptr);
}

// Five failures times two steps give ten tests, with names ending like fd_zero_image and
// fd_zero_loader.
INSTANTIATE_TEST_SUITE_P(Table, OpenFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kOpenFailures), ::testing::Bool()),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) +
                                  (std::get<1>(p.param) ? "_loader" : "_image");
                         });

}  // namespace
}  // namespace tarnel::test
