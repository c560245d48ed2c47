include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS peltopush_platform peltopush EXPORT PeltoPushTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/pelto DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT PeltoPushTargets NAMESPACE PeltoPush:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/PeltoPush)
configure_package_config_file(cmake/PeltoPushConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/PeltoPushConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/PeltoPush)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/PeltoPushConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/PeltoPushConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/PeltoPushConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/PeltoPush)
