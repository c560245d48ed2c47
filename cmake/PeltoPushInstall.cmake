# SPDX-License-Identifier: MIT
# Install rules: the library, its public and generated headers, the CMake package, a pkg-config
# file and the licence. On only when PELTOPUSH_INSTALL is (the default for a top-level build).
include(CMakePackageConfigHelpers)

set(PELTOPUSH_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/PeltoPush)

install(TARGETS peltopush EXPORT PeltoPushTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/pelto ${PELTOPUSH_GENERATED_INCLUDE}/pelto DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT PeltoPushTargets NAMESPACE PeltoPush:: DESTINATION ${PELTOPUSH_CMAKE_DIR})

# The private dependencies are asked for only when the installed library is static: a shared
# one carries them itself.
get_target_property(_peltopush_type peltopush TYPE)
if(_peltopush_type STREQUAL "STATIC_LIBRARY")
  set(PELTOPUSH_STATIC ON)
else()
  set(PELTOPUSH_STATIC OFF)
endif()
configure_package_config_file(cmake/PeltoPushConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/PeltoPushConfig.cmake
  INSTALL_DESTINATION ${PELTOPUSH_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/PeltoPushConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/PeltoPushConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/PeltoPushConfigVersion.cmake
  DESTINATION ${PELTOPUSH_CMAKE_DIR})

# pkg-config: `pkg-config --cflags --libs peltopush` (add --static for the static library).
# Relocatable: the prefix is found from the file's own place, so `cmake --install --prefix`
# anywhere gives a working file.
file(RELATIVE_PATH PELTOPUSH_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" PELTOPUSH_PC_TO_PREFIX "${PELTOPUSH_PC_TO_PREFIX}")
configure_file(cmake/peltopush.pc.in ${CMAKE_CURRENT_BINARY_DIR}/peltopush.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/peltopush.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES LICENSE CHANGELOG.md README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
