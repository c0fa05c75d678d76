# SPDX-License-Identifier: BSD-2-Clause-Patent
# The image's build-time settings, each declared once in cmake/settings/table.cmake: cache options
# turned into compile-time constants, each in the generated settings header of the layer that
# uses it. Values that cannot work are refused here, one clear line each naming the option and
# the reason.
include("${CMAKE_CURRENT_LIST_DIR}/SettingsTable.cmake")
foreach(name IN LISTS LSD_OPTIONS)
  set(${name} "${${name}_DEFAULT}" CACHE STRING "${${name}_DESCRIPTION}")
endforeach()

# The first refusal is kept (global property LSD_REFUSED) while the checks go on, with the value
# taken as 0; the includer stops the configure step with it, from its own top level, so that
# CMake prints the one line without a call stack of these checks. Run as a script, this file stops
# at its end.
function(lsd_refuse name why)
  get_property(refused GLOBAL PROPERTY LSD_REFUSED)
  if(NOT refused)
    lsd_option_row(row ${name})
    set_property(GLOBAL PROPERTY LSD_REFUSED "${name}=${${name}}: ${why}${row}")
  endif()
endfunction()

# lsd_option_row(OUT NAME): " (cmake/settings/table.cmake:LINE)", where the settings table
# declares the option NAME, or nothing for another option. A refusal points there rather than at
# the line of the build that stops the configure step.
function(lsd_option_row out name)
  set(${out} "" PARENT_SCOPE)
  file(READ "${LSD_SETTINGS_TABLE}" table)
  string(FIND "${table}" "\nlsd_setting(${name} " at)
  if(at EQUAL -1)
    return()
  endif()
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${table}" 0 ${at} before)
  string(REGEX MATCHALL "\n" lines "${before}")
  list(LENGTH lines line)
  math(EXPR line "${line} + 1")
  set(${out} " (cmake/settings/table.cmake:${line})" PARENT_SCOPE)
endfunction()

# lsd_whole_number(NAME): sets NAME_VALUE to the decimal value of the option NAME, written in
# decimal or 0x hex, or refuses it. A leading zero is decimal, as the check reads it; the
# generated constants are written from NAME_VALUE, so C++ never sees the text as octal. The
# digits are counted before CMake's math() sees them, so no value reaches its own error messages.
function(lsd_whole_number name)
  set(text "${${name}}")
  if(text MATCHES "^0[xX]0*([0-9A-Fa-f]+)$")
    string(LENGTH "${CMAKE_MATCH_1}" digits)
    set(limit 8)
  elseif(text MATCHES "^0*([0-9]+)$")
    string(LENGTH "${CMAKE_MATCH_1}" digits)
    set(limit 10)
  else()
    lsd_refuse(${name} "not a whole number (decimal or 0x hex)")
    set(${name}_VALUE 0 PARENT_SCOPE)
    return()
  endif()
  if(digits GREATER limit)
    lsd_refuse(${name} "does not fit in 32 bits")
    set(${name}_VALUE 0 PARENT_SCOPE)
    return()
  endif()
  math(EXPR value "${text}" OUTPUT_FORMAT DECIMAL)
  if(value GREATER 4294967295)
    lsd_refuse(${name} "does not fit in 32 bits")
    set(value 0)
  endif()
  set(${name}_VALUE ${value} PARENT_SCOPE)
endfunction()

# lsd_zero_or_one(NAME): sets NAME_VALUE to 0 or 1 from the option NAME, written as a number
# (leading zeros and 0x allowed) or as CMake's ON or OFF in any case, or refuses it.
function(lsd_zero_or_one name)
  string(TOUPPER "${${name}}" text)
  if(text STREQUAL "ON")
    set(value 1)
  elseif(text STREQUAL "OFF")
    set(value 0)
  elseif(text MATCHES "^(0X)?0*([01])$")
    set(value ${CMAKE_MATCH_2})
  else()
    lsd_refuse(${name} "must be 0 or 1 (or ON/OFF)")
    set(value 0)
  endif()
  set(${name}_VALUE ${value} PARENT_SCOPE)
endfunction()

# lsd_check_setting(NAME): sets NAME_VALUE to the decimal value of the option NAME, or refuses it
# with the first of its row's bounds that it misses.
function(lsd_check_setting name)
  if(${name}_ZERO_OR_ONE)
    lsd_zero_or_one(${name})
    set(${name}_VALUE ${${name}_VALUE} PARENT_SCOPE)
    return()
  endif()
  lsd_whole_number(${name})
  set(value ${${name}_VALUE})
  foreach(bound MIN MAX MULTIPLE_OF)
    if(NOT DEFINED ${name}_${bound})
      continue()
    endif()
    math(EXPR limit "${${name}_${bound}}")
    set(rest 0)
    if(bound STREQUAL "MULTIPLE_OF")
      math(EXPR rest "${value} % ${limit}")
    endif()
    if((bound STREQUAL "MIN" AND value LESS limit) OR (bound STREQUAL "MAX" AND value GREATER limit)
       OR NOT rest EQUAL 0)
      lsd_refuse(${name} "${${name}_${bound}_WHY}")
    endif()
  endforeach()
  set(${name}_VALUE ${value} PARENT_SCOPE)
endfunction()

foreach(name IN LISTS LSD_OPTIONS)
  lsd_check_setting(${name})
endforeach()

# From the table's RECORD fields, in its order: LSD_SETTINGS_RECORD_ENTRIES, the initializer of
# the image's settings record (LegacySerialDxe/SettingsRecord.h); LSD_SETTINGS_SHORT, the version
# string's settings ("port1 eoi0 txfull0 lineset0"); LSD_SETTINGS_TEXT, all of them as
# "port=1 eoi=0 ...", as pe-check prints them. From its HEADER fields: LSD_SETTINGS_CONSTANTS_<layer>,
# the constants of each layer's generated header.
set(LSD_SETTINGS_RECORD_ENTRIES "")
set(LSD_SETTINGS_SHORT "")
set(LSD_SETTINGS_TEXT "")
foreach(layer IN LISTS LSD_SETTING_LAYERS)
  set(LSD_SETTINGS_CONSTANTS_${layer} "")
endforeach()
foreach(name IN LISTS LSD_OPTIONS)
  set(key "${${name}_RECORD}")
  set(value "${${name}_VALUE}")
  if(key)
    string(APPEND LSD_SETTINGS_RECORD_ENTRIES "{\"${key}\", ${value}}, ")
    string(APPEND LSD_SETTINGS_TEXT " ${key}=${value}")
  endif()
  if(${name}_VERSION_STRING)
    string(APPEND LSD_SETTINGS_SHORT " ${key}${value}")
  endif()
  if(${name}_HEADER)
    set(type UINT32)
    if(${name}_ZERO_OR_ONE)
      set(type UINT8)
    endif()
    string(APPEND LSD_SETTINGS_CONSTANTS_${${name}_HEADER}
           "// ${${name}_DESCRIPTION} (${name}).\n"
           "inline constexpr ${type} ${${name}_CONSTANT} = ${value};\n")
  endif()
endforeach()
string(STRIP "${LSD_SETTINGS_SHORT}" LSD_SETTINGS_SHORT)
string(STRIP "${LSD_SETTINGS_TEXT}" LSD_SETTINGS_TEXT)

# One generated header per layer: platform/Settings.h, trace/Settings.h, LegacySerialDxe/Settings.h.
# The checks and the headers also run alone, as `cmake -DNAME=VALUE -P cmake/Settings.cmake` in an
# empty directory, which is how the settings test drives them.
# A settings variant (lsd_settings_variant in the host build) sets LSD_GENERATED_DIR before it
# includes this file, to get its own headers.
if(NOT DEFINED LSD_GENERATED_DIR)
  set(LSD_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
endif()
foreach(layer IN LISTS LSD_SETTING_LAYERS)
  set(LSD_SETTINGS_CONSTANTS "${LSD_SETTINGS_CONSTANTS_${layer}}")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/settings/${layer}.h.in"
                 "${LSD_GENERATED_DIR}/${layer}/Settings.h" @ONLY)
endforeach()
if(CMAKE_SCRIPT_MODE_FILE)
  get_property(refused GLOBAL PROPERTY LSD_REFUSED)
  if(refused)
    message(FATAL_ERROR " ${refused}")
  endif()
endif()

# lsd_edit_distance(OUT A B): the number of characters to insert, delete or change to make A of B.
function(lsd_edit_distance out a b)
  string(LENGTH "${a}" a_length)
  string(LENGTH "${b}" b_length)
  set(row "")
  foreach(j RANGE 0 ${b_length})
    list(APPEND row ${j})
  endforeach()
  foreach(i RANGE 1 ${a_length})
    math(EXPR at "${i} - 1")
    string(SUBSTRING "${a}" ${at} 1 a_char)
    set(next ${i})
    set(left ${i})
    foreach(j RANGE 1 ${b_length})
      math(EXPR before "${j} - 1")
      string(SUBSTRING "${b}" ${before} 1 b_char)
      list(GET row ${before} diagonal)
      list(GET row ${j} up)
      if(a_char STREQUAL b_char)
        set(best ${diagonal})
      else()
        math(EXPR best "${diagonal} + 1")
      endif()
      foreach(neighbour ${up} ${left})
        math(EXPR through "${neighbour} + 1")
        if(through LESS best)
          set(best ${through})
        endif()
      endforeach()
      list(APPEND next ${best})
      set(left ${best})
    endforeach()
    set(row ${next})
  endforeach()
  list(GET row ${b_length} distance)
  set(${out} ${distance} PARENT_SCOPE)
endfunction()

# lsd_refuse_unknown_options(): run at the end of the configure step, when every option of the
# build is declared. An LSD_ cache entry that nothing declared is a name given with -D (without a
# type) that no part of the build reads, most likely misspelt: refused in one line naming the
# closest option. (One given with a type, -DNAME:STRING=..., cannot be told from a declared one.)
function(lsd_refuse_unknown_options)
  get_cmake_property(entries CACHE_VARIABLES)
  set(unknown "")
  set(known ${LSD_OPTIONS})
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^LSD_")
      continue()
    endif()
    get_property(type CACHE ${entry} PROPERTY TYPE)
    if(type STREQUAL "UNINITIALIZED")
      list(APPEND unknown ${entry})
    elseif(NOT type MATCHES "^(INTERNAL|STATIC)$")
      list(APPEND known ${entry})
    endif()
  endforeach()
  if(NOT unknown)
    return()
  endif()
  list(GET unknown 0 name)
  list(REMOVE_DUPLICATES known)
  set(closest "")
  set(closest_distance 1000)
  foreach(option IN LISTS known)
    lsd_edit_distance(distance "${name}" "${option}")
    if(distance LESS closest_distance)
      set(closest ${option})
      set(closest_distance ${distance})
    endif()
  endforeach()
  lsd_option_row(row ${closest})
  # A leading space keeps CMake from wrapping the line.
  message(FATAL_ERROR
          " ${name}=${${name}}: no build option of that name; the closest is ${closest}${row}")
endfunction()
