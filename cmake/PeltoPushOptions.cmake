# SPDX-License-Identifier: MIT
# Warnings on our own code only (as errors when PELTOPUSH_WARNINGS_AS_ERRORS, the default of a
# top-level build, so that a newer compiler cannot break a host's build); sanitizers on
# everything we build.
function(peltopush_own_code target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(PELTOPUSH_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # GCC 12 reports two known false positives on standard-library code once it inlines deeply
  # (release builds, and the sanitizers' instrumentation): -Wrestrict inside std::string
  # concatenation (GCC bug 105329) and -Wmaybe-uninitialized on std::variant and std::optional
  # members (GCC bug 80635). Both are off for GCC 12 only; other compilers keep them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-maybe-uninitialized)
  endif()
endfunction()

if(PELTOPUSH_SANITIZE)
  list(JOIN PELTOPUSH_SANITIZE "," _pelto_san)
  add_compile_options(-fsanitize=${_pelto_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_pelto_san})
endif()
