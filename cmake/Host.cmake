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
