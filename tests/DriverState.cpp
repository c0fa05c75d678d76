/*
 * Gives each test a driver with cleared globals over its own simulated machine, and lets a test
 * collect simulation faults in a list until the previous handler is put back.
 */
#include "DriverState.h"

#include "LegacySerialDxe/DriverEntry.h"
#include "LegacySerialDxe/ModuleEntry.h"
#include "firmware/ServiceTables.h"
#include "trace/TraceBuffer.h"

void ResetDriverGlobals() {
  BootServicesTable = nullptr;
  RxFifo = nullptr;
  SerialHandle = nullptr;
  TraceBuffer = nullptr;
  TraceControl = nullptr;
  TraceWordOrigin = 0;
  TraceControlCreated = FALSE;
}

MachineTest::MachineTest(sim::MachineOptions Options) : M(Options) {
  // The reset nulls BootServicesTable, so it must come before the capture.
  ResetDriverGlobals();
  CaptureServiceTables(Image(), System());
}

MachineTest::~MachineTest() {
  ResetDriverGlobals();
}

FaultCatcher::FaultCatcher()
    : Previous(sim::SetFaultHandler([this](const std::string &M) { Faults.push_back(M); })) {}

FaultCatcher::~FaultCatcher() {
  sim::SetFaultHandler(Previous);
}
