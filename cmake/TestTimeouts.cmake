# SPDX-License-Identifier: BSD-2-Clause-Patent
# Every test has a time limit, so that a hang fails with CTest's "Timeout" line instead of
# running on. Tests that set their own TIMEOUT keep it; the GoogleTest cases get theirs through
# gtest_discover_tests (they are only known when CTest runs).

# Seconds each GoogleTest case of a unit suite may take (the robustness suites set more), and
# any other test that sets none.
set(LSD_UNIT_TEST_TIMEOUT 60)
set(LSD_DEFAULT_TEST_TIMEOUT 120)

function(lsd_default_test_timeouts)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property("${test}" TIMEOUT timeout)
    if(NOT timeout)
      set_tests_properties("${test}" PROPERTIES TIMEOUT ${LSD_DEFAULT_TEST_TIMEOUT})
    endif()
  endforeach()
endfunction()

# At the end of the directory that calls it, each test added there without a TIMEOUT gets the
# default (a test's properties can be set only from its own directory).
macro(lsd_time_limit_tests)
  cmake_language(DEFER CALL lsd_default_test_timeouts)
endmacro()
