# The runner of the JVM programs judged on made-up program outputs: a program
# that reports a failed check fails, whatever else it prints and whatever its
# exit code. Variables: RUNNER (RunJvmTest.cmake), FAKE_JVM (FakeJvm.sh).
set(cases
  # name | output | exit code | passes
  "fail then skip, exit 1|FAIL [g] wrong size\\nSKIP [g] no frame\\n3 passed, 1 failed\\n|1|0"
  "fail with exit 0 and a clean summary|-- g\\nFAIL [g] wrong size\\n3 passed, 0 failed\\n|0|0"
  "fail on the last line but one, exit 0|3 passed, 0 failed\\nFAIL [g] late\\n3 passed, 0 failed\\n|0|0"
  "nothing checked|0 passed, 0 failed\\n|0|0"
  "no summary|-- g\\n|0|0"
  "clean run|-- g\\n3 passed, 0 failed\\n|0|1")
set(wrong 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 name)
  list(GET fields 1 output)
  list(GET fields 2 rc)
  list(GET fields 3 passes)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "FAKE_OUTPUT=${output}" FAKE_RC=${rc}
      ${CMAKE_COMMAND} -DJAVA=${FAKE_JVM} -DCLASSPATH=none -DLIBDIR=none -DMAIN=Fake -P ${RUNNER}
    OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE result)
  if(result EQUAL 0)
    set(passed 1)
  else()
    set(passed 0)
  endif()
  if(NOT passed EQUAL passes)
    message(SEND_ERROR "case '${name}': the runner returned ${result}, expected passes=${passes}")
    math(EXPR wrong "${wrong} + 1")
  endif()
endforeach()
if(wrong GREATER 0)
  message(FATAL_ERROR "${wrong} case(s) judged wrongly")
endif()
