# SPDX-License-Identifier: MIT
# Fails when an object of the library registers a destructor to run at process exit
# (__cxa_atexit): the library's threads may still run while static objects are destroyed, and
# must never find one freed. Process-wide objects are constants without destructors or are
# created once and never destroyed.
#   cmake -DNM=<nm> -DLIBRARIES="<archive>;<archive>" -P NoExitDestructors.cmake
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND ${NM} -A ${library} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${library}")
  endif()
  string(REGEX MATCHALL "[^\n]*U __cxa_atexit" found "${symbols}")
  if(found)
    string(REPLACE ";" "\n" found "${found}")
    message(FATAL_ERROR "objects with exit-time destructors in ${library}:\n${found}")
  endif()
endforeach()
message(STATUS "no exit-time destructors in ${LIBRARIES}")
