// SPDX-License-Identifier: BSD-2-Clause-Patent
// The serial UART as one EFI_SERIAL_IO_PROTOCOL instance with its device path. The services
// ignore This: there is one instance, and it works on the module's globals.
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

EFI_STATUS EFIAPI SerialReset(EFI_SERIAL_IO_PROTOCOL *This);
EFI_STATUS EFIAPI SerialSetAttributes(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate,
                                      UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                      EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                      EFI_STOP_BITS_TYPE StopBits);
EFI_STATUS EFIAPI SerialSetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control);
EFI_STATUS EFIAPI SerialGetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control);
EFI_STATUS EFIAPI SerialWrite(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI SerialRead(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
