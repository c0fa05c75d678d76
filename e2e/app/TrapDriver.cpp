// SPDX-License-Identifier: BSD-2-Clause-Patent
// A driver whose entry runs into an undefined instruction: the firmware boot of it shows that the
// runner sees the firmware's crash report and names the function that holds the PC.
#include "firmware/Uefi.h"

// Kept out of line, so that the crash lies in a function of its own name.
[[gnu::noinline]] VOID TrapInEntry() {
  __builtin_trap();
}

extern "C" EFI_STATUS EFIAPI ModuleEntryPoint(EFI_HANDLE /*ImageHandle*/,
                                              EFI_SYSTEM_TABLE * /*SystemTable*/) {
  TrapInEntry();
  return EFI_SUCCESS;
}
