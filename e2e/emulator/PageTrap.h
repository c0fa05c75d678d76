// SPDX-License-Identifier: BSD-2-Clause-Patent
// Makes single 4 KiB pages fault on every access, by editing the firmware's translation table,
// and catches the data aborts through the firmware's CPU interface.
#pragma once

#include "e2e/common/E2eUefi.h"

// EFI_CPU_ARCH_PROTOCOL: only the members the test application calls are typed.
using EFI_EXCEPTION_TYPE = INTN;
using EFI_CPU_INTERRUPT_HANDLER = VOID(EFIAPI *)(EFI_EXCEPTION_TYPE Type,
                                                 EFI_SYSTEM_CONTEXT Context);
struct EFI_CPU_ARCH_PROTOCOL {
  VOID *FlushDataCache;
  VOID *EnableInterrupt;
  VOID *DisableInterrupt;
  VOID *GetInterruptState;
  VOID *Init;
  EFI_STATUS(EFIAPI *RegisterInterruptHandler)
  (EFI_CPU_ARCH_PROTOCOL *This, EFI_EXCEPTION_TYPE Type, EFI_CPU_INTERRUPT_HANDLER Handler);
  VOID *GetTimerValue;
  EFI_STATUS(EFIAPI *SetMemoryAttributes)
  (EFI_CPU_ARCH_PROTOCOL *This, EFI_PHYSICAL_ADDRESS Base, UINT64 Length, UINT64 Attributes);
  UINT32 NumberOfTimers;
  UINT32 DmaBufferAlignment;
};
inline constexpr EFI_GUID EFI_CPU_ARCH_PROTOCOL_GUID = {
    0x26BACCB1, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_ARM_DATA_ABORT = 4;
inline constexpr UINT64 EFI_MEMORY_WB = 0x8;
inline constexpr UINT64 EFI_MEMORY_XP = 0x4000;

// The context the firmware passes to the abort handler, word by word.
inline constexpr UINTN ContextPc = 15;
inline constexpr UINTN ContextCpsr = 16;
inline constexpr UINTN ContextDfsr = 17;
inline constexpr UINTN ContextDfar = 18;
// DFSR of a translation fault on a page; bit 11 is set for a store.
inline constexpr UINT32 DfsrPageFault = 0x007;
inline constexpr UINT32 DfsrFaultMask = 0x40F;
inline constexpr UINT32 DfsrWrite = 1U << 11;

// Turns the page at Address into one that faults on loads and stores; false, with Why set, when
// the table does not have the expected shape. The firmware must not change the page's attributes
// afterwards: that would map it again.
bool PageTrapArm(EFI_CPU_ARCH_PROTOCOL *Cpu, UINT32 Address, const char **Why);
// Maps the page at Address again: for a trapped page whose faults could no longer be served.
VOID PageTrapDisarm(UINT32 Address);
// Maps the unused page at Alias to the page at Address, with the attributes Alias had: a way to
// the device behind a trapped page. False, with Why set, as for PageTrapArm.
bool PageTrapAlias(EFI_CPU_ARCH_PROTOCOL *Cpu, UINT32 Address, UINT32 Alias, const char **Why);
