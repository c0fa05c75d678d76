# SPDX-License-Identifier: BSD-2-Clause-Patent
# The configure step's settings checks, run alone (cmake -P) once per case in a scratch
# directory: each refusal names the option and its reason, and an accepted value reaches the
# generated headers (or, for the image budget, the build) as the number the check saw.
#   cmake -DSETTINGS=<cmake/Settings.cmake> -DWORK=<scratch dir> -P SettingsTest.cmake

# Refused: "option=value|what the message must say".
set(refused
    "LSD_SERIAL_PORT_INDEX=4|the platform has four UARTs"
    "LSD_SERIAL_PORT_INDEX=-1|not a whole number"
    "LSD_SERIAL_PORT_INDEX=1.5|not a whole number"
    "LSD_SERIAL_PORT_INDEX=0x|not a whole number"
    "LSD_SERIAL_PORT_INDEX=08x|not a whole number"
    "LSD_SERIAL_TX_WAIT_NOT_FULL=2|must be 0 or 1"
    "LSD_SERIAL_RX_END_OF_INTERRUPT=2|must be 0 or 1"
    "LSD_SERIAL_ACCEPT_LINE_SETTINGS=2|must be 0 or 1"
    "LSD_SERIAL_ACCEPT_LINE_SETTINGS=0x10|must be 0 or 1"
    "LSD_SERIAL_ACCEPT_LINE_SETTINGS=yes|must be 0 or 1"
    "LSD_SERIAL_RX_END_OF_INTERRUPT=-1|must be 0 or 1"
    "LSD_SERIAL_RX_END_OF_INTERRUPT=0x100000000|must be 0 or 1"
    "LSD_SERIAL_RX_BUFFER_ENTRIES=2|fewer than 3 entries"
    "LSD_SERIAL_RX_BUFFER_ENTRIES=4294967295|more than 0x100000 entries"
    "LSD_SERIAL_RX_BUFFER_ENTRIES=0x100001|more than 0x100000 entries"
    "LSD_SERIAL_RX_BUFFER_ENTRIES=4294967296|does not fit in 32 bits"
    "LSD_SERIAL_RX_BUFFER_ENTRIES=99999999999999999999|does not fit in 32 bits"
    "LSD_TRACE_WORD_BASE=0x100000000|does not fit in 32 bits"
    "LSD_TRACE_WORD_BASE=0xFFFFFFFFFFFFFFFFFF|does not fit in 32 bits"
    "LSD_TRACE_BUFFER_SIZE=0xFFFFFFF8|more than 0x1000000 bytes"
    "LSD_TRACE_BUFFER_SIZE=56|smaller than the 64-byte"
    "LSD_TRACE_BUFFER_SIZE=0x1004|not a multiple of the 8-byte"
    "LSD_IMAGE_BUDGET=0|not a positive number of bytes"
    "LSD_IMAGE_BUDGET=6k|not a whole number")

# Accepted: "option=value|generated header|the constant's definition it must hold", or for an option
# that reaches no header (the image budget) "option=value|value|the number the check made of it",
# or "option=value|short|the settings that the version section's string carries".
# Leading zeros are decimal (010 is ten, 0104 is 104 and 08 is eight), never C++ octal.
set(accepted
    "LSD_SERIAL_RX_BUFFER_ENTRIES=010|LegacySerialDxe|SerialRxBufferEntries = 10"
    "LSD_SERIAL_PORT_INDEX=03|platform|SerialPortIndex = 3"
    "LSD_TRACE_BUFFER_SIZE=0104|trace|TraceBufferSize = 104"
    "LSD_TRACE_WORD_BASE=08|trace|TraceWordBase = 8"
    "LSD_TRACE_WORD_BASE=0xFFFFFFFF|trace|TraceWordBase = 4294967295"
    "LSD_SERIAL_RX_BUFFER_ENTRIES=0x100000|LegacySerialDxe|SerialRxBufferEntries = 1048576"
    "LSD_TRACE_BUFFER_SIZE=0x1000000|trace|TraceBufferSize = 16777216"
    "LSD_SERIAL_TX_WAIT_NOT_FULL=1|platform|SerialTxWaitNotFull = 1"
    "LSD_SERIAL_TX_WAIT_NOT_FULL=0|platform|SerialTxWaitNotFull = 0"
    "LSD_SERIAL_RX_END_OF_INTERRUPT=1|LegacySerialDxe|SerialRxEndOfInterrupt = 1"
    "LSD_SERIAL_ACCEPT_LINE_SETTINGS=01|LegacySerialDxe|SerialAcceptLineSettings = 1"
    "LSD_SERIAL_ACCEPT_LINE_SETTINGS=0|LegacySerialDxe|SerialAcceptLineSettings = 0"
    "LSD_SERIAL_ACCEPT_LINE_SETTINGS=0x1|LegacySerialDxe|SerialAcceptLineSettings = 1"
    "LSD_IMAGE_BUDGET=0xA00|value|2560"
    "LSD_IMAGE_BUDGET=02560|value|2560")

# Every option of the settings table: CMake's ON and OFF, in any case, are 1 and 0 to the 0/1
# ones, and every other word is refused as not 0 or 1; each default passes its own checks.
get_filename_component(table_dir "${SETTINGS}" DIRECTORY)
include("${table_dir}/SettingsTable.cmake")
# The whole record and version string with one setting given, every other one at its default
# (in decimal), in the table's order: "record" or "short", the record name given and its value.
function(with_one_given out kind key value)
  set(text "")
  foreach(name IN LISTS LSD_OPTIONS)
    if(NOT ${name}_RECORD OR (kind STREQUAL "short" AND NOT ${name}_VERSION_STRING))
      continue()
    endif()
    math(EXPR number "${${name}_DEFAULT}")
    if(${name}_RECORD STREQUAL key)
      set(number ${value})
    endif()
    if(kind STREQUAL "short")
      string(APPEND text " ${${name}_RECORD}${number}")
    else()
      string(APPEND text "{\"${${name}_RECORD}\", ${number}}, ")
    endif()
  endforeach()
  string(STRIP "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
with_one_given(record record port 2)
list(APPEND accepted "LSD_SERIAL_PORT_INDEX=02|LegacySerialDxe|RecordedSettings[] = {${record} }")
with_one_given(record record wbase 16)
list(APPEND accepted "LSD_TRACE_WORD_BASE=0x10|LegacySerialDxe|RecordedSettings[] = {${record} }")
with_one_given(short short eoi 1)
list(APPEND accepted "LSD_SERIAL_RX_END_OF_INTERRUPT=1|short|${short}")
with_one_given(short short txfull 1)
list(APPEND accepted "LSD_SERIAL_TX_WAIT_NOT_FULL=1|short|${short}")
with_one_given(short short uefi 1)
list(APPEND accepted "LSD_SERIAL_UEFI_CONFORMANCE=1|short|${short}")
foreach(name IN LISTS LSD_OPTIONS)
  list(APPEND accepted "${name}=${${name}_DEFAULT}|default|")
  if(${name}_ZERO_OR_ONE)
    list(APPEND accepted "${name}=ON|value|1" "${name}=on|value|1" "${name}=Off|value|0")
    list(APPEND refused "${name}=2|must be 0 or 1" "${name}=true|must be 0 or 1")
  endif()
endforeach()

# Runs the checks and prints the number each option became, for the "value" cases.
set(probe "${WORK}-probe.cmake")
file(WRITE "${probe}" "include(\"${SETTINGS}\")
foreach(name IN LISTS LSD_OPTIONS)
  message(\"\${name}_VALUE=\${\${name}_VALUE}\")
endforeach()
message(\"LSD_SETTINGS_SHORT=\${LSD_SETTINGS_SHORT}\")
")

function(run_case setting out_result out_output)
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}")
  execute_process(COMMAND "${CMAKE_COMMAND}" "-D${setting}" -P "${probe}"
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  set(${out_result} "${result}" PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

foreach(case IN LISTS refused)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 setting)
  list(GET fields 1 reason)
  run_case("${setting}" result output)
  string(FIND "${output}" "${setting}: ${reason}" at)
  if(result EQUAL 0 OR at EQUAL -1)
    message(SEND_ERROR "${setting} should be refused with \"${reason}\"; got (${result}):\n${output}")
  endif()
  # The refusal ends with where the table declares the option.
  string(REGEX REPLACE "=.*" "" option "${setting}")
  if(NOT output MATCHES "\\(cmake/settings/table.cmake:([0-9]+)\\)\n")
    message(SEND_ERROR "${setting}: the refusal does not name the option's row:\n${output}")
    continue()
  endif()
  set(line ${CMAKE_MATCH_1})
  math(EXPR skip "${line} - 1")
  file(READ "${table_dir}/settings/table.cmake" table)
  string(REPLACE ";" "," table "${table}")
  string(REPLACE "\n" ";" table "${table}")
  list(GET table ${skip} row)
  if(NOT row MATCHES "^lsd_setting\\(${option} ")
    message(SEND_ERROR "${setting}: the refusal names line ${line} of the table, which is "
                       "\"${row}\"")
  endif()
endforeach()

foreach(case IN LISTS accepted)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 setting)
  list(GET fields 1 layer)
  list(GET fields 2 line)
  run_case("${setting}" result output)
  if(NOT result EQUAL 0)
    message(SEND_ERROR "${setting} should be accepted; got (${result}):\n${output}")
    continue()
  endif()
  if(layer STREQUAL "default")
    continue()
  endif()
  # What the probe printed: the number the check made of the option, or the short form.
  if(layer STREQUAL "value" OR layer STREQUAL "short")
    string(REGEX REPLACE "=.*" "_VALUE" key "${setting}")
    if(layer STREQUAL "short")
      set(key LSD_SETTINGS_SHORT)
    endif()
    string(FIND "${output}" "${key}=${line}\n" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${setting} should give ${key}=${line}; got:\n${output}")
    endif()
    continue()
  endif()
  file(READ "${WORK}/generated/${layer}/Settings.h" header)
  string(FIND "${header}" "${line};" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${setting}: ${layer}/Settings.h lacks \"${line};\":\n${header}")
  endif()
endforeach()
