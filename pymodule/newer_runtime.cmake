# Links the few parts of the C++ runtime that are newer than the oldest systems
# the wheel serves into the module itself, and takes the rest from the system's
# shared libstdc++: floating-point to_chars and from_chars, the exception
# throwers that newer headers call (with the formatting they use), and the C
# library's single-thread flag (newer_runtime.cpp). A whole static
# runtime would not do: the toolchain's static archive is built against this
# machine's C library and would tie the module to it. The version script keeps
# the copies local to the module. Sanitized builds and other runtimes keep the
# shared library as it is.
if(VORN_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  return()
endif()
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <version>\n#ifndef __GLIBCXX__\n#error\n#endif\nint main() {}"
                          VORN_USES_LIBSTDCXX)
if(NOT VORN_USES_LIBSTDCXX)
  return()
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
                OUTPUT_VARIABLE vorn_runtime_archive OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${vorn_runtime_archive}" OR NOT EXISTS "${vorn_runtime_archive}")
  return()
endif()
set(vorn_runtime_members floating_to_chars.o floating_from_chars.o functexcept.o snprintf_lite.o)
set(vorn_runtime_dir ${CMAKE_CURRENT_BINARY_DIR}/runtime)
file(MAKE_DIRECTORY ${vorn_runtime_dir})
execute_process(COMMAND ${CMAKE_AR} x ${vorn_runtime_archive} ${vorn_runtime_members}
                WORKING_DIRECTORY ${vorn_runtime_dir} RESULT_VARIABLE vorn_runtime_failed
                ERROR_QUIET)
if(vorn_runtime_failed)
  message(STATUS "libstdc++ members not found; the module links the shared runtime only")
  return()
endif()
list(TRANSFORM vorn_runtime_members PREPEND ${vorn_runtime_dir}/)
target_link_libraries(vornlangpy PRIVATE ${vorn_runtime_members})
# The C library's single-thread flag, which newer libstdc++ headers read.
include(CheckIncludeFileCXX)
check_include_file_cxx(sys/single_threaded.h VORN_HAS_SINGLE_THREADED)
if(VORN_HAS_SINGLE_THREADED)
  target_sources(vornlangpy PRIVATE ${CMAKE_CURRENT_LIST_DIR}/newer_runtime.cpp)
endif()
