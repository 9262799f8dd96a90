# Shared part of the ARM toolchain files: Debian's GCC cross compiler for
# TARNEL_TARGET_TRIPLET against a Debian sysroot made by scripts/arm-sysroot.sh.
# The sysroot holds the target's build dependencies (OpenCV, FFmpeg, libusb,
# libuvc, TurboJPEG, GoogleTest, the JDK); nothing is installed on the host.
# Tests run through qemu-user as CTest's cross-compiling emulator.
if(NOT TARNEL_SYSROOT)
  if(DEFINED ENV{TARNEL_SYSROOT})
    set(TARNEL_SYSROOT "$ENV{TARNEL_SYSROOT}")
  else()
    set(TARNEL_SYSROOT "$ENV{HOME}/.cache/tarnel-sysroot/${TARNEL_DEBIAN_ARCH}")
  endif()
endif()
if(NOT EXISTS "${TARNEL_SYSROOT}/usr/include")
  message(FATAL_ERROR "No ${TARNEL_DEBIAN_ARCH} sysroot at ${TARNEL_SYSROOT}: run scripts/arm-sysroot.sh ${TARNEL_DEBIAN_ARCH}")
endif()
# try_compile projects see the toolchain file again and need the same values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNEL_SYSROOT)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSROOT "${TARNEL_SYSROOT}")
set(CMAKE_C_COMPILER ${TARNEL_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TARNEL_TARGET_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TARNEL_TARGET_TRIPLET})

# Libraries, headers and CMake packages only from the sysroot; programs
# (javac, the code generators) from the host.
set(CMAKE_FIND_ROOT_PATH "${TARNEL_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_SYSROOT_DIR} "${TARNEL_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${TARNEL_SYSROOT}/usr/lib/${TARNEL_TARGET_TRIPLET}/pkgconfig:${TARNEL_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The sysroot's shared libraries depend on each other (OpenCV on BLAS and
# friends); the linker resolves those through rpath-link, not through the
# loader's cache the sysroot never had.
set(_tarnel_link "-Wl,-rpath-link,${TARNEL_SYSROOT}/usr/lib/${TARNEL_TARGET_TRIPLET}")
string(APPEND _tarnel_link " -Wl,-rpath-link,${TARNEL_SYSROOT}/lib/${TARNEL_TARGET_TRIPLET}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_tarnel_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_tarnel_link}")

# The target's JDK: JNI headers and libjvm for the tests that start a virtual
# machine in-process; javac stays the host's (class files are portable).
set(TARNEL_TARGET_JAVA_HOME "${TARNEL_SYSROOT}/usr/lib/jvm/java-17-openjdk-${TARNEL_DEBIAN_ARCH}")
set(JAVA_HOME "${TARNEL_TARGET_JAVA_HOME}")
set(JAVA_INCLUDE_PATH "${TARNEL_TARGET_JAVA_HOME}/include")
set(JAVA_INCLUDE_PATH2 "${TARNEL_TARGET_JAVA_HOME}/include/linux")
set(JAVA_AWT_INCLUDE_PATH "${TARNEL_TARGET_JAVA_HOME}/include")
set(JAVA_JVM_LIBRARY "${TARNEL_TARGET_JAVA_HOME}/lib/server/libjvm.so")
set(JAVA_AWT_LIBRARY "${TARNEL_TARGET_JAVA_HOME}/lib/libjawt.so")
set(Java_JAVAC_EXECUTABLE /usr/bin/javac)
set(Java_JAR_EXECUTABLE /usr/bin/jar)

# qemu-user runs the target's programs; -L makes it load their libraries,
# and the dynamic loader itself, from the sysroot.
find_program(TARNEL_QEMU qemu-${TARNEL_QEMU_ARCH}-static qemu-${TARNEL_QEMU_ARCH} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${TARNEL_QEMU};-L;${TARNEL_SYSROOT}")
