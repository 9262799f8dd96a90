# Runs one JVM test program under -Xcheck:jni and fails the test when
#  - the program exits non-zero,
#  - any line of its output reports a failed check ("FAIL ["), whatever
#    else it printed and whatever its exit code,
#  - the JNI checker printed a warning or an error (any "WARNING" or
#    "FATAL ERROR" in the output), or
#  - the last line of its output is not "<n> passed, 0 failed" with n > 0.
# Variables: JAVA, CLASSPATH (':'-separated), LIBDIR, MAIN; optional ARGS
# (';'-separated arguments of main), EMULATOR (a cross build's emulator,
# its words joined by '|'),
# PRELOAD and ASAN_OPTIONS for a library built with AddressSanitizer (the
# runtime must be loaded before the virtual machine starts).
foreach(var JAVA CLASSPATH LIBDIR MAIN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RunJvmTest: ${var} is not set")
  endif()
endforeach()

set(launcher "")
if(PRELOAD)
  set(launcher ${CMAKE_COMMAND} -E env "LD_PRELOAD=${PRELOAD}" "ASAN_OPTIONS=${ASAN_OPTIONS}")
endif()
if(EMULATOR)  # cross build: the emulator command, its words joined by '|'
  string(REPLACE "|" ";" emulator "${EMULATOR}")
  list(APPEND launcher ${emulator})
endif()
execute_process(
  COMMAND ${launcher} ${JAVA} -Xcheck:jni -Djava.library.path=${LIBDIR} -cp ${CLASSPATH} ${MAIN} ${ARGS}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE rc)
message("${out}")
if(err)
  message("--- stderr ---\n${err}")
endif()

if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${MAIN} exited with ${rc}")
endif()
set(all "${out}\n${err}")
if(all MATCHES "WARNING" OR all MATCHES "FATAL ERROR")
  message(FATAL_ERROR "${MAIN}: the JNI checker reported a problem")
endif()
if(all MATCHES "FAIL \\[")
  message(FATAL_ERROR "${MAIN}: a check failed")
endif()
string(STRIP "${out}" trimmed)
string(REGEX MATCH "[^\n]*$" last "${trimmed}")
if(NOT last MATCHES "^[1-9][0-9]* passed, 0 failed$")
  message(FATAL_ERROR "${MAIN}: unexpected summary line '${last}'")
endif()
