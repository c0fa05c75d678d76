# SPDX-License-Identifier: BSD-2-Clause-Patent
# The image's build-time settings: cache options turned into compile-time constants, each in the
# generated settings header of the layer that uses it. Values that cannot work are refused here,
# one clear line each naming the option and the reason.
set(LSD_SERIAL_PORT_INDEX 1 CACHE STRING "Which of the four UARTs (0-3) is the serial port")
set(LSD_SERIAL_TX_WAIT_NOT_FULL 0 CACHE STRING
    "1: transmit waits for TX_FULL to clear; 0: for TX_READY to be set")
set(LSD_SERIAL_RX_END_OF_INTERRUPT 0 CACHE STRING
    "1: the receive handler ends its interrupt on the hardware interrupt interface; 0: it leaves that to the dispatcher")
set(LSD_SERIAL_ACCEPT_LINE_SETTINGS 0 CACHE STRING
    "1: SetAttributes succeeds, changing nothing, when asked for the line as it is or its defaults; 0: it always refuses")
set(LSD_SERIAL_UEFI_CONFORMANCE 0 CACHE STRING
    "1: the Serial I/O services follow the UEFI specification (timeouts, loopback, default attributes); 0: the driver's own contract")
set(LSD_SERIAL_RX_BUFFER_ENTRIES 2048 CACHE STRING
    "Receive ring entries; the ring holds two fewer bytes")
set(LSD_TRACE_BUFFER_SIZE 0x8000 CACHE STRING "Bytes of a new trace buffer, header included")
set(LSD_TRACE_WORD_BASE 0 CACHE STRING "Base address that the trace WriteWord adds its offset to")
set(LSD_IMAGE_BUDGET 2816 CACHE STRING "Largest LegacySerialDxe.efi the build accepts, in bytes")

# Largest ring and trace buffer accepted: each is one pool allocation at start-up, and beyond
# these a platform's boot-services pool is unlikely to have the block, so the driver would build
# and then fail at boot (the ring) or never publish (the trace buffer).
set(LSD_RX_BUFFER_ENTRIES_LIMIT 0x100000)
set(LSD_TRACE_BUFFER_SIZE_LIMIT 0x1000000)

# The first refusal is kept (global property LSD_REFUSED) while the checks go on, with the value
# taken as 0; the includer stops the configure step with it, from its own top level, so that
# CMake prints the one line without a call stack of these checks. Run as a script, this file stops
# at its end.
function(lsd_refuse name why)
  get_property(refused GLOBAL PROPERTY LSD_REFUSED)
  if(NOT refused)
    set_property(GLOBAL PROPERTY LSD_REFUSED "${name}=${${name}}: ${why}")
  endif()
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

# Every option above, for the checks below and for builds that repeat this one's settings.
set(LSD_OPTIONS LSD_SERIAL_PORT_INDEX LSD_SERIAL_TX_WAIT_NOT_FULL LSD_SERIAL_RX_END_OF_INTERRUPT
                LSD_SERIAL_ACCEPT_LINE_SETTINGS LSD_SERIAL_UEFI_CONFORMANCE
                LSD_SERIAL_RX_BUFFER_ENTRIES LSD_TRACE_BUFFER_SIZE LSD_TRACE_WORD_BASE
                LSD_IMAGE_BUDGET)
foreach(name IN LISTS LSD_OPTIONS)
  lsd_whole_number(${name})
endforeach()

if(LSD_SERIAL_PORT_INDEX_VALUE GREATER 3)
  lsd_refuse(LSD_SERIAL_PORT_INDEX "the platform has four UARTs, index 0 to 3")
endif()
if(LSD_SERIAL_TX_WAIT_NOT_FULL_VALUE EQUAL 0)
  set(LSD_SERIAL_TX_WAIT_MODE Ready)
elseif(LSD_SERIAL_TX_WAIT_NOT_FULL_VALUE EQUAL 1)
  set(LSD_SERIAL_TX_WAIT_MODE NotFull)
else()
  lsd_refuse(LSD_SERIAL_TX_WAIT_NOT_FULL "must be 0 or 1")
endif()
if(LSD_SERIAL_RX_END_OF_INTERRUPT_VALUE GREATER 1)
  lsd_refuse(LSD_SERIAL_RX_END_OF_INTERRUPT "must be 0 or 1")
endif()
if(LSD_SERIAL_ACCEPT_LINE_SETTINGS_VALUE GREATER 1)
  lsd_refuse(LSD_SERIAL_ACCEPT_LINE_SETTINGS "must be 0 or 1")
endif()
if(LSD_SERIAL_UEFI_CONFORMANCE_VALUE GREATER 1)
  lsd_refuse(LSD_SERIAL_UEFI_CONFORMANCE "must be 0 or 1")
endif()
if(LSD_SERIAL_RX_BUFFER_ENTRIES_VALUE LESS 3)
  lsd_refuse(LSD_SERIAL_RX_BUFFER_ENTRIES "fewer than 3 entries hold no byte")
endif()
math(EXPR limit "${LSD_RX_BUFFER_ENTRIES_LIMIT}")
if(LSD_SERIAL_RX_BUFFER_ENTRIES_VALUE GREATER limit)
  lsd_refuse(LSD_SERIAL_RX_BUFFER_ENTRIES
             "more than ${LSD_RX_BUFFER_ENTRIES_LIMIT} entries, the largest ring this driver allocates")
endif()
if(LSD_TRACE_BUFFER_SIZE_VALUE LESS 64)
  lsd_refuse(LSD_TRACE_BUFFER_SIZE "smaller than the 64-byte trace buffer header")
endif()
math(EXPR limit "${LSD_TRACE_BUFFER_SIZE_LIMIT}")
if(LSD_TRACE_BUFFER_SIZE_VALUE GREATER limit)
  lsd_refuse(LSD_TRACE_BUFFER_SIZE
             "more than ${LSD_TRACE_BUFFER_SIZE_LIMIT} bytes, the largest trace buffer this driver allocates")
endif()
math(EXPR trace_rest "${LSD_TRACE_BUFFER_SIZE_VALUE} % 8")
if(NOT trace_rest EQUAL 0)
  lsd_refuse(LSD_TRACE_BUFFER_SIZE "not a multiple of the 8-byte trace entry")
endif()

if(LSD_IMAGE_BUDGET_VALUE EQUAL 0)
  lsd_refuse(LSD_IMAGE_BUDGET "not a positive number of bytes")
endif()

# The image's settings record (LegacySerialDxe/SettingsRecord.h) holds every setting, each under
# a name of at most 7 characters: NAME:OPTION, or NAME:OPTION:short for the ones that the version
# section's string also carries ("1.0.0 port1 eoi0 txfull0 lineset0 uefi0"). A new setting is one more line here.
set(LSD_RECORDED_SETTINGS
    port:LSD_SERIAL_PORT_INDEX:short
    eoi:LSD_SERIAL_RX_END_OF_INTERRUPT:short
    txfull:LSD_SERIAL_TX_WAIT_NOT_FULL:short
    lineset:LSD_SERIAL_ACCEPT_LINE_SETTINGS:short
    uefi:LSD_SERIAL_UEFI_CONFORMANCE:short
    rxring:LSD_SERIAL_RX_BUFFER_ENTRIES
    trace:LSD_TRACE_BUFFER_SIZE
    wbase:LSD_TRACE_WORD_BASE)
# From the list: LSD_SETTINGS_RECORD_ENTRIES, the record's C++ initializer; LSD_SETTINGS_SHORT, the
# version string's settings ("port1 eoi0 txfull0 lineset0 uefi0"); LSD_SETTINGS_TEXT, all of them as
# "port=1 eoi=0 ...", as pe-check prints them.
set(LSD_SETTINGS_RECORD_ENTRIES "")
set(LSD_SETTINGS_SHORT "")
set(LSD_SETTINGS_TEXT "")
foreach(entry IN LISTS LSD_RECORDED_SETTINGS)
  string(REPLACE ":" ";" fields "${entry}")
  list(GET fields 0 key)
  list(GET fields 1 option)
  string(LENGTH "${key}" key_length)
  if(key_length GREATER 7 OR NOT DEFINED ${option}_VALUE)
    message(FATAL_ERROR "LSD_RECORDED_SETTINGS: ${entry} needs a name of at most 7 characters "
                        "and a checked option")
  endif()
  string(APPEND LSD_SETTINGS_RECORD_ENTRIES "{\"${key}\", ${${option}_VALUE}}, ")
  string(APPEND LSD_SETTINGS_TEXT " ${key}=${${option}_VALUE}")
  if(entry MATCHES ":short$")
    string(APPEND LSD_SETTINGS_SHORT " ${key}${${option}_VALUE}")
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
foreach(layer platform trace LegacySerialDxe)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/settings/${layer}.h.in"
                 "${LSD_GENERATED_DIR}/${layer}/Settings.h" @ONLY)
endforeach()
if(CMAKE_SCRIPT_MODE_FILE)
  get_property(refused GLOBAL PROPERTY LSD_REFUSED)
  if(refused)
    message(FATAL_ERROR "${refused}")
  endif()
endif()
