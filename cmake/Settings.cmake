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
set(LSD_SERIAL_RX_BUFFER_ENTRIES 2048 CACHE STRING
    "Receive ring entries; the ring holds two fewer bytes")
set(LSD_TRACE_BUFFER_SIZE 0x8000 CACHE STRING "Bytes of a new trace buffer, header included")
set(LSD_TRACE_WORD_BASE 0 CACHE STRING "Base address that the trace WriteWord adds its offset to")
set(LSD_IMAGE_BUDGET 2560 CACHE STRING "Largest LegacySerialDxe.efi the build accepts, in bytes")

# Largest ring and trace buffer accepted: each is one pool allocation at start-up, and beyond
# these a platform's boot-services pool is unlikely to have the block, so the driver would build
# and then fail at boot (the ring) or never publish (the trace buffer).
set(LSD_RX_BUFFER_ENTRIES_LIMIT 0x100000)
set(LSD_TRACE_BUFFER_SIZE_LIMIT 0x1000000)

function(lsd_refuse name why)
  message(FATAL_ERROR "${name}=${${name}}: ${why}")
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
  endif()
  if(digits GREATER limit)
    lsd_refuse(${name} "does not fit in 32 bits")
  endif()
  math(EXPR value "${text}" OUTPUT_FORMAT DECIMAL)
  if(value GREATER 4294967295)
    lsd_refuse(${name} "does not fit in 32 bits")
  endif()
  set(${name}_VALUE ${value} PARENT_SCOPE)
endfunction()

foreach(name LSD_SERIAL_PORT_INDEX LSD_SERIAL_TX_WAIT_NOT_FULL LSD_SERIAL_RX_END_OF_INTERRUPT
             LSD_SERIAL_ACCEPT_LINE_SETTINGS LSD_SERIAL_RX_BUFFER_ENTRIES
             LSD_TRACE_BUFFER_SIZE LSD_TRACE_WORD_BASE LSD_IMAGE_BUDGET)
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
