# What `cmake --install` puts under the prefix: the SDK (libtarnel.so, its
# headers, the CMake package and tarnel.pc), the JNI library, the
# preprocessing stand-in both libraries load, and the command-line tools.
include(CMakePackageConfigHelpers)

set(TARNEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarnel)

install(TARGETS tarnel_shared EXPORT tarnelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk NAMELINK_COMPONENT sdk)
# Both libraries find libImgPreprocess.so beside them.
set_target_properties(TarnelCamera PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS TarnelCamera ImgPreprocess
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tarnel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT sdk FILES_MATCHING PATTERN "*.hpp")
install(FILES ${PROJECT_BINARY_DIR}/include/tarnel/Version.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarnel COMPONENT sdk)

install(EXPORT tarnelTargets NAMESPACE tarnel:: DESTINATION ${TARNEL_CMAKE_DIR} COMPONENT sdk)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tarnelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tarnelConfig.cmake INSTALL_DESTINATION ${TARNEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tarnelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tarnelConfig.cmake ${PROJECT_BINARY_DIR}/tarnelConfigVersion.cmake
  DESTINATION ${TARNEL_CMAKE_DIR} COMPONENT sdk)

# tarnel.pc finds the prefix from its own place, so an install with --prefix works too.
file(RELATIVE_PATH TARNEL_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tarnel.pc.in ${PROJECT_BINARY_DIR}/tarnel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarnel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT sdk)

if(TARNEL_BUILD_TOOLS)
  # The tools link the engine statically; they find libImgPreprocess.so in ../lib.
  set_target_properties(tarnel tarnel-demo PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS tarnel tarnel-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # The camera's nodes for users without root (README: "Camera access").
  set(TARNEL_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
      "where the udev rules go (relative: below the prefix)")
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/60-tarnel-camera.rules
    DESTINATION ${TARNEL_UDEV_RULES_DIR} COMPONENT tools)
  if(TARGET tarnel-usbip)
    set_target_properties(tarnel-usbip PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS tarnel-usbip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endif()
