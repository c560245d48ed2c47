# SPDX-License-Identifier: MIT
# The shared library as hosts get it, three ways, from one build of it:
#  1. a host project builds the library through add_subdirectory (BUILD_SHARED_LIBS=ON) and runs;
#  2. that build is installed, and the host project of this folder finds it with
#     find_package(PeltoPush) and runs;
#  3. a plain compiler line from `pkg-config --cflags --libs peltopush` builds the host, which runs;
#     so does a C99 host through the C interface, built by the C compiler alone.
# A C++17 host must be told first that the library needs C++20, and the installed library
# must export nothing but names of namespace pelto and the C interface's pelto_* functions,
# every one of those that the installed pelto.h declares.
#   -DSOURCE_DIR=<project source> -DWORK_DIR=<scratch> -DGENERATOR=<generator> -DCXX=<compiler>
#   -DCC=<C compiler>
file(REMOVE_RECURSE "${WORK_DIR}")
set(here "${SOURCE_DIR}/tests/package")
set(prefix "${WORK_DIR}/prefix")
set(data "XDG_DATA_HOME=${WORK_DIR}/data")  # the hosts leave nothing in the user's data directory

include(${CMAKE_CURRENT_LIST_DIR}/Step.cmake)

# 1. add_subdirectory. No optimisation and no debug information: this is a test of the build,
# and the suite's own build already compiled and tested the code.
set(sub "${WORK_DIR}/subproject")
step(${CMAKE_COMMAND} -S "${here}/subproject" -B "${sub}" -G "${GENERATOR}"
     "-DPELTOPUSH_SOURCE_DIR=${SOURCE_DIR}" -DBUILD_SHARED_LIBS=ON -DPELTOPUSH_INSTALL=ON
     -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS=-O0)
step(${CMAKE_COMMAND} --build "${sub}")
step(${CMAKE_COMMAND} -E env "${data}" "${sub}/pelto-host")

# 2. find_package against the installed shared library.
step(${CMAKE_COMMAND} --install "${sub}" --prefix "${prefix}")
file(GLOB shared "${prefix}/lib*/libpeltopush.so")
if(NOT shared)
  message(FATAL_ERROR "no libpeltopush.so installed under ${prefix}")
endif()
get_filename_component(libdir "${shared}" DIRECTORY)
step(${CMAKE_COMMAND} -S "${here}" -B "${WORK_DIR}/find-package" -G "${GENERATOR}"
     "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS=-O0)
step(${CMAKE_COMMAND} --build "${WORK_DIR}/find-package")
step(${CMAKE_COMMAND} -E env "${data}" "${WORK_DIR}/find-package/pelto-host")

# 3. pkg-config and a plain compiler line.
set(pc "PKG_CONFIG_PATH=${libdir}/pkgconfig")
step(${CMAKE_COMMAND} -E env "${pc}" pkg-config --cflags --libs peltopush)
string(STRIP "${step_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
step(${CXX} -std=c++20 "${here}/host.cpp" -o "${WORK_DIR}/pkg-config-host" ${flags})
step(${CMAKE_COMMAND} -E env "${data}" "LD_LIBRARY_PATH=${libdir}" "${WORK_DIR}/pkg-config-host")

step(${CC} -std=c99 -pedantic -Wall -Wextra -Werror "${here}/host.c" -o "${WORK_DIR}/pkg-config-c-host" ${flags})
step(${CMAKE_COMMAND} -E env "${data}" "LD_LIBRARY_PATH=${libdir}" "${WORK_DIR}/pkg-config-c-host")

# A host compiled as an older C++ hears why, in its first error.
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only "${here}/host.cpp" ${flags}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX MATCH "error: [^\n]*" first_error "${out}")
if(rc EQUAL 0 OR NOT first_error MATCHES "PeltoPush needs C\\+\\+20")
  message(FATAL_ERROR "a C++17 host was not told first that the library needs C++20:\n${out}")
endif()

# 4. What the shared library exports: names of namespace pelto and C functions named pelto_*
# (nothing of the standard library, curl, SQLite, libzip or OpenSSL).
execute_process(COMMAND nm -D -C --defined-only "${shared}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${shared}")
endif()
string(REPLACE "\n" ";" symbols "${symbols}")
set(count 0)
set(foreign "")
set(c_functions "")
foreach(line ${symbols})
  # "<address> <type> <name>"; the version node the script defines is not a symbol of code.
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
  if(name STREQUAL "" OR name MATCHES "^PELTOPUSH_")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  if(name MATCHES "^pelto_[a-z0-9_]+$")
    list(APPEND c_functions ${name})
  elseif(NOT name MATCHES "^(typeinfo for |typeinfo name for |vtable for |VTT for )?pelto::")
    string(APPEND foreign "\n  ${name}")
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "libpeltopush.so exports names outside namespace pelto and the C interface:${foreign}")
endif()
if(count EQUAL 0)
  message(FATAL_ERROR "libpeltopush.so exports nothing")
endif()

# Every function the installed C header declares is exported, and nothing else of C.
file(READ "${prefix}/include/pelto/pelto.h" header)
string(REGEX MATCHALL "PELTO_API[^;(]*[ *]pelto_[a-z0-9_]+\\(" declared "${header}")
list(TRANSFORM declared REPLACE "^.*[ *](pelto_[a-z0-9_]+)\\($" "\\1")
list(SORT declared)
list(SORT c_functions)
if(NOT declared)
  message(FATAL_ERROR "no function declared in the installed pelto/pelto.h")
endif()
if(NOT declared STREQUAL c_functions)
  set(missing ${declared})
  list(REMOVE_ITEM missing ${c_functions})
  set(extra ${c_functions})
  list(REMOVE_ITEM extra ${declared})
  message(FATAL_ERROR "the C functions exported and declared differ:\n  not exported: ${missing}\n  not declared: ${extra}")
endif()
list(LENGTH c_functions c_count)
message(STATUS "libpeltopush.so exports ${count} symbols: those of namespace pelto and the ${c_count} "
               "pelto_* functions pelto/pelto.h declares")
