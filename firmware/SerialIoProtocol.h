// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_SERIAL_IO_PROTOCOL, its mode record and the device path nodes of a serial device.
#pragma once

#include "Uefi.h"

// The UINT32 base fixes the width at four bytes whatever the compiler's enum setting, and the
// values count up from DefaultParity at 0 to SpaceParity at 5, so reordering them changes what
// crosses the interface.
enum EFI_PARITY_TYPE : UINT32 {
  DefaultParity,
  NoParity,
  EvenParity,
  OddParity,
  MarkParity,
  SpaceParity
};

// An ordinal, not a number of bits: OneFiveStopBits is 2 and TwoStopBits is 3.
enum EFI_STOP_BITS_TYPE : UINT32 { DefaultStopBits, OneStopBit, OneFiveStopBits, TwoStopBits };

// Major revision in the upper 16 bits, minor in the lower: 1.1, the revision that added
// DeviceTypeGuid.
inline constexpr UINT32 EFI_SERIAL_IO_PROTOCOL_REVISION1p1 = 0x00010001;

// GetControl / SetControl bits used by the driver.
inline constexpr UINT32 EFI_SERIAL_INPUT_BUFFER_EMPTY = 0x0100;
inline constexpr UINT32 EFI_SERIAL_OUTPUT_BUFFER_EMPTY = 0x0200;
inline constexpr UINT32 EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE = 0x2000;

// The two UINT32 fields ahead of BaudRate put it on an 8-byte boundary without padding; with no
// pointers inside, the layout is the same in 32- and 64-bit images.
struct EFI_SERIAL_IO_MODE {
  UINT32 ControlMask;
  UINT32 Timeout;
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 DataBits;
  UINT32 Parity;
  UINT32 StopBits;
};

// Callers reach members by offset, so their order is binary interface.
struct EFI_SERIAL_IO_PROTOCOL {
  UINT32 Revision;
  EFI_STATUS(EFIAPI *Reset)(EFI_SERIAL_IO_PROTOCOL *This);
  EFI_STATUS(EFIAPI *SetAttributes)
  (EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate, UINT32 ReceiveFifoDepth, UINT32 Timeout,
   EFI_PARITY_TYPE Parity, UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits);
  EFI_STATUS(EFIAPI *SetControl)(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control);
  EFI_STATUS(EFIAPI *GetControl)(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control);
  EFI_STATUS(EFIAPI *Write)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Read)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_SERIAL_IO_MODE *Mode;
  const EFI_GUID *DeviceTypeGuid;
};

static_assert(__builtin_offsetof(EFI_SERIAL_IO_MODE, BaudRate) == 8);
static_assert(__builtin_offsetof(EFI_SERIAL_IO_MODE, StopBits) == 28);
static_assert(sizeof(EFI_SERIAL_IO_MODE) == 32);
// Pointer width moves these offsets, so they are checked only for 32-bit images: Revision takes 4
// bytes, then six function pointers fill 4 to 27, leaving Mode at 28.
static_assert(!Is32BitImage || __builtin_offsetof(EFI_SERIAL_IO_PROTOCOL, Reset) == 4);
static_assert(!Is32BitImage || __builtin_offsetof(EFI_SERIAL_IO_PROTOCOL, Read) == 24);
static_assert(!Is32BitImage || __builtin_offsetof(EFI_SERIAL_IO_PROTOCOL, Mode) == 28);
static_assert(!Is32BitImage || __builtin_offsetof(EFI_SERIAL_IO_PROTOCOL, DeviceTypeGuid) == 32);
static_assert(!Is32BitImage || sizeof(EFI_SERIAL_IO_PROTOCOL) == 36);

// Device path node types and subtypes.
inline constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
inline constexpr UINT8 HW_VENDOR_DP = 0x04;
inline constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
inline constexpr UINT8 MSG_UART_DP = 0x0E;
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

#pragma pack(push, 1)
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};

// Packing matters here: 4 + 4 + 8 + 3 bytes make 19, which natural alignment would pad to 24.
struct UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
};
#pragma pack(pop)

static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);
static_assert(sizeof(UART_DEVICE_PATH) == 19);
