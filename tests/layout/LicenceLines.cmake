# SPDX-License-Identifier: MIT
# Fails when a source file of the project does not name its licence in its first lines, so that
# files added later keep the SPDX line that packagers and licence scanners read.
#   cmake -DROOT=<source dir> -P LicenceLines.cmake
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

file(GLOB_RECURSE sources RELATIVE "${ROOT}"
  "${ROOT}/src/*.cpp" "${ROOT}/src/*.hpp" "${ROOT}/include/*.hpp" "${ROOT}/include/*.h"
  "${ROOT}/tests/*.cpp" "${ROOT}/tests/*.hpp" "${ROOT}/tests/*.c" "${ROOT}/tests/*.py" "${ROOT}/tests/*.cmake" "${ROOT}/tests/*CMakeLists.txt"
  "${ROOT}/bench/*.cpp" "${ROOT}/bench/*.py" "${ROOT}/bench/*.gp" "${ROOT}/bench/*CMakeLists.txt" "${ROOT}/fuzz/*.cpp" "${ROOT}/fuzz/*CMakeLists.txt"
  "${ROOT}/service/*.cpp" "${ROOT}/service/*.hpp" "${ROOT}/service/*CMakeLists.txt"
  "${ROOT}/examples/*.cpp" "${ROOT}/examples/*CMakeLists.txt"
  "${ROOT}/cmake/*" "${ROOT}/CMakeLists.txt")
list(FILTER sources EXCLUDE REGEX "^tests/data/")

set(missing "")
foreach(source IN LISTS sources)
  file(STRINGS "${ROOT}/${source}" head LIMIT_COUNT 3)
  if(NOT head MATCHES "SPDX-License-Identifier: MIT")
    list(APPEND missing "${source}")
  endif()
endforeach()

list(LENGTH sources checked)
if(missing)
  list(JOIN missing "\n  " listed)
  message(FATAL_ERROR "No SPDX licence line in the first lines of:\n  ${listed}")
endif()
message(STATUS "${checked} source files name their licence")
