# SPDX-License-Identifier: BSD-2-Clause-Patent
# Reads cmake/settings/table.cmake, the one table of the build-time settings, into variables of the
# includer's scope: LSD_OPTIONS, every option's name in the table's order, and for each option
# NAME the fields of its row as NAME_DEFAULT, NAME_ZERO_OR_ONE, NAME_MIN and NAME_MIN_WHY,
# NAME_MAX and NAME_MAX_WHY, NAME_MULTIPLE_OF and NAME_MULTIPLE_OF_WHY, NAME_RECORD,
# NAME_VERSION_STRING, NAME_HEADER, NAME_CONSTANT and NAME_DESCRIPTION.
#
# lsd_setting(NAME DEFAULT VALUE [ZERO_OR_ONE] [MIN N WHY] [MAX N WHY] [MULTIPLE_OF N WHY]
#             [RECORD KEY [VERSION_STRING]] [HEADER LAYER CONSTANT] DESCRIPTION TEXT)
#   NAME         the cache option, LSD_ and capitals
#   DEFAULT      its value when not given, as the README shows it (decimal or 0x hex)
#   ZERO_OR_ONE  only 0 or 1 (CMake's ON and OFF are taken as 1 and 0); else any whole number
#                of 32 bits, within MIN and MAX and a multiple of MULTIPLE_OF where given, each
#                refused with its WHY ("NAME=VALUE: WHY")
#   RECORD       its name (at most 7 characters) in the image's settings record and in pe-check's
#                report; VERSION_STRING: the firmware file's version string carries it too
#   HEADER       the constant CONSTANT of the generated settings header of LAYER (platform, trace
#                or LegacySerialDxe), UINT8 for ZERO_OR_ONE and UINT32 otherwise
#   DESCRIPTION  one line: the cache option's help, and the constant's comment

# The policies of this project, for `cmake -P` scripts that include this file too (an include has
# a policy scope of its own).
cmake_policy(VERSION 3.23)
set(LSD_SETTING_LAYERS platform trace LegacySerialDxe)

function(lsd_setting name)
  cmake_parse_arguments(PARSE_ARGV 1 row "ZERO_OR_ONE;VERSION_STRING" "DEFAULT;RECORD;DESCRIPTION"
                        "MIN;MAX;MULTIPLE_OF;HEADER")
  set(where "cmake/settings/table.cmake, ${name}")
  if(NOT name MATCHES "^LSD_[A-Z0-9_]+$" OR name IN_LIST LSD_OPTIONS)
    message(FATAL_ERROR "${where}: a new name, LSD_ and capitals")
  endif()
  if(row_UNPARSED_ARGUMENTS OR NOT DEFINED row_DEFAULT OR NOT row_DESCRIPTION)
    message(FATAL_ERROR "${where}: needs DEFAULT and DESCRIPTION, and takes only the fields "
                        "cmake/SettingsTable.cmake lists (left: ${row_UNPARSED_ARGUMENTS})")
  endif()
  foreach(bound MIN MAX MULTIPLE_OF)
    list(LENGTH row_${bound} count)
    if(count EQUAL 2)
      list(GET row_${bound} 0 ${name}_${bound})
      list(GET row_${bound} 1 ${name}_${bound}_WHY)
      set(${name}_${bound} "${${name}_${bound}}" PARENT_SCOPE)
      set(${name}_${bound}_WHY "${${name}_${bound}_WHY}" PARENT_SCOPE)
    elseif(NOT count EQUAL 0)
      message(FATAL_ERROR "${where}: ${bound} takes a number and the refusal's words")
    endif()
  endforeach()
  if(row_ZERO_OR_ONE AND (row_MIN OR row_MAX OR row_MULTIPLE_OF))
    message(FATAL_ERROR "${where}: ZERO_OR_ONE takes no MIN, MAX or MULTIPLE_OF")
  endif()
  string(LENGTH "${row_RECORD}" key_length)
  if(key_length GREATER 7 OR (row_VERSION_STRING AND NOT row_RECORD))
    message(FATAL_ERROR "${where}: RECORD needs a name of at most 7 characters, VERSION_STRING "
                        "a RECORD")
  endif()
  foreach(other IN LISTS LSD_OPTIONS)
    if(row_RECORD AND row_RECORD STREQUAL "${${other}_RECORD}")
      message(FATAL_ERROR "${where}: RECORD ${row_RECORD} is ${other}'s already")
    endif()
  endforeach()
  list(LENGTH row_HEADER count)
  if(count EQUAL 2)
    list(GET row_HEADER 0 layer)
    list(GET row_HEADER 1 constant)
  endif()
  if(NOT count EQUAL 0 AND (NOT count EQUAL 2 OR NOT layer IN_LIST LSD_SETTING_LAYERS))
    message(FATAL_ERROR "${where}: HEADER takes a layer (${LSD_SETTING_LAYERS}) and a constant")
  endif()
  set(${name}_DEFAULT "${row_DEFAULT}" PARENT_SCOPE)
  set(${name}_ZERO_OR_ONE ${row_ZERO_OR_ONE} PARENT_SCOPE)
  set(${name}_RECORD "${row_RECORD}" PARENT_SCOPE)
  set(${name}_VERSION_STRING ${row_VERSION_STRING} PARENT_SCOPE)
  set(${name}_HEADER "${layer}" PARENT_SCOPE)
  set(${name}_CONSTANT "${constant}" PARENT_SCOPE)
  set(${name}_DESCRIPTION "${row_DESCRIPTION}" PARENT_SCOPE)
  set(LSD_OPTIONS ${LSD_OPTIONS} ${name} PARENT_SCOPE)
endfunction()

set(LSD_OPTIONS "")
set(LSD_SETTINGS_TABLE "${CMAKE_CURRENT_LIST_DIR}/settings/table.cmake")
include("${LSD_SETTINGS_TABLE}")

# Run alone (`cmake -P cmake/SettingsTable.cmake`), it prints every option at its default as
# -DNAME=VALUE, one a line, for scripts that configure a tree.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(lines "")
  foreach(name IN LISTS LSD_OPTIONS)
    string(APPEND lines "-D${name}=${${name}_DEFAULT}\n")
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo_append "${lines}")
endif()
