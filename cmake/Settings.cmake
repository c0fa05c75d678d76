# The image's build-time settings: cache options turned into compile-time constants. Values that
# cannot work are refused here, one clear line each.
set(LSD_SERIAL_PORT_INDEX 1 CACHE STRING "Which of the four UARTs (0-3) is the serial port")
set(LSD_SERIAL_TX_WAIT_NOT_FULL 0 CACHE STRING
    "1: transmit waits for TX_FULL to clear; 0: for TX_READY to be set")
set(LSD_SERIAL_RX_END_OF_INTERRUPT 0 CACHE STRING
    "1: the receive handler ends its interrupt on the hardware interrupt interface; 0: it leaves that to the dispatcher")
set(LSD_SERIAL_RX_BUFFER_ENTRIES 2048 CACHE STRING
    "Receive ring entries; the ring holds two fewer bytes")
set(LSD_TRACE_BUFFER_SIZE 0x8000 CACHE STRING "Bytes of a new trace buffer, header included")
set(LSD_TRACE_WORD_BASE 0 CACHE STRING "Base address that the trace WriteWord adds its offset to")

function(lsd_refuse name why)
  message(FATAL_ERROR "${name}=${${name}}: ${why}")
endfunction()

foreach(name LSD_SERIAL_PORT_INDEX LSD_SERIAL_TX_WAIT_NOT_FULL LSD_SERIAL_RX_END_OF_INTERRUPT
             LSD_SERIAL_RX_BUFFER_ENTRIES
             LSD_TRACE_BUFFER_SIZE LSD_TRACE_WORD_BASE)
  if(NOT "${${name}}" MATCHES "^(0x[0-9A-Fa-f]+|[0-9]+)$")
    lsd_refuse(${name} "not a whole number (decimal or 0x hex)")
  endif()
  math(EXPR value "${${name}}")
  if(value LESS 0 OR value GREATER 4294967295)
    lsd_refuse(${name} "does not fit in 32 bits")
  endif()
  set(${name}_VALUE ${value})
endforeach()

if(LSD_SERIAL_PORT_INDEX_VALUE GREATER 3)
  lsd_refuse(LSD_SERIAL_PORT_INDEX "the platform has four UARTs, index 0 to 3")
endif()
if(NOT LSD_SERIAL_TX_WAIT_NOT_FULL_VALUE MATCHES "^[01]$")
  lsd_refuse(LSD_SERIAL_TX_WAIT_NOT_FULL "must be 0 or 1")
endif()
if(NOT LSD_SERIAL_RX_END_OF_INTERRUPT_VALUE MATCHES "^[01]$")
  lsd_refuse(LSD_SERIAL_RX_END_OF_INTERRUPT "must be 0 or 1")
endif()
if(LSD_SERIAL_RX_BUFFER_ENTRIES_VALUE LESS 3)
  lsd_refuse(LSD_SERIAL_RX_BUFFER_ENTRIES "fewer than 3 entries hold no byte")
endif()
if(LSD_TRACE_BUFFER_SIZE_VALUE LESS 64)
  lsd_refuse(LSD_TRACE_BUFFER_SIZE "smaller than the 64-byte trace buffer header")
endif()
math(EXPR trace_rest "${LSD_TRACE_BUFFER_SIZE_VALUE} % 8")
if(NOT trace_rest EQUAL 0)
  lsd_refuse(LSD_TRACE_BUFFER_SIZE "not a multiple of the 8-byte trace entry")
endif()

set(LSD_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/LegacySerialDxe/Settings.h.in"
               "${LSD_GENERATED_DIR}/LegacySerialDxe/Settings.h" @ONLY)
