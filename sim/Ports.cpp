// The driver's two ports, backed by the live simulated machine.
#include "Machine.h"
#include "firmware/CpuPort.h"
#include "platform/MemoryPort.h"

UINT32 MmioRead32(UINT32 Address) {
  return sim::Machine::Live().Memory.Read32(Address);
}

VOID MmioWrite32(UINT32 Address, UINT32 Value) {
  sim::Machine::Live().Memory.Write32(Address, Value);
}

UINT32 CpuReadControl() {
  return sim::Machine::Live().Processor.ReadControl();
}

VOID CpuWriteControl(UINT32 Control) {
  sim::Machine::Live().Processor.WriteControl(Control);
}
