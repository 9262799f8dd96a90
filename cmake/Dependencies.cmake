# Third-party dependencies, all from the distribution's packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

add_library(tarnel_deps INTERFACE)

if(ANDROID)
  # Android: the platform's own log and bitmap libraries.
  find_library(ANDROID_LOG_LIB log)
  find_library(ANDROID_JNIGRAPHICS_LIB jnigraphics)
  target_link_libraries(tarnel_deps INTERFACE ${ANDROID_LOG_LIB} ${ANDROID_JNIGRAPHICS_LIB})
else()
  if(NOT DEFINED ENV{JAVA_HOME} AND EXISTS /usr/lib/jvm/java-17-openjdk-amd64)
    set(JAVA_HOME /usr/lib/jvm/java-17-openjdk-amd64)
  endif()
  find_package(JNI REQUIRED COMPONENTS JVM)
  find_package(Java 17 REQUIRED COMPONENTS Development)
  target_include_directories(tarnel_deps INTERFACE ${JNI_INCLUDE_DIRS})
endif()

pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(LIBUVC REQUIRED IMPORTED_TARGET libuvc)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc calib3d)

# A newer libuvc can wrap an already-open libusb handle; 0.0.6 cannot.
include(CheckSymbolExists)
set(CMAKE_REQUIRED_INCLUDES ${LIBUVC_INCLUDE_DIRS} ${LIBUSB_INCLUDE_DIRS})
set(CMAKE_REQUIRED_LIBRARIES PkgConfig::LIBUVC PkgConfig::LIBUSB)
check_symbol_exists(uvc_wrap "libuvc/libuvc.h" TARNEL_HAVE_UVC_WRAP)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)
if(TARNEL_HAVE_UVC_WRAP)
  target_compile_definitions(tarnel_deps INTERFACE TARNEL_HAVE_UVC_WRAP=1)
endif()

target_link_libraries(tarnel_deps INTERFACE
  PkgConfig::LIBUSB PkgConfig::LIBUVC PkgConfig::TURBOJPEG PkgConfig::FFMPEG
  ${OpenCV_LIBS} Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(tarnel_deps SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
