# Cross build for arm64 (64-bit ARM phones):
#   scripts/arm-sysroot.sh arm64
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TARNEL_TARGET_TRIPLET aarch64-linux-gnu)
set(TARNEL_DEBIAN_ARCH arm64)
set(TARNEL_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
