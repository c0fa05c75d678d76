// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "DriverSupport.h"

#include "LegacySerialDxe/DriverEntry.h"
#include "LegacySerialDxe/SerialIo.h"
#include "LegacySerialDxe/SerialIoUefi.h"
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

namespace {

// The mode as the image holds it: SerialIoMode is constant-initialised, so this copy, made
// before main, sees no change of a run.
const EFI_SERIAL_IO_MODE ImageMode = SerialIoMode;

} // namespace

void ResetDriverGlobals() {
  SerialIoMode = ImageMode;
  UefiControl = 0;
  BootServicesTable = nullptr;
  RxFifo = nullptr;
  RxEndOfInterruptVia = nullptr;
  SerialHandle = nullptr;
  TraceBuffer = nullptr;
  TraceControl = nullptr;
  TraceWordOrigin = 0;
  TraceControlCreated = FALSE;
}
