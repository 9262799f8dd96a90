// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Opening the boot-mode device and running the loader and image steps on it.
#include "upgrade/FirmwareUpgrade.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Log.h"
#include "upgrade/UpgradeOperations.h"
#include "upgrade/UpgradeStatus.h"
#include "upgrade/rockchip/CRKLog.h"

namespace tarnel::upgrade {
namespace {

// One upgrade step at a time in the process: the steps share g_pLogObject.
std::mutex gStepMutex;

// Both path arguments may be null, and a null pointer must not reach %s.
const char* printable(const char* s) { return s ? s : "(null)"; }

}  // namespace

FirmwareUpgrade::~FirmwareUpgrade() { release(); }

int FirmwareUpgrade::setUpdateStatusCallback(JNIEnv* env, jobject obj) {
  // Without the upgrade:: qualifier the name would resolve to this member, which would then call
  // itself without end.
  return upgrade::setUpdateStatusCallback(env, obj);
}

int FirmwareUpgrade::open(int vendorId, int productId, int fd, int busnum, int devaddr, const char* usbfs) {
  if (fd == 0) {
    LOGE("FwUpgrade: fd is null");
    return -1;
  }
  std::free(mUsbFs);
  mUsbFs = usbfs ? strdup(usbfs) : nullptr;
  int r = rk::libusb_init2(&mUpgradeContext, mUsbFs);
  if (r < 0 || !mUpgradeContext) {
    LOGE("FwUpgrade:failed to init libusb");
    mUpgradeContext = nullptr;
    release();
    return r < 0 ? r : -1;
  }
  mUpgradeFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  mUpgradeDevice = mUpgradeFd < 0 ? nullptr
                                  : rk::libusb_get_device_with_fd(mUpgradeContext, vendorId, productId,
                                                                  nullptr, mUpgradeFd, busnum, devaddr);
  if (!mUpgradeDevice) {
    LOGE("FwUpgrade:libusb_get_device_with_fd failed");
    release();
    return -1;
  }
  LOGE("FwUpgrade:libusb_get_device_with_fd success");
  rk::RKUsbDeviceDescriptor dd;
  r = mUpgradeDevice->getDeviceDescriptor(&dd);
  if (r < 0) {
    LOGE("FwUpgrade:libusb_get_device_descriptor failed:%d", r);
    release();
    return r;
  }
  mUpgradeDesc = rk::STRUCT_RKDEVICE_DESC{};
  mUpgradeDesc.usVid = dd.idVendor;
  mUpgradeDesc.usPid = dd.idProduct;
  mUpgradeDesc.usbcdUsb = dd.bcdUSB;
  mUpgradeDesc.uiLocationID =
      (static_cast<uint32_t>(mUpgradeDevice->busNumber()) << 8) | mUpgradeDevice->portNumber();
  mUpgradeDesc.emUsbType = (dd.bcdUSB & 1) ? rk::RKUSB_LOADER : rk::RKUSB_MASKROM;
  mUpgradeDesc.emDeviceType = 0;
  mUpgradeDevice->ref();  // the description's reference, for the step
  mUpgradeDesc.pUsbHandle = mUpgradeDevice;
  mLog = new rk::CRKLog(logDirectory_.c_str(), "log", true);
  g_pLogObject = mLog;
  return 0;
}

// Undoes open() and may run on half-built state or twice, since each member is tested and then
// reset. The device loses both references before its descriptor is closed, and the context it came
// from goes after it.
void FirmwareUpgrade::release() {
  if (mUpgradeDesc.pUsbHandle) {
    mUpgradeDesc.pUsbHandle->unref();
  }
  mUpgradeDesc = rk::STRUCT_RKDEVICE_DESC{};
  if (mUpgradeDevice) {
    mUpgradeDevice->unref();  // the reference from libusb_get_device_with_fd
    mUpgradeDevice = nullptr;
  }
  if (mLog) {
    // The global is cleared before the delete, so RECORD finds null and not a freed object.
    if (g_pLogObject == mLog) g_pLogObject = nullptr;
    delete mLog;
    mLog = nullptr;
  }
  if (mUpgradeFd >= 0) {
    ::close(mUpgradeFd);
    mUpgradeFd = -1;
  }
  if (mUpgradeContext) {
    rk::libusb_exit2(mUpgradeContext);
    mUpgradeContext = nullptr;
  }
  std::free(mUsbFs);
  mUsbFs = nullptr;
}

int FirmwareUpgrade::connectLoader(JNIEnv* env, int vendorId, int productId, int fd, int busnum, int devaddr,
                                   const char* usbfs, const char* loaderPath) {
  LOGE("FwUpgrade: loader path: %s!", printable(loaderPath));
  std::unique_lock<std::mutex> step(gStepMutex, std::try_to_lock);
  if (!step.owns_lock()) {
    LOGE("FwUpgrade: another upgrade step is running");
    return -1;
  }
  mFailure.clear();
  const int r = open(vendorId, productId, fd, busnum, devaddr, usbfs);
  if (r != 0) return r;

  sendUpgradeStatus(env, kStatusLoaderStart, 0);
  const bool ok = download_boot(mUpgradeDesc, loaderPath ? loaderPath : kDefaultLoaderPath, &mFailure);
  sendUpgradeStatus(env, kStatusLoaderEnd, 0);
  if (ok) {
    LOGE("FwUpgrade: download_boot success");
  } else {
    if (mFailure.empty())
      LOGE("FwUpgrade: download_boot failed");
    else
      LOGE("FwUpgrade: download_boot failed: %s", mFailure.c_str());
    sendUpgradeStatus(env, kStatusFailed, 0);
    reset_device(mUpgradeDesc, 0);
  }
  release();
  return 0;
}

int FirmwareUpgrade::connectWriteAndReset(JNIEnv* env, int vendorId, int productId, int fd, int busnum,
                                          int devaddr, const char* usbfs, const char* imagePath) {
  LOGE("FwUpgrade: image path:%s!", printable(imagePath));
  std::unique_lock<std::mutex> step(gStepMutex, std::try_to_lock);
  if (!step.owns_lock()) {
    LOGE("FwUpgrade: another upgrade step is running");
    return -1;
  }
  mFailure.clear();
  const int r = open(vendorId, productId, fd, busnum, devaddr, usbfs);
  if (r != 0) return r;

  sendUpgradeStatus(env, kStatusWriteStart, 0);
  const char* path = imagePath ? imagePath : kDefaultImagePath;
  const bool ok = is_sparse_image(path) ? write_sparse_lba(env, mUpgradeDesc, 0, -1, path)
                                        : write_lba(env, mUpgradeDesc, 0, path);
  sendUpgradeStatus(env, kStatusWriteEnd, 0);
  if (ok) {
    LOGE("FwUpgrade: write_lba success");
    const bool reset = reset_device(mUpgradeDesc, 0);
    sendUpgradeStatus(env, kStatusResetDone, 0);
    if (reset)
      LOGE("FwUpgrade: reset_device success");
    else
      LOGE("FwUpgrade: reset_device failed");
  } else {
    LOGE("FwUpgrade: write_lba failed");
    sendUpgradeStatus(env, kStatusFailed, 0);
    reset_device(mUpgradeDesc, 0);
  }
  release();
  return 0;
}

}  // namespace tarnel::upgrade
