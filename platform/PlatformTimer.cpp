// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "PlatformTimer.h"

#include "Platform.h"

constinit UINT32 TimerBase = PlatformTimerBase;

namespace {

// Word accesses at an offset in the block; only Registers, which checks each access, uses them.
UINT32 ReadAt(UINT32 Offset) {
  return RegRead32(TimerBase + Offset);
}
VOID WriteAt(UINT32 Offset, UINT32 Value) {
  (VOID) RegWrite32(TimerBase + Offset, Value);
}
using Registers = RegisterBlock<ReadAt, WriteAt>;

// Evaluated by the compiler: the image holds no division.
constexpr UINT32 Prescale = TimerInputClockHz / TimerTickHz - 1;
static_assert(Prescale == 199);

} // namespace

EFI_STATUS PlatformTimerStart(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  if ((Registers::Read(TIMER_REG_40) & TIMER_STARTED) != 0) {
    return EFI_SUCCESS;
  }
  // The platform's start-up sequence: its values, in its order.
  Registers::Write(TIMER_PRESCALER, Prescale);
  Registers::Write(TIMER_REG_40, 6);
  Registers::Write(TIMER_REG_44, 0x000FFFFF);
  Registers::Write(TIMER_REG_48, 0x000FFFFF);
  Registers::Write(TIMER_REG_60, 0x0E);
  Registers::Write(TIMER_REG_64, 0xFFFFFFFF);
  Registers::Write(TIMER_REG_68, 0xFFFFFFFF);
  Registers::Write(TIMER_REG_A0, Registers::Read(TIMER_REG_A0) & ~6U);
  Registers::Write(TIMER_REG_08, 0);
  Registers::Write(TIMER_REG_0C, 0);
  Registers::Write(TIMER_REG_A8, 6);
  Registers::Write(TIMER_REG_08, 1);
  return EFI_SUCCESS;
}

UINT64 PerformanceCounterProperties(UINT64 *StartValue, UINT64 *EndValue) {
  if (StartValue != nullptr) {
    *StartValue = 0;
  }
  if (EndValue != nullptr) {
    *EndValue = 0xFFFFFFFF;
  }
  return TimerTickHz;
}
