// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ModuleEntry.h"

#include "DriverEntry.h"
#include "firmware/ServiceTables.h"
#include "platform/PlatformTimer.h"
#include "trace/TraceBuffer.h"

constinit EFI_BOOT_SERVICES *BootServicesTable = nullptr;

EFI_STATUS CaptureServiceTables(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE *SystemTable) {
  BootServicesTable = SystemTable->BootServices;
  return EFI_SUCCESS;
}

// Results are not looked at: every member reports success.
VOID RunLibraryConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) CaptureServiceTables(ImageHandle, SystemTable);
  (VOID) PlatformTimerStart(ImageHandle, SystemTable);
  (VOID) TraceBufferInit(ImageHandle, SystemTable);
}

// Runs when the driver entry failed, before the firmware unloads the image.
VOID RunLibraryDestructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) TraceControlWithdraw(ImageHandle, SystemTable);
}

extern "C" EFI_STATUS EFIAPI ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable) {
  RunLibraryConstructors(ImageHandle, SystemTable);
  EFI_STATUS Status = DriverEntry(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    RunLibraryDestructors(ImageHandle, SystemTable);
  }
  return Status;
}
