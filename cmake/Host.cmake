# SPDX-License-Identifier: BSD-2-Clause-Patent
# Host build: the driver sources against the simulated firmware and devices, with the tests,
# the serial-sim program, the benchmarks and the build tools.
enable_testing()
# GCC 12 (the host's g++ and the ARM Linux cross compiler) reports false -Wrestrict overlaps in
# libstdc++'s inlined string copies ("x" + std::string) at -O2 and above; clang has no such check.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-restrict)
endif()
# A cross build has no GoogleTest for its target: build it from the Debian source package, whose
# targets come with the GTest::gtest, GTest::gmock and GTest::gtest_main aliases.
option(LSD_GTEST_FROM_SOURCE "Build GoogleTest from /usr/src/googletest" ${CMAKE_CROSSCOMPILING})
if(LSD_GTEST_FROM_SOURCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

option(LSD_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" ON)
if(LSD_SANITIZE)
  set(LSD_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                          -fno-omit-frame-pointer)
  add_compile_options(${LSD_SANITIZER_FLAGS})
  add_link_options(${LSD_SANITIZER_FLAGS})
endif()

# The driver's ports reach the simulated machine: its backend is built with the simulation.
include(ports/Ports.cmake)
lsd_select_ports(sim sim)

add_subdirectory(devices)
add_subdirectory(sim)

add_library(lsd_driver STATIC ${LSD_DRIVER_SOURCES})
target_include_directories(lsd_driver PUBLIC ${LSD_INCLUDE_DIRS})
target_compile_options(lsd_driver PRIVATE ${LSD_DRIVER_WARNINGS} -ffreestanding -fno-exceptions -fno-rtti)
target_link_libraries(lsd_driver PUBLIC lsd_sim)

# The driver once more with some settings away from this build's, for a test binary or fuzzer
# that runs inside this build: lsd_settings_variant(<name> NAME=VALUE...) generates the settings
# header under settings-<name>/ and defines the library lsd_driver_<name>, which puts that header
# ahead of this build's. Extra compile options for the library follow OPTIONS.
function(lsd_settings_variant name)
  cmake_parse_arguments(PARSE_ARGV 1 VARIANT "" "" "OPTIONS")
  foreach(setting ${VARIANT_UNPARSED_ARGUMENTS})
    if(NOT setting MATCHES "^(LSD_[A-Z_]+)=(.+)$")
      message(FATAL_ERROR "lsd_settings_variant(${name}): ${setting} is not NAME=VALUE")
    endif()
    set(option "${CMAKE_MATCH_1}")
    set(value "${CMAKE_MATCH_2}")
    # A misspelt name would leave the variant with this build's own value, unnoticed.
    if(NOT DEFINED CACHE{${option}})
      message(FATAL_ERROR "lsd_settings_variant(${name}): ${option} is not a build option")
    endif()
    set(${option} "${value}")
  endforeach()
  set(dir "${CMAKE_BINARY_DIR}/settings-${name}")
  # The same checks and headers as this build's own settings, written under ${dir}.
  set(LSD_GENERATED_DIR "${dir}")
  include("${PROJECT_SOURCE_DIR}/cmake/Settings.cmake")
  get_property(refused GLOBAL PROPERTY LSD_REFUSED)
  if(refused)
    message(FATAL_ERROR "lsd_settings_variant(${name}): ${refused}")
  endif()
  add_library(lsd_driver_${name} STATIC ${LSD_DRIVER_SOURCES})
  target_include_directories(lsd_driver_${name} BEFORE PUBLIC "${dir}" "${PROJECT_SOURCE_DIR}")
  target_compile_options(lsd_driver_${name} PRIVATE ${LSD_DRIVER_WARNINGS} -ffreestanding
                                                    -fno-exceptions -fno-rtti ${VARIANT_OPTIONS})
  target_link_libraries(lsd_driver_${name} PUBLIC lsd_sim)
endfunction()

# A program of its own folder; its build tree apart from the binary, which is build/host/serial-sim.
add_subdirectory(serial-sim programs/serial-sim)

set(BUILD_TESTING ON)
include(tests/compile-fail/CompileFail.cmake)
add_subdirectory(tests)
add_subdirectory(tests/compile-fail)
add_subdirectory(ports)
# A cross build runs only the test suite under the emulator: the PE checker, fuzzers, benchmarks
# and clang-tidy are build-machine tools.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
add_subdirectory(tools/pe-check)
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/CMakeLists.txt")
  add_subdirectory(fuzz)
endif()
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/bench/CMakeLists.txt")
  add_subdirectory(bench)
endif()

# The configure step's refusals and the values it generates, on the settings checks run alone.
add_test(NAME settings-checks
         COMMAND "${CMAKE_COMMAND}" "-DSETTINGS=${CMAKE_CURRENT_SOURCE_DIR}/cmake/Settings.cmake"
                 "-DWORK=${CMAKE_BINARY_DIR}/settings-test" -P
                 "${CMAKE_CURRENT_SOURCE_DIR}/tests/settings/SettingsTest.cmake")
# The README's options table, the integration guide's record table and cmake/other-settings.txt
# against the settings table.
add_test(NAME settings-table
         COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}" -P
                 "${CMAKE_CURRENT_SOURCE_DIR}/tests/settings/SettingsDocs.cmake")

# The image build's search for clang++ and lld-link, over fake tools.
add_test(NAME arm-llvm-detection COMMAND bash "${PROJECT_SOURCE_DIR}/tests/toolchain/ArmLlvmTest.sh")

# scripts/fuzz refuses bad seconds.
add_test(NAME fuzz-seconds-refused
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tests/scripts/fuzz-seconds-refused"
                 "${CMAKE_CURRENT_SOURCE_DIR}/scripts")

# Every test of this tree has a time limit.
add_test(NAME every-test-timed COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tests/scripts/every-test-timed"
                                       "${CMAKE_BINARY_DIR}")

# The firmware boot runner sees a crash report that arrives a few bytes at a time, and names the
# function at an offset from a map file.
find_program(LSD_PYTHON3 NAMES python3 REQUIRED)
add_test(NAME run-qemu-crash-scan
         COMMAND "${LSD_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/tests/scripts/run-qemu-crash-scan"
                 "${CMAKE_CURRENT_SOURCE_DIR}/e2e/runners/run-qemu")
# Its pieces without QEMU: argument and input checks, the settings records, the report lines, the
# transcript checks, the crash lines placed in the map, the verdict, and whole runs against a
# stand-in for QEMU.
add_test(NAME run-qemu-pieces
         COMMAND "${LSD_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/tests/scripts/run-qemu-pieces"
                 "${CMAKE_CURRENT_SOURCE_DIR}/e2e/runners/run-qemu")
set_tests_properties(run-qemu-pieces PROPERTIES TIMEOUT 60)

# scripts/test's figures, read from the tools' reports: JUnit, GoogleTest's JSON, libFuzzer's stats.
add_test(NAME stage-figures
         COMMAND "${LSD_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/tests/scripts/stage-figures-test"
                 "${CMAKE_CURRENT_SOURCE_DIR}/scripts/stage-figures")
set_tests_properties(stage-figures PROPERTIES TIMEOUT 60)

# The README's commands that pick tests by name pick some.
add_test(NAME readme-examples
         COMMAND "${LSD_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/tests/scripts/readme-examples"
                 "${CMAKE_CURRENT_SOURCE_DIR}/README.md" "${CMAKE_BINARY_DIR}")
set_tests_properties(readme-examples PROPERTIES TIMEOUT 120)
# The counts the docs give of the host suites and the soak are the ones they print now (figures of
# the host build: not checked again in a cross-built tree).
if(TARGET lsd-robustness-tests AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME docs-figures-host
           COMMAND "${LSD_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/tests/scripts/docs-figures" --gtest
                   "$<TARGET_FILE:lsd-tests>=FaultSweepTest.*" --gtest
                   "$<TARGET_FILE:lsd-robustness-tests>=*RandomModelTest.*" --soak
                   $<TARGET_FILE:lsd-soak> "${CMAKE_CURRENT_SOURCE_DIR}")
  set_tests_properties(docs-figures-host PROPERTIES TIMEOUT 300)
endif()

# The console comparison's device-tree search, and its picture and table, over made-up input.
add_test(NAME console-compare-pieces
         COMMAND "${LSD_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/tests/scripts/console-compare-pieces"
                 "${CMAKE_CURRENT_SOURCE_DIR}/e2e/runners/console-compare"
                 "${CMAKE_CURRENT_SOURCE_DIR}/scripts/plot-console-paste")
set_tests_properties(console-compare-pieces PROPERTIES TIMEOUT 60)
# fw-patch adds files to a small firmware image of the layout it patches and refuses other layouts.
add_test(NAME fw-patch
         COMMAND "${LSD_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/tests/scripts/fw-patch-test"
                 "${CMAKE_CURRENT_SOURCE_DIR}/tools/fw-patch/fw-patch"
                 "${CMAKE_CURRENT_SOURCE_DIR}/tools/fv-pack/fv-pack")
set_tests_properties(fw-patch PROPERTIES TIMEOUT 120)
# The flash boot runner tells a hang of the driver from a stall of the firmware, and reruns a
# stall once.
add_test(NAME run-flash-verdicts
         COMMAND "${LSD_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/tests/scripts/run-flash-verdicts"
                 "${CMAKE_CURRENT_SOURCE_DIR}/e2e/runners/run-flash")
set_tests_properties(run-flash-verdicts PROPERTIES TIMEOUT 60)

# The driver sources stay clean under the checks chosen in .clang-tidy.
# It reads the build's compile commands, so it runs in a clang build only.
find_program(LSD_CLANG_TIDY NAMES clang-tidy-14 clang-tidy)
if(LSD_CLANG_TIDY AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_test(NAME clang-tidy COMMAND "${LSD_CLANG_TIDY}" -p "${CMAKE_BINARY_DIR}" --quiet
                                   ${LSD_DRIVER_SOURCES})
endif()
