#include "PlatformTimer.h"

#include "RegisterWindow.h"

constinit UINT32 TimerBase = 0x00373800;

namespace {

UINT32 ReadReg(UINT32 Offset) {
  return RegRead32(TimerBase + Offset);
}
VOID WriteReg(UINT32 Offset, UINT32 Value) {
  (VOID) RegWrite32(TimerBase + Offset, Value);
}

// Evaluated by the compiler: the image holds no division.
constexpr UINT32 Prescale = TimerInputClockHz / TimerTickHz - 1;
static_assert(Prescale == 199);

} // namespace

EFI_STATUS PlatformTimerStart(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  if ((ReadReg(TIMER_REG_40) & TIMER_STARTED) != 0) {
    return EFI_SUCCESS;
  }
  WriteReg(TIMER_PRESCALER, Prescale);
  WriteReg(TIMER_REG_40, 6);
  WriteReg(TIMER_REG_44, 0x000FFFFF);
  WriteReg(TIMER_REG_48, 0x000FFFFF);
  WriteReg(TIMER_REG_60, 0x0E);
  WriteReg(TIMER_REG_64, 0xFFFFFFFF);
  WriteReg(TIMER_REG_68, 0xFFFFFFFF);
  WriteReg(TIMER_REG_A0, ReadReg(TIMER_REG_A0) & ~6U);
  WriteReg(TIMER_REG_08, 0);
  WriteReg(TIMER_REG_0C, 0);
  WriteReg(TIMER_REG_A8, 6);
  WriteReg(TIMER_REG_08, 1);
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
