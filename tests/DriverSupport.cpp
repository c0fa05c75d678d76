// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "DriverSupport.h"

#include "LegacySerialDxe/DriverEntry.h"
#include "firmware/ServiceTables.h"
#include "trace/TraceBuffer.h"

const char *ViaName(Via Interface) {
  return Interface == Via::Hardware ? "Hardware" : "Platform";
}

// Overrides both interface flags whatever Others held, so exactly one is offered; its other
// options pass through unchanged.
sim::MachineOptions OptionsFor(Via Interface, sim::MachineOptions Others) {
  Others.HardwareInterrupt = Interface == Via::Hardware;
  Others.PlatformInterrupt = Interface == Via::Platform;
  return Others;
}

// Only forgets the pointers and frees nothing: pool blocks still belong to the machine that
// allocated them.
void ResetDriverGlobals() {
  BootServicesTable = nullptr;
  RxFifo = nullptr;
  RxEndOfInterruptVia = nullptr;
  SerialHandle = nullptr;
  TraceBuffer = nullptr;
  TraceControl = nullptr;
  TraceWordOrigin = 0;
  TraceControlCreated = FALSE;
}
