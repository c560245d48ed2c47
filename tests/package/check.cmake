# SPDX-License-Identifier: MIT
# Installs the built library into a scratch prefix, builds the host project of this folder
# against it with find_package(PeltoPush), and runs the host.
#   -DBINARY_DIR=<library build> -DSOURCE_DIR=<this folder> -DWORK_DIR=<scratch>
#   -DBUILD_TYPE=<type> -DCXX_FLAGS=<flags the library was built with> -DGENERATOR=<generator>
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(build "${WORK_DIR}/build")

include(${CMAKE_CURRENT_LIST_DIR}/Step.cmake)

step(${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${prefix}")
step(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
     "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
step(${CMAKE_COMMAND} --build "${build}")
# Its own data directory, so the host leaves nothing behind in the user's.
step(${CMAKE_COMMAND} -E env "XDG_DATA_HOME=${WORK_DIR}/data" "${build}/pelto-host")
