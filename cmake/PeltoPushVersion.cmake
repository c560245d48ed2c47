# SPDX-License-Identifier: MIT
# The version is written once, in project(); the headers that carry it are generated from it.
set(PELTOPUSH_GENERATED_INCLUDE ${PROJECT_BINARY_DIR}/generated/include)
configure_file(${PROJECT_SOURCE_DIR}/cmake/SDKVersion.hpp.in
               ${PELTOPUSH_GENERATED_INCLUDE}/pelto/SDKVersion.hpp @ONLY)

# PELTOPUSH_EXPORT marks what a shared libpeltopush exports: the public interface, nothing else.
include(GenerateExportHeader)
