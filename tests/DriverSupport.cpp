#include "DriverSupport.h"

#include "LegacySerialDxe/DriverEntry.h"
#include "firmware/ServiceTables.h"
#include "trace/TraceBuffer.h"

void ResetDriverGlobals() {
  BootServicesTable = nullptr;
  RxFifo = nullptr;
  RxEndOfInterruptVia = nullptr;
  RxEndOfInterruptSource = 0;
  SerialHandle = nullptr;
  TraceBuffer = nullptr;
  TraceControl = nullptr;
  TraceWordOrigin = 0;
  TraceControlCreated = FALSE;
}
