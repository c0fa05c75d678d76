# The ARM UEFI image, fixed up and checked after linking by our PE tool, built for the host.
if(NOT LSD_IMAGE_BUILD)
  message(FATAL_ERROR "The image build needs the toolchain file cmake/arm-uefi.cmake")
endif()

find_program(LSD_HOST_CXX NAMES clang++-14 clang++ c++ g++ REQUIRED)
set(LSD_PE_CHECK "${CMAKE_BINARY_DIR}/tools/pe-check")
set(LSD_PE_CHECK_SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/tools/pe-check/PeCheck.cpp")
add_custom_command(
  OUTPUT "${LSD_PE_CHECK}"
  COMMAND "${LSD_HOST_CXX}" -std=c++20 -O2 -Wall -Wextra -Werror "${LSD_PE_CHECK_SOURCE}" -o
          "${LSD_PE_CHECK}"
  DEPENDS "${LSD_PE_CHECK_SOURCE}"
  COMMENT "Building the host tool pe-check")
add_custom_target(pe-check-tool DEPENDS "${LSD_PE_CHECK}")

set(LSD_IMAGE_LINK_FLAGS /nodefaultlib /machine:arm /debug:none /opt:ref /opt:icf)

# lsd_uefi_image(NAME SUBSYSTEM SUBSYSTEM_NUMBER SOURCES...): links a UEFI image, then sets its
# machine type and checks it; a failed check fails the build and leaves no image behind.
function(lsd_uefi_image name subsystem subsystem_number)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${LSD_INCLUDE_DIRS})
  target_compile_options(${name} PRIVATE ${LSD_WARNINGS})
  string(REPLACE ";" " " flags "${LSD_IMAGE_LINK_FLAGS}")
  set_target_properties(${name} PROPERTIES LINK_FLAGS
                                           "/subsystem:${subsystem} /entry:ModuleEntryPoint ${flags}")
  set_target_properties(${name} PROPERTIES SUFFIX .efi)
  add_dependencies(${name} pe-check-tool)
  add_custom_command(
    TARGET ${name}
    POST_BUILD
    COMMAND "${LSD_PE_CHECK}" --fix --subsystem ${subsystem_number} $<TARGET_FILE:${name}>
    VERBATIM)
endfunction()

lsd_uefi_image(LegacySerialDxe efi_boot_service_driver 11 ${LSD_DRIVER_SOURCES}
               "${CMAKE_CURRENT_SOURCE_DIR}/firmware/arm/CpuPort.cpp"
               "${CMAKE_CURRENT_SOURCE_DIR}/platform/arm/MemoryPort.cpp")

enable_testing()
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/e2e/CMakeLists.txt")
  add_subdirectory(e2e)
endif()
