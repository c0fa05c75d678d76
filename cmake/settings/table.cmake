# SPDX-License-Identifier: BSD-2-Clause-Patent
# Every build-time setting of the image, each declared once here; cmake/SettingsTable.cmake says
# what each field does. From these rows come the cache options, their checks and refusals, the
# constants of the generated settings headers, the image's settings record and the version
# string; the README's options table, the integration guide's record table and
# cmake/other-settings.txt are checked against them (test settings-table). The record holds the
# settings in the order of the rows.

lsd_setting(LSD_SERIAL_PORT_INDEX DEFAULT 1
  MAX 3 "the platform has four UARTs, index 0 to 3"
  RECORD port VERSION_STRING
  HEADER platform SerialPortIndex
  DESCRIPTION "Which of the four UARTs (0-3) is the serial port")

lsd_setting(LSD_SERIAL_RX_END_OF_INTERRUPT DEFAULT 0 ZERO_OR_ONE
  RECORD eoi VERSION_STRING
  HEADER LegacySerialDxe SerialRxEndOfInterrupt
  DESCRIPTION "1: the receive handler ends its interrupt on the hardware interrupt interface; 0: it leaves that to the dispatcher")

lsd_setting(LSD_SERIAL_TX_WAIT_NOT_FULL DEFAULT 0 ZERO_OR_ONE
  RECORD txfull VERSION_STRING
  HEADER platform SerialTxWaitNotFull
  DESCRIPTION "1: transmit waits for TX_FULL to clear; 0: for TX_READY to be set")

lsd_setting(LSD_SERIAL_ACCEPT_LINE_SETTINGS DEFAULT 0 ZERO_OR_ONE
  RECORD lineset VERSION_STRING
  HEADER LegacySerialDxe SerialAcceptLineSettings
  DESCRIPTION "1: SetAttributes succeeds, changing nothing, when asked for the line as it is or its defaults; 0: it always refuses")

lsd_setting(LSD_SERIAL_UEFI_CONFORMANCE DEFAULT 0 ZERO_OR_ONE
  RECORD uefi VERSION_STRING
  HEADER LegacySerialDxe SerialUefiConformance
  DESCRIPTION "1: the Serial I/O services follow the UEFI specification where the driver's own contract differs (per-character timeouts, software loopback, EFI_INVALID_PARAMETER for attributes the line cannot take); 0: the driver's own contract")

# The largest ring and trace buffer: each is one pool allocation at start-up, and beyond these a
# platform's boot-services pool is unlikely to have the block, so the driver would build and then
# fail at boot (the ring) or never publish (the trace buffer).
lsd_setting(LSD_SERIAL_RX_BUFFER_ENTRIES DEFAULT 2048
  MIN 3 "fewer than 3 entries hold no byte"
  MAX 0x100000 "more than 0x100000 entries, the largest ring this driver allocates"
  RECORD rxring
  HEADER LegacySerialDxe SerialRxBufferEntries
  DESCRIPTION "Receive ring entries; the ring holds two fewer bytes")

lsd_setting(LSD_TRACE_BUFFER_SIZE DEFAULT 0x8000
  MIN 64 "smaller than the 64-byte trace buffer header"
  MAX 0x1000000 "more than 0x1000000 bytes, the largest trace buffer this driver allocates"
  MULTIPLE_OF 8 "not a multiple of the 8-byte trace entry"
  RECORD trace
  HEADER trace TraceBufferSize
  DESCRIPTION "Bytes of a new trace buffer, header included")

lsd_setting(LSD_TRACE_WORD_BASE DEFAULT 0
  RECORD wbase
  HEADER trace TraceWordBase
  DESCRIPTION "Base address that the trace WriteWord adds its offset to")

# Read by the build alone (cmake/Image.cmake), not by the driver's code: no record, no header.
lsd_setting(LSD_IMAGE_BUDGET DEFAULT 2816
  MIN 1 "not a positive number of bytes"
  DESCRIPTION "Largest LegacySerialDxe.efi the build accepts, in bytes")
