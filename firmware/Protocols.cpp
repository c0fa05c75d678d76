// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Protocols.h"

#include "Guids.h"
#include "ServiceTables.h"

// Passes no registration key, so the firmware searches all handles, and turns an error status into
// null.
VOID *ProtocolLocate(const EFI_GUID &Guid) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(BootServicesTable->LocateProtocol(GuidArg(Guid), nullptr, &Interface))) {
    return nullptr;
  }
  return Interface;
}
