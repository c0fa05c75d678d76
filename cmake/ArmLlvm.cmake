# SPDX-License-Identifier: BSD-2-Clause-Patent
# Finds the LLVM tools that build ARM UEFI images: clang++ and lld-link of LLVM 14 or newer, under
# versioned names (clang++-14, clang++-15, ..., lowest first) or plain ones, on PATH.

set(LSD_LLVM_MIN_VERSION 14)

# lsd_llvm_version(OUT EXE PATTERN): the major version that `EXE --version` prints where PATTERN
# (a regex whose group 1 is the major version) matches, or 0.
function(lsd_llvm_version out exe pattern)
  execute_process(COMMAND "${exe}" --version OUTPUT_VARIABLE text ERROR_QUIET RESULT_VARIABLE status)
  set(version 0)
  if(status EQUAL 0 AND text MATCHES "${pattern}")
    set(version ${CMAKE_MATCH_1})
  endif()
  set(${out} ${version} PARENT_SCOPE)
endfunction()

# lsd_find_llvm_tool(VAR NAME PATTERN): sets the cache entry VAR to the first NAME-<n> (n rising)
# or NAME on PATH whose version is at least LSD_LLVM_MIN_VERSION; a VAR given by the user, as a
# CMake variable or else in the environment, is only checked. Stops the configure step with one
# line when none is found.
function(lsd_find_llvm_tool var name pattern)
  if(NOT ${var} AND NOT "$ENV{${var}}" STREQUAL "")
    set(${var} "$ENV{${var}}" CACHE FILEPATH "${name} of LLVM ${LSD_LLVM_MIN_VERSION} or newer")
  endif()
  if(${var})
    # Declared as the option it is, also when given with -D.
    set(${var} "${${var}}" CACHE FILEPATH "${name} of LLVM ${LSD_LLVM_MIN_VERSION} or newer")
    if(NOT EXISTS "${${var}}" OR IS_DIRECTORY "${${var}}")
      message(FATAL_ERROR "${var}=${${var}}: no such file")
    endif()
    lsd_llvm_version(version "${${var}}" "${pattern}")
    if(version LESS LSD_LLVM_MIN_VERSION)
      message(FATAL_ERROR "${var}=${${var}} is not ${name} ${LSD_LLVM_MIN_VERSION} or newer")
    endif()
    return()
  endif()
  set(versioned)
  string(REPLACE ":" ";" path "$ENV{PATH}")
  # A glob takes "+" as a regex operator: spell it as a class.
  string(REPLACE "+" "[+]" glob "${name}")
  foreach(dir ${path})
    file(GLOB found LIST_DIRECTORIES false "${dir}/${glob}-[0-9]*")
    foreach(match ${found})
      get_filename_component(file "${match}" NAME)
      string(LENGTH "${name}" length)
      string(SUBSTRING "${file}" ${length} -1 suffix)
      if(suffix MATCHES "^-[0-9]+$")
        list(APPEND versioned "${file}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES versioned)
  list(SORT versioned COMPARE NATURAL)
  foreach(candidate ${versioned} ${name})
    unset(tool)
    find_program(tool NAMES ${candidate} NO_CACHE)
    if(tool)
      lsd_llvm_version(version "${tool}" "${pattern}")
      if(NOT version LESS LSD_LLVM_MIN_VERSION)
        set(${var} "${tool}" CACHE FILEPATH "${name} of LLVM ${LSD_LLVM_MIN_VERSION} or newer")
        return()
      endif()
    endif()
  endforeach()
  message(FATAL_ERROR "No ${name} of LLVM ${LSD_LLVM_MIN_VERSION} or newer on PATH (as ${name}-<version> or ${name}): install clang-${LSD_LLVM_MIN_VERSION} and lld-${LSD_LLVM_MIN_VERSION}, or set ${var}")
endfunction()

lsd_find_llvm_tool(LSD_ARM_CXX clang++ "clang version ([0-9]+)\\.")
lsd_find_llvm_tool(LSD_LLD_LINK lld-link "LLD ([0-9]+)\\.")
