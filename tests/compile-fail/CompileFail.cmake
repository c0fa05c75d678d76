# SPDX-License-Identifier: BSD-2-Clause-Patent
# Compile-failure tests: code that must not compile stays refused.
#
# lsd_compile_fail_test(NAME <name> SOURCE <file> EXPECT <regex> [REFUSED <macro>]
#                       [FLAGS <flag>...] [COMPILERS <compiler id>...])
# adds the CTest test compile-fail-<name>, which compiles SOURCE twice with the host compiler,
# the driver's language and warning flags (LSD_DRIVER_WARNINGS: with clang, its thread-safety
# analysis too) and FLAGS: once as it is, which must succeed, and once with the macro REFUSED
# (LSD_COMPILE_FAIL by default) defined, which must fail with a diagnostic matching EXPECT. The
# source puts the refused code under `#ifdef <macro>` and keeps around it what the refused code
# needs, so that the first compile proves the second fails for that code alone; one source can
# hold several cases, each under its own macro. With COMPILERS, a build whose compiler
# (CMAKE_CXX_COMPILER_ID) is not listed keeps the test, disabled.
set(LSD_COMPILE_FAIL_RUNNER "${CMAKE_CURRENT_LIST_DIR}/RunCase.cmake")

function(lsd_compile_fail_test)
  cmake_parse_arguments(PARSE_ARGV 0 case "" "NAME;SOURCE;EXPECT;REFUSED" "FLAGS;COMPILERS")
  if(NOT case_NAME OR NOT case_SOURCE OR NOT case_EXPECT)
    message(FATAL_ERROR "lsd_compile_fail_test needs NAME, SOURCE and EXPECT")
  endif()
  if(NOT case_REFUSED)
    set(case_REFUSED LSD_COMPILE_FAIL)
  endif()
  get_filename_component(source "${case_SOURCE}" ABSOLUTE)
  set(flags -std=c++20 ${LSD_DRIVER_WARNINGS} -ffreestanding -fno-exceptions -fno-rtti -fsyntax-only
            ${case_FLAGS})
  foreach(dir ${LSD_INCLUDE_DIRS})
    list(APPEND flags "-I${dir}")
  endforeach()
  # The list travels as one argument: ctest would split it at semicolons.
  string(REPLACE ";" "|" flags "${flags}")
  add_test(NAME compile-fail-${case_NAME}
           COMMAND "${CMAKE_COMMAND}" "-DCOMPILER=${CMAKE_CXX_COMPILER}" "-DFLAGS=${flags}"
                   "-DSOURCE=${source}" "-DREFUSED=${case_REFUSED}"
                   "-DEXPECT=${case_EXPECT}" -P "${LSD_COMPILE_FAIL_RUNNER}")
  set_tests_properties(compile-fail-${case_NAME} PROPERTIES LABELS compile-fail)
  if(case_COMPILERS AND NOT CMAKE_CXX_COMPILER_ID IN_LIST case_COMPILERS)
    set_tests_properties(compile-fail-${case_NAME} PROPERTIES DISABLED TRUE)
  endif()
endfunction()
