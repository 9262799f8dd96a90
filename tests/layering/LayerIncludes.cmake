# SPDX-License-Identifier: Apache-2.0
# Copyright (c) 2026 The Tarnel camera SDK developers
# The include rules between the folders of src/: the layers point one way.
#
#   cmake -DSOURCE_DIR=<tree>/src [-DEXPECT_VIOLATIONS=n] -P LayerIncludes.cmake
#
# Fails listing every forbidden include; with EXPECT_VIOLATIONS, passes only
# when exactly that many are found (the check of the check, on a fixture).

cmake_minimum_required(VERSION 3.16)

if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR must name the src/ folder")
endif()

# Folders below the engine: they include nothing of the engine, the camera
# object or the native interface.
set(lower_layers platform wire frames transport protocol depth colour registration filters display upgrade)
set(upper_folders preview camera jni sdk)
# The pixel stages also include nothing of the device protocol: a record both
# use lives in wire/.
set(pixel_stages depth colour registration filters)
# Only these folders include the engine's header: the engine itself, and the
# two bindings over it (the native interface and the public SDK), which read
# its state through the camera object or its accessors.
set(engine_users preview camera jni sdk)

set(violations "")

function(check_folder folder forbidden_regex)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(path IN LISTS sources)
    file(STRINGS "${path}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${forbidden_regex})")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH rel "${SOURCE_DIR}" "${path}")
      string(STRIP "${line}" line)
      list(APPEND violations "${rel}: ${line}")
    endforeach()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

list(JOIN upper_folders "|" upper_regex)
foreach(folder IN LISTS lower_layers)
  check_folder(${folder} "(${upper_regex})/")
endforeach()
foreach(folder IN LISTS pixel_stages)
  check_folder(${folder} "protocol/")
endforeach()

file(GLOB folders RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${SOURCE_DIR}/${folder}" AND NOT folder IN_LIST engine_users
     AND NOT folder IN_LIST lower_layers)
    check_folder(${folder} "preview/UVCPreview\\.h")
  endif()
endforeach()

list(REMOVE_DUPLICATES violations)
list(LENGTH violations count)
if(DEFINED EXPECT_VIOLATIONS)
  if(NOT count EQUAL EXPECT_VIOLATIONS)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "expected ${EXPECT_VIOLATIONS} forbidden includes, found ${count}:\n  ${text}")
  endif()
  message(STATUS "found the ${count} forbidden includes of the fixture")
elseif(count GREATER 0)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "forbidden includes (the layers point one way):\n  ${text}")
else()
  message(STATUS "layers: no forbidden include")
endif()
