// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's trace buffer and its control interface, published once for all modules.
#pragma once

#include "firmware/Uefi.h"

inline constexpr UINT32 TRACE_BUFFER_SIGNATURE = 0x42435254; // "TRCB"
inline constexpr UINT32 TRACE_BUFFER_REVISION = 0x00010000;
inline constexpr UINT32 TRACE_ENTRY_SIZE = 8;

// At the start of the buffer; EntryCount entries of EntrySize bytes follow it.
struct TRACE_BUFFER_HEADER {
  UINT32 Signature;
  UINT32 Revision;
  UINT32 TotalSize;
  UINT32 EntrySize;
  UINT32 EntryCount;
  UINT32 Spare0;
  UINT64 CounterFrequency;
  UINT64 CounterStart;
  UINT64 CounterEnd;
  UINT8 Spare1;
  UINT8 Enabled;
  UINT8 Spare2[14];
};
static_assert(__builtin_offsetof(TRACE_BUFFER_HEADER, Revision) == 0x04);
static_assert(__builtin_offsetof(TRACE_BUFFER_HEADER, TotalSize) == 0x08);
static_assert(__builtin_offsetof(TRACE_BUFFER_HEADER, EntrySize) == 0x0C);
static_assert(__builtin_offsetof(TRACE_BUFFER_HEADER, EntryCount) == 0x10);
static_assert(__builtin_offsetof(TRACE_BUFFER_HEADER, Spare0) == 0x14);
static_assert(__builtin_offsetof(TRACE_BUFFER_HEADER, CounterFrequency) == 0x18);
static_assert(__builtin_offsetof(TRACE_BUFFER_HEADER, CounterStart) == 0x20);
static_assert(__builtin_offsetof(TRACE_BUFFER_HEADER, CounterEnd) == 0x28);
static_assert(__builtin_offsetof(TRACE_BUFFER_HEADER, Spare1) == 0x30);
static_assert(__builtin_offsetof(TRACE_BUFFER_HEADER, Enabled) == 0x31);
static_assert(__builtin_offsetof(TRACE_BUFFER_HEADER, Spare2) == 0x32);
static_assert(sizeof(TRACE_BUFFER_HEADER) == 64);

// Unlike UEFI interfaces, its functions take no interface pointer.
struct TRACE_CONTROL_PROTOCOL {
  EFI_STATUS(EFIAPI *SetEnable)(UINT32 Value);
  EFI_STATUS(EFIAPI *WriteWord)(UINT32 Offset, UINT32 Value);
};
static_assert(!Is32BitImage || sizeof(TRACE_CONTROL_PROTOCOL) == 8);

extern TRACE_BUFFER_HEADER *TraceBuffer;
extern TRACE_CONTROL_PROTOCOL *TraceControl;
extern UINT32 TraceWordOrigin;
// Whether TraceControl is the interface this image published.
extern BOOLEAN TraceControlCreated;

// Publishes the buffer and the control interface, each only when no module has yet.
EFI_STATUS TraceBufferInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Withdraws the control interface if this image published it: its code is about to go away.
EFI_STATUS TraceControlWithdraw(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Enabled becomes 1 for Value 1 and 0 for any other; EFI_NOT_READY while no buffer is in effect.
EFI_STATUS EFIAPI SetEnable(UINT32 Value);
// Stores Value at TraceWordOrigin + Offset, an absolute address outside the register window.
EFI_STATUS EFIAPI WriteWord(UINT32 Offset, UINT32 Value);
