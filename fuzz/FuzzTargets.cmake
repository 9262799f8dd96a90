# The fuzz targets: name and source under fuzz/targets/. Read by fuzz/CMakeLists.txt (libFuzzer
# builds) and tests/reliability/CMakeLists.txt (replay of seeds and regression inputs in every build).
set(TARNEL_FUZZ_TARGETS
  demux               FuzzDemux.cpp
  device_status       FuzzDeviceStatus.cpp
  tof_decode          FuzzTofDecode.cpp
  colour_mjpeg        FuzzColourMjpeg.cpp
  colour_h264         FuzzColourH264.cpp
  hid_replies         FuzzHidReplies.cpp
  control_replies     FuzzControlReplies.cpp
  info_replies        FuzzInfoReplies.cpp
  range_replies       FuzzRangeReplies.cpp
  calibration_replies FuzzCalibrationReplies.cpp
  loader_file         FuzzLoaderFile.cpp
  sparse_image        FuzzSparseImage.cpp
  recording           FuzzRecording.cpp
  usbip_requests      FuzzUsbIpRequests.cpp)
set(TARNEL_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

# The shared pieces of the targets and the seed generator.
function(tarnel_fuzz_support)
  if(TARGET tarnel_fuzz_support)
    return()
  endif()
  add_library(tarnel_fuzz_support STATIC ${TARNEL_FUZZ_DIR}/FuzzSupport.cpp ${TARNEL_FUZZ_DIR}/ReplyTransport.cpp)
  target_include_directories(tarnel_fuzz_support PUBLIC ${TARNEL_FUZZ_DIR} ${PROJECT_SOURCE_DIR}/virtual)
  target_link_libraries(tarnel_fuzz_support PUBLIC tarnel_virtual tarnel_core)
  tarnel_warnings(tarnel_fuzz_support)
  add_executable(tarnel_fuzz_seeds ${TARNEL_FUZZ_DIR}/SeedCorpus.cpp)
  target_link_libraries(tarnel_fuzz_seeds PRIVATE tarnel_fuzz_support)
  tarnel_warnings(tarnel_fuzz_seeds)
endfunction()
