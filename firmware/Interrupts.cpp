#include "Interrupts.h"

#include "ports/CpuPort.h"

BOOLEAN CpuIrqEnabled() {
  return (CpuReadControl() & CPSR_IRQ_MASK) == 0 ? TRUE : FALSE;
}

VOID CpuIrqDisable() {
  CpuWriteControl(CpuReadControl() | CPSR_IRQ_MASK);
}

VOID CpuIrqEnable() {
  CpuWriteControl(CpuReadControl() & ~CPSR_IRQ_MASK);
}

BOOLEAN InterruptsSaveAndDisable() {
  BOOLEAN Enabled = CpuIrqEnabled();
  CpuIrqDisable();
  return Enabled;
}

BOOLEAN InterruptsRestore(BOOLEAN State) {
  if (State != FALSE) {
    CpuIrqEnable();
  } else {
    CpuIrqDisable();
  }
  return State;
}
