// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SerialIo.h"

#include "DriverEntry.h"
#include "LegacySerialDxe/Settings.h"
#include "SerialFifo.h"
#include "SerialIoUefi.h"
#include "SerialLine.h"
#include "platform/Uart.h"

namespace {

// The driver's own contract: Read never waits, and the mode says so.
constexpr UINT32 LineTimeout = 0;

constexpr bool Conforming = SerialUefiConformance != 0;

} // namespace

constinit EFI_SERIAL_IO_MODE SerialIoMode = {
    .ControlMask = Conforming ? UefiControlMask : 0,
    .Timeout = Conforming ? UefiDefaultTimeout : LineTimeout,
    .BaudRate = LineBaudRate,
    .ReceiveFifoDepth = LineFifoDepth,
    .DataBits = LineDataBits,
    .Parity = LineParity,
    .StopBits = LineStopBits,
};

constinit EFI_SERIAL_IO_PROTOCOL SerialIo = {
    .Revision = EFI_SERIAL_IO_PROTOCOL_REVISION1p1,
    // Built for UEFI conformance, the services whose behaviour it changes are its own.
    .Reset = Conforming ? UefiSerialReset : SerialReset,
    .SetAttributes = Conforming ? UefiSerialSetAttributes : SerialSetAttributes,
    .SetControl = Conforming ? UefiSerialSetControl : SerialSetControl,
    .GetControl = SerialGetControl,
    .Write = Conforming ? UefiSerialWrite : SerialWrite,
    .Read = Conforming ? UefiSerialRead : SerialRead,
    .Mode = &SerialIoMode,
    .DeviceTypeGuid = nullptr,
};

constinit SERIAL_DEVICE_PATH SerialDevicePath = {
    .Vendor = {.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
               .Guid = SERIAL_VENDOR_GUID},
    .Uart = {.Header = {MESSAGING_DEVICE_PATH, MSG_UART_DP, {sizeof(UART_DEVICE_PATH), 0}},
             .Reserved = 0,
             .BaudRate = LineBaudRate,
             .DataBits = LineDataBits,
             .Parity = LineParity,
             .StopBits = LineStopBits},
    .End = {END_DEVICE_PATH_TYPE,
            END_ENTIRE_DEVICE_PATH_SUBTYPE,
            {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

EFI_STATUS EFIAPI SerialReset(EFI_SERIAL_IO_PROTOCOL * /*This*/) {
  (VOID) UartInitialize();
  return EFI_SUCCESS;
}

// The line cannot be changed. Built to accept the line's settings, a request for the line as it
// is (each argument its value or 0) succeeds and changes nothing, so Mode and the device path
// stay true; everything else is refused.
EFI_STATUS EFIAPI SerialSetAttributes(EFI_SERIAL_IO_PROTOCOL * /*This*/, UINT64 BaudRate,
                                      UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                      EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                      EFI_STOP_BITS_TYPE StopBits) {
  if (SerialAcceptLineSettings == 0) {
    return EFI_UNSUPPORTED;
  }
  return Timeout == LineTimeout &&
                 LineAsItIs(BaudRate, ReceiveFifoDepth, Parity, DataBits, StopBits)
             ? EFI_SUCCESS
             : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SerialSetControl(EFI_SERIAL_IO_PROTOCOL * /*This*/, UINT32 /*Control*/) {
  return EFI_UNSUPPORTED;
}

// The output side is always reported empty: Write returns only once every byte is handed over.
// Built for UEFI conformance, the control bits SetControl set come along.
EFI_STATUS EFIAPI SerialGetControl(EFI_SERIAL_IO_PROTOCOL * /*This*/, UINT32 *Control) {
  if (Control == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Set = Conforming ? UefiControl : 0;
  *Control = Set | (FifoIsEmpty(RxFifo) != FALSE
                        ? EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY
                        : EFI_SERIAL_OUTPUT_BUFFER_EMPTY);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialWrite(EFI_SERIAL_IO_PROTOCOL * /*This*/, UINTN *BufferSize, VOID *Buffer) {
  if (!BufferArgsValid(BufferSize, Buffer)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Sent = UartWrite(static_cast<const UINT8 *>(Buffer), static_cast<UINT32>(*BufferSize));
  *BufferSize = Sent;
  return Sent != 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Never waits: takes what the ring holds, up to *BufferSize bytes.
EFI_STATUS EFIAPI SerialRead(EFI_SERIAL_IO_PROTOCOL * /*This*/, UINTN *BufferSize, VOID *Buffer) {
  if (!BufferArgsValid(BufferSize, Buffer)) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  UINT8 *Next = Bytes;
  UINT8 *End = Bytes + *BufferSize;
  // The unmasked hint spares an empty ring any mask change. Past it, only what FifoGet delivers
  // counts: a caller that pre-empts this one may empty the ring after the hint. A FifoGet that
  // finds the ring empty ends the Read, unless bytes arrived as it unmasked.
  if (Next != End && FifoIsEmpty(RxFifo) == FALSE) {
    do {
      if (!EFI_ERROR(FifoGet(RxFifo, Next))) {
        ++Next;
      } else if (FifoIsEmpty(RxFifo) != FALSE) {
        break;
      }
    } while (Next != End);
  }
  UINTN Got = static_cast<UINTN>(Next - Bytes);
  *BufferSize = Got;
  return Got != 0 ? EFI_SUCCESS : EFI_TIMEOUT;
}
