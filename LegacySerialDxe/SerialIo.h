// SPDX-License-Identifier: BSD-2-Clause-Patent
// The serial UART as one EFI_SERIAL_IO_PROTOCOL instance with its device path. The services
// ignore This: there is one instance, and it works on the module's globals. Below is the
// driver's own contract; an image built with SerialUefiConformance publishes the services of
// SerialIoUefi.h instead of Reset, SetAttributes, SetControl, Write and Read, and its Mode starts
// with UEFI's default timeout and the control bits it supports.
#pragma once

#include "firmware/SerialIoProtocol.h"

#pragma pack(push, 1)
struct SERIAL_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  UART_DEVICE_PATH Uart;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(SERIAL_DEVICE_PATH) == 43);

inline constexpr EFI_GUID SERIAL_VENDOR_GUID = {
    0x94C100BA, 0x62BA, 0x4CB5, {0xA6, 0x08, 0x3D, 0xC9, 0x9C, 0xC7, 0xED, 0x47}};

extern EFI_SERIAL_IO_MODE SerialIoMode;
extern EFI_SERIAL_IO_PROTOCOL SerialIo;
extern SERIAL_DEVICE_PATH SerialDevicePath;

// Reset: EFI_SUCCESS; touches no register and keeps the bytes already buffered.
EFI_STATUS EFIAPI SerialReset(EFI_SERIAL_IO_PROTOCOL *This);
// SetAttributes: the line cannot be changed. EFI_UNSUPPORTED for any request, unless the image
// is built with SerialAcceptLineSettings: then EFI_SUCCESS, changing nothing (Mode and the
// device path stay as they are), when every argument is the line's own value or 0 for its
// default (115200, FIFO depth 1, timeout 0, no parity, 8 data bits, one stop bit), and
// EFI_UNSUPPORTED for anything else. Touches no register.
EFI_STATUS EFIAPI SerialSetAttributes(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate,
                                      UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                      EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                      EFI_STOP_BITS_TYPE StopBits);
// SetControl: EFI_UNSUPPORTED for any bits; nothing changes.
EFI_STATUS EFIAPI SerialSetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control);
// GetControl: EFI_SUCCESS with *Control EFI_SERIAL_INPUT_BUFFER_EMPTY |
// EFI_SERIAL_OUTPUT_BUFFER_EMPTY (0x0300) when the ring is empty, else only the output bit
// (0x0200): Write returns only once every byte is handed over. Reads no register and takes no
// mask, so the answer may be stale by the time it returns. EFI_INVALID_PARAMETER for a null
// Control, writing nothing.
EFI_STATUS EFIAPI SerialGetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control);
// Callable at any TPL up to TPL_CALLBACK, also by a caller that pre-empts another inside the same
// service.
// Write: hands every byte to the transmitter in order, each with its last status check and its
// store made as one step with IRQs masked, waiting without limit; the bytes of a nested Write may
// come between two of them. EFI_SUCCESS with *BufferSize unchanged; EFI_DEVICE_ERROR with
// *BufferSize 0 for zero bytes; EFI_INVALID_PARAMETER for a null size, or a null buffer with a
// size, touching nothing.
EFI_STATUS EFIAPI SerialWrite(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
// Read: never waits. Takes the oldest buffered bytes, up to *BufferSize, and sets *BufferSize to
// the number it took, which another reader emptying the ring meanwhile can only make smaller.
// EFI_SUCCESS when it took any, EFI_TIMEOUT with 0 when none (a zero-length Read too); an empty
// ring costs no mask change. EFI_INVALID_PARAMETER as for Write.
EFI_STATUS EFIAPI SerialRead(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
