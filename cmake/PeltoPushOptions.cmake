# Warnings as errors on our own code only; sanitizers on everything we build.
function(peltopush_own_code target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  # GCC 12's flow analysis under the sanitizers reports std::variant members as maybe
  # uninitialized where they are not; the warning stays on in unsanitized builds.
  if(PELTOPUSH_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  # GCC 12 at -O3 reports impossible overlapping copies inside std::string concatenation
  # (GCC bug 105329); it broke the release build of URL.cpp. Like under the sanitizers, it also
  # reports std::variant copies as maybe uninitialized (release build of the storage benchmark).
  # Keep both warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-error=restrict -Wno-error=maybe-uninitialized)
  endif()
endfunction()

if(PELTOPUSH_SANITIZE)
  list(JOIN PELTOPUSH_SANITIZE "," _pelto_san)
  add_compile_options(-fsanitize=${_pelto_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_pelto_san})
endif()
