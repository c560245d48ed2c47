# SPDX-License-Identifier: MIT
# step(<command...>): runs a command of a package check, stops the check with the command's
# output when it fails, and leaves that output in `step_output` for the caller.
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  message("${out}")
  set(step_output "${out}" PARENT_SCOPE)
endfunction()
