# SPDX-License-Identifier: BSD-2-Clause-Patent
# One compile-failure case (see CompileFail.cmake): cmake -DCOMPILER=... -DFLAGS=a|b|...
# -DSOURCE=... -DREFUSED=<macro> -DEXPECT=<regex> -P RunCase.cmake
string(REPLACE "|" ";" flags "${FLAGS}")
# Diagnostics in plain ASCII: GCC quotes with typographic marks under a UTF-8 locale.
set(ENV{LC_ALL} C)

execute_process(COMMAND "${COMPILER}" ${flags} "${SOURCE}" RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile even without ${REFUSED}:\n${output}")
endif()

execute_process(COMMAND "${COMPILER}" ${flags} "-D${REFUSED}" "${SOURCE}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiles with ${REFUSED}, which it must not")
endif()
if(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR
          "${SOURCE} with ${REFUSED} is refused, but not with a diagnostic matching \"${EXPECT}\":\n${output}")
endif()
message(STATUS "refused as expected: ${CMAKE_MATCH_0}")
