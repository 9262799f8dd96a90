# Cross build for armhf (32-bit ARM, ARMv7 with NEON and hard float):
#   scripts/arm-sysroot.sh armhf
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TARNEL_TARGET_TRIPLET arm-linux-gnueabihf)
set(TARNEL_DEBIAN_ARCH armhf)
set(TARNEL_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
