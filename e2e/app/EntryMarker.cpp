// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot entry that a boot loader's menu starts in the firmware boot: it prints a marker with
// its load options on the console, then tells the test application which entry it is, through
// the interface the application installed for it. That call does not return when the
// application is there: the application finishes the boot.
#include "EntryStarted.h"
#include "e2e/common/E2eUefi.h"

extern "C" EFI_STATUS EFIAPI ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  const CHAR16 *Options = u"";
  VOID *Interface = nullptr;
  if (!EFI_ERROR(
          Bs->HandleProtocol(ImageHandle, GuidArg(EFI_LOADED_IMAGE_PROTOCOL_GUID), &Interface))) {
    const auto *Self = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
    if (Self->LoadOptions != nullptr && Self->LoadOptionsSize >= sizeof(CHAR16)) {
      Options = static_cast<const CHAR16 *>(Self->LoadOptions);
    }
  }
  (VOID) SystemTable->ConOut->OutputString(SystemTable->ConOut, EntryMarkerText);
  (VOID) SystemTable->ConOut->OutputString(SystemTable->ConOut, Options);
  (VOID) SystemTable->ConOut->OutputString(SystemTable->ConOut, u"\r\n");
  if (!EFI_ERROR(Bs->LocateProtocol(GuidArg(E2E_ENTRY_STARTED_GUID), nullptr, &Interface))) {
    static_cast<E2E_ENTRY_STARTED_PROTOCOL *>(Interface)->Started(Options);
  }
  return EFI_SUCCESS;
}
