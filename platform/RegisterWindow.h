// SPDX-License-Identifier: BSD-2-Clause-Patent
// Every device register is reached at its bus address plus RegisterWindowOffset.
#pragma once

#include "firmware/Uefi.h"

extern UINT32 RegisterWindowOffset;

UINT32 RegRead32(UINT32 Address);
UINT32 RegWrite32(UINT32 Address, UINT32 Value);

// How the driver may access a device register.
enum class RegisterAccess { ReadOnly, WriteOnly, ReadModifyWrite };

// A handle of one 32-bit register of a register block: its offset from the block's base and its
// access. A block's Read does not compile for a write-only register, its Write not for a
// read-only one.
template <UINT32 OffsetValue, RegisterAccess AccessValue>
struct Register {
  static_assert(OffsetValue % 4 == 0, "registers are aligned 32-bit words");
  static constexpr UINT32 Offset = OffsetValue;
  static constexpr bool Readable = AccessValue != RegisterAccess::WriteOnly;
  static constexpr bool Writable = AccessValue != RegisterAccess::ReadOnly;
};

template <UINT32 Offset>
using ReadOnlyRegister = Register<Offset, RegisterAccess::ReadOnly>;
template <UINT32 Offset>
using WriteOnlyRegister = Register<Offset, RegisterAccess::WriteOnly>;
template <UINT32 Offset>
using ReadModifyWriteRegister = Register<Offset, RegisterAccess::ReadModifyWrite>;

// The typed accesses of one register block, over its untyped word accesses at an offset from the
// block's base. They compile away to those: a register handle costs nothing in the image.
template <UINT32 (*ReadAt)(UINT32 Offset), VOID (*WriteAt)(UINT32 Offset, UINT32 Value)>
struct RegisterBlock {
  template <class Reg>
  requires(Reg::Readable) [[gnu::always_inline]] static UINT32 Read(Reg /*Register*/) {
    return ReadAt(Reg::Offset);
  }

  template <class Reg>
  requires(Reg::Writable) [[gnu::always_inline]] static VOID Write(Reg /*Register*/, UINT32 Value) {
    WriteAt(Reg::Offset, Value);
  }
};
