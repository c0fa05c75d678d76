# SPDX-License-Identifier: BSD-2-Clause-Patent
# The ARM UEFI image, fixed up and checked after linking by our PE tool, built for the host.
if(NOT LSD_IMAGE_BUILD)
  message(FATAL_ERROR "The image build needs the toolchain file cmake/arm-uefi.cmake")
endif()

find_program(LSD_HOST_CXX NAMES clang++-14 clang++ c++ g++ REQUIRED)
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(LSD_PE_CHECK "${CMAKE_BINARY_DIR}/tools/pe-check")
set(LSD_PE_CHECK_SOURCES Checks.cpp Cli.cpp FileIo.cpp FvChecks.cpp FvFile.cpp FvSections.cpp
    ImageHeaders.cpp ImageRelocations.cpp ImageReport.cpp ImageSections.cpp Main.cpp SettingsRecord.cpp)
list(TRANSFORM LSD_PE_CHECK_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/tools/pe-check/")
file(GLOB LSD_PE_CHECK_HEADERS "${CMAKE_CURRENT_SOURCE_DIR}/tools/pe-check/*.h")
# The layouts pe-check shares with the driver: its GUIDs and its settings record.
list(APPEND LSD_PE_CHECK_HEADERS "${CMAKE_CURRENT_SOURCE_DIR}/firmware/Guids.h"
     "${CMAKE_CURRENT_SOURCE_DIR}/firmware/Uefi.h"
     "${CMAKE_CURRENT_SOURCE_DIR}/LegacySerialDxe/SettingsRecord.h")
add_custom_command(
  OUTPUT "${LSD_PE_CHECK}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/tools"
  COMMAND "${LSD_HOST_CXX}" -std=c++20 -O2 -Wall -Wextra -Werror -I "${CMAKE_CURRENT_SOURCE_DIR}"
          ${LSD_PE_CHECK_SOURCES} -o
          "${LSD_PE_CHECK}"
  DEPENDS ${LSD_PE_CHECK_SOURCES} ${LSD_PE_CHECK_HEADERS}
  COMMENT "Building the host tool pe-check")
add_custom_target(pe-check-tool DEPENDS "${LSD_PE_CHECK}")

# The header's time stamp is fixed instead of the time of the link, so that one tree gives the
# same bytes from every build: SOURCE_DATE_EPOCH when the environment sets it at configure time,
# else 0. (/Brepro would add a 28-byte debug directory to say so.)
if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(LSD_IMAGE_TIMESTAMP "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(LSD_IMAGE_TIMESTAMP 0)
endif()
set(LSD_IMAGE_LINK_FLAGS /nodefaultlib /machine:arm /debug:none /opt:ref /opt:icf
                         /timestamp:${LSD_IMAGE_TIMESTAMP}
                         /version:${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})

# For a SMALL image: whole-program optimisation for size, addresses loaded from literal pools
# (4 bytes and one 2-byte relocation each) instead of MOVW/MOVT pairs (8 bytes and one
# relocation), and no frame pointer.
set(LSD_IMAGE_SIZE_FLAGS "-Oz;-flto;-mno-movt;-fomit-frame-pointer" CACHE STRING
    "Compile options of the driver image, chosen for size")
# Section data packed at 4-byte file offsets instead of 512: the loader copies each section to
# its 4 KiB-aligned place in memory, so file padding only costs bytes. 4 keeps the headers and
# relocation blocks word-aligned in the file.
set(LSD_IMAGE_SIZE_LINK_FLAGS "/filealign:4" CACHE STRING
    "Link options of the driver image, chosen for size")

# lsd_uefi_image(NAME SUBSYSTEM SUBSYSTEM_NUMBER [SMALL] [MAX_FILE_SIZE BYTES] SOURCES...): links a
# UEFI image and its map file NAME.map, then sets its machine type and checks it, and with
# MAX_FILE_SIZE its file size; a failed check fails the build and leaves no image behind. SMALL
# builds it for size.
function(lsd_uefi_image name subsystem subsystem_number)
  cmake_parse_arguments(PARSE_ARGV 3 image "SMALL" "MAX_FILE_SIZE" "")
  add_executable(${name} ${image_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${LSD_INCLUDE_DIRS})
  target_compile_options(${name} PRIVATE ${LSD_DRIVER_WARNINGS})
  set(link_flags ${LSD_IMAGE_LINK_FLAGS})
  if(image_SMALL)
    target_compile_options(${name} PRIVATE ${LSD_IMAGE_SIZE_FLAGS})
    list(APPEND link_flags ${LSD_IMAGE_SIZE_LINK_FLAGS})
  else()
    # The larger images (test applications and drivers) link at 0x10000000: no aligned word of
    # text then reads as an address inside the image (its top byte would be 0x10, which is neither
    # a printable character nor NUL), so pe-check's search for pointers that no relocation covers
    # cannot take a string for one. At the default base 0x400000 a string ending in "ATA" did.
    list(APPEND link_flags "/base:0x10000000")
  endif()
  # The map names the function at each address, for the firmware boot's crash reports.
  list(APPEND link_flags "/map:${CMAKE_CURRENT_BINARY_DIR}/${name}.map")
  string(REPLACE ";" " " flags "${link_flags}")
  set_target_properties(${name} PROPERTIES LINK_FLAGS
                                           "/subsystem:${subsystem} /entry:ModuleEntryPoint ${flags}")
  set_target_properties(${name} PROPERTIES SUFFIX .efi)
  add_dependencies(${name} pe-check-tool)
  set(check --fix --subsystem ${subsystem_number})
  if(image_MAX_FILE_SIZE)
    list(APPEND check --max-file-size ${image_MAX_FILE_SIZE})
  endif()
  add_custom_command(
    TARGET ${name}
    POST_BUILD
    COMMAND "${LSD_PE_CHECK}" ${check} $<TARGET_FILE:${name}>
    VERBATIM)
endfunction()

# The image runs on the processor itself: only the ARM backend of the ports links into it.
include(ports/Ports.cmake)
lsd_select_ports(arm arm)

lsd_uefi_image(LegacySerialDxe efi_boot_service_driver 11 SMALL MAX_FILE_SIZE ${LSD_IMAGE_BUDGET_VALUE}
               ${LSD_DRIVER_SOURCES} ${LSD_PORT_SOURCES})

# The same image unstripped, for a debugger: the same sources and options with DWARF added (which
# changes no code: the shipped link drops it, and the two images' sections match byte for byte,
# as a test checks), linked with the debug sections kept. Only the machine type is set: its
# debug data holds absolute addresses that no relocation covers, which is right for it.
set(LSD_DWARF_COPY "${CMAKE_BINARY_DIR}/LegacySerialDxe.debug.efi")
add_executable(LegacySerialDxe-dwarf ${LSD_DRIVER_SOURCES} ${LSD_PORT_SOURCES})
target_include_directories(LegacySerialDxe-dwarf PRIVATE ${LSD_INCLUDE_DIRS})
target_compile_options(LegacySerialDxe-dwarf PRIVATE ${LSD_DRIVER_WARNINGS} ${LSD_IMAGE_SIZE_FLAGS}
                                                     -gdwarf)
set(dwarf_link_flags ${LSD_IMAGE_LINK_FLAGS} ${LSD_IMAGE_SIZE_LINK_FLAGS})
list(TRANSFORM dwarf_link_flags REPLACE "^/debug:none$" "/debug:dwarf")
list(APPEND dwarf_link_flags /mllvm:-dwarf-linkage-names=Abstract)
string(REPLACE ";" " " dwarf_link_flags "${dwarf_link_flags}")
set_target_properties(
  LegacySerialDxe-dwarf
  PROPERTIES OUTPUT_NAME LegacySerialDxe.debug SUFFIX .efi
             LINK_FLAGS "/subsystem:efi_boot_service_driver /entry:ModuleEntryPoint ${dwarf_link_flags}")
# Built after the shipped image has passed its checks, whose link removes it first.
add_dependencies(LegacySerialDxe-dwarf LegacySerialDxe)
# gdb reads no ARM PE file: beside the copy, its sections and DWARF as an ELF file
# (LegacySerialDxe.debug.elf), which `e2e/runners/run-qemu --gdb` tells gdb where to load.
set(LSD_DWARF_ELF "${CMAKE_BINARY_DIR}/LegacySerialDxe.debug.elf")
add_custom_command(
  TARGET LegacySerialDxe-dwarf
  POST_BUILD
  COMMAND "${LSD_PE_CHECK}" --fix --headers-only $<TARGET_FILE:LegacySerialDxe-dwarf>
  VERBATIM)
set(LSD_PE_ELF "${CMAKE_CURRENT_SOURCE_DIR}/tools/pe-elf/pe-elf")
add_custom_command(
  OUTPUT "${LSD_DWARF_ELF}"
  COMMAND "${Python3_EXECUTABLE}" "${LSD_PE_ELF}" $<TARGET_FILE:LegacySerialDxe-dwarf>
          "${LSD_DWARF_ELF}"
  DEPENDS LegacySerialDxe-dwarf "${LSD_PE_ELF}"
  COMMENT "Writing the ELF view of the unstripped image for gdb"
  VERBATIM)
add_custom_target(LegacySerialDxe-gdb-symbols ALL DEPENDS "${LSD_DWARF_ELF}")

# The driver as the firmware's dispatcher takes it: a DXE driver file under a fixed file GUID,
# started once either interrupt interface is installed, a one-file volume of it, and the
# dependency expression alone for a platform that packs the image itself; the file and the volume
# are checked, the PE32 section against the image just built, the version section against the
# image's settings record. A failed step removes the image and all of these.
set(LSD_FFS "${CMAKE_BINARY_DIR}/LegacySerialDxe.ffs")
set(LSD_FV "${CMAKE_BINARY_DIR}/LegacySerialDxe.fv")
set(LSD_DEPEX "${CMAKE_BINARY_DIR}/LegacySerialDxe.depex")
set(LSD_FV_PACK "${CMAKE_CURRENT_SOURCE_DIR}/tools/fv-pack/fv-pack")
# The version section's string: the version and the settings that decide whether the driver
# works on a platform, so that any tool listing file versions shows them.
set(LSD_VERSION_STRING "${PROJECT_VERSION} ${LSD_SETTINGS_SHORT}")
add_custom_command(
  TARGET LegacySerialDxe
  POST_BUILD
  COMMAND
    "${CMAKE_COMMAND}" "-DPYTHON=${Python3_EXECUTABLE}" "-DFV_PACK=${LSD_FV_PACK}"
    "-DPE_CHECK=${LSD_PE_CHECK}" "-DIMAGE=$<TARGET_FILE:LegacySerialDxe>"
    "-DFILE_GUID=${LSD_FILE_GUID}" -DNAME=LegacySerialDxe "-DVERSION=${LSD_VERSION_STRING}"
    "-DGUIDS_HEADER=${CMAKE_CURRENT_SOURCE_DIR}/firmware/Guids.h"
    -DDEPEX_ANY_OF=EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID,PLATFORM_INTERRUPT_PROTOCOL_GUID
    "-DFFS=${LSD_FFS}" "-DFV=${LSD_FV}" "-DDEPEX=${LSD_DEPEX}"
    -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/PackDriver.cmake"
  BYPRODUCTS "${LSD_FFS}" "${LSD_FV}" "${LSD_DEPEX}"
  VERBATIM)
# A link that fails its checks leaves none of the files made from an earlier image.
add_custom_command(
  TARGET LegacySerialDxe
  PRE_LINK
  COMMAND "${CMAKE_COMMAND}" -E rm -f "${LSD_FFS}" "${LSD_FV}" "${LSD_DEPEX}" "${LSD_DWARF_COPY}"
          "${LSD_DWARF_ELF}"
  VERBATIM)

# What a platform takes: `cmake --install build/arm --prefix DIR` puts the image, its firmware
# file, its volume, its map, its dependency expression and a binary-module description in DIR.
set(LSD_INF "${CMAKE_BINARY_DIR}/LegacySerialDxe.inf")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/cmake/LegacySerialDxe.inf.in" "${LSD_INF}" @ONLY)
install(FILES $<TARGET_FILE:LegacySerialDxe> "${LSD_FFS}" "${LSD_FV}" "${LSD_DEPEX}"
              "${CMAKE_BINARY_DIR}/LegacySerialDxe.map" "${LSD_INF}"
        DESTINATION .)
# And on request (`--component pe-check`), the checker for this host as DIR/tools/pe-check, to
# check an installed binary with; never into a platform's tree by default.
install(PROGRAMS "${LSD_PE_CHECK}" DESTINATION tools COMPONENT pe-check EXCLUDE_FROM_ALL)

# The docs' figures and the integration guide's commands are those of the default build.
# LSD_SETTINGS_AWAY names this tree's recorded settings that are away from their defaults (the
# image budget changes no byte of the image); a test of those figures is added with
# lsd_default_build_test, which in a tree with other settings says so instead and is skipped.
set(LSD_SETTINGS_AWAY "")
foreach(name IN LISTS LSD_OPTIONS)
  if(${name}_RECORD)
    math(EXPR default "${${name}_DEFAULT}")
    if(NOT ${name}_VALUE EQUAL default)
      string(APPEND LSD_SETTINGS_AWAY " ${${name}_RECORD}=${${name}_VALUE}")
    endif()
  endif()
endforeach()
string(STRIP "${LSD_SETTINGS_AWAY}" LSD_SETTINGS_AWAY)

# lsd_skipped_test(NAME WHY...): a test NAME that prints one line "NAME: skipped: WHY", which
# CTest counts as skipped, not passed: for a test that does not apply to this tree's settings.
function(lsd_skipped_test name)
  add_test(NAME ${name} COMMAND "${CMAKE_COMMAND}" -E echo "${name}: skipped:" ${ARGN})
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "${name}: skipped: ")
endfunction()

# lsd_default_build_test(NAME COMMAND...): add_test(NAME NAME COMMAND...) in the default build; in
# a tree with other settings, skipped with lsd_skipped_test.
function(lsd_default_build_test name)
  if(LSD_SETTINGS_AWAY STREQUAL "")
    add_test(NAME ${name} ${ARGN})
    return()
  endif()
  lsd_skipped_test(${name} "it holds the docs to the default build, and this tree has"
                   "${LSD_SETTINGS_AWAY}")
endfunction()

enable_testing()
add_subdirectory(tests/image)
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/e2e/CMakeLists.txt")
  add_subdirectory(e2e)
endif()
