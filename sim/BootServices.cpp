// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot services the simulated firmware answers: pool, the protocol database with its install
// notifications, events and configuration tables. Each call is recorded and may be made to fail
// (Firmware::Begin); the firmware's state and the queries tests make are in Firmware.cpp.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>

#include "Fault.h"
#include "Firmware.h"
#include "firmware/Guids.h"

namespace sim {

// ---- the boot services ----

EFI_STATUS EFIAPI Firmware::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  Firmware &F = Live();
  EFI_STATUS Status;
  BootCall Call(Service::AllocatePool);
  Call.Type = Type;
  Call.Size = Size;
  if (!F.Begin(std::move(Call), &Status)) {
    return F.LeaveOutput(Buffer, Status);
  }
  if (Buffer == nullptr || (Type != EfiBootServicesData && Type != EfiRuntimeServicesData)) {
    return F.End(EFI_INVALID_PARAMETER);
  }
  // Pool is 8-byte aligned, as UEFI promises.
  VOID *Block = std::aligned_alloc(8, (Size + 7) & ~size_t{7});
  if (Block == nullptr) {
    return F.End(EFI_OUT_OF_RESOURCES);
  }
  std::memset(Block, PoolFill, Size);
  F.Pool[Block] = {Type, Size};
  *Buffer = Block;
  return F.End(EFI_SUCCESS);
}

EFI_STATUS EFIAPI Firmware::FreePool(VOID *Buffer) {
  Firmware &F = Live();
  EFI_STATUS Status;
  auto It = F.Pool.find(Buffer);
  BootCall Call(Service::FreePool);
  Call.KnownBlock = It != F.Pool.end();
  if (Call.KnownBlock) {
    Call.Type = It->second.Type;
    Call.Size = It->second.Size;
  }
  if (!F.Begin(std::move(Call), &Status)) {
    return Status;
  }
  if (It == F.Pool.end()) {
    Fault("FreePool of a block that is not live pool");
    return F.End(EFI_INVALID_PARAMETER);
  }
  F.Pool.erase(It);
  std::free(Buffer);
  return F.End(EFI_SUCCESS);
}

namespace {

BootCall WithGuid(Service What, const EFI_GUID *Guid) {
  BootCall Call(What);
  if (Guid != nullptr) {
    Call.Guids.push_back(*Guid);
  }
  return Call;
}

} // namespace

// With a registration, the next handle installed since the last such lookup, as firmware does
// for a module told of an install.
EFI_STATUS EFIAPI Firmware::LocateProtocol(EFI_GUID *Protocol, VOID *Registration,
                                           VOID **Interface) {
  Firmware &F = Live();
  EFI_STATUS Status;
  if (!F.Begin(WithGuid(Service::LocateProtocol, Protocol), &Status)) {
    return F.LeaveOutput(Interface, Status);
  }
  if (Protocol == nullptr || Interface == nullptr) {
    return F.End(EFI_INVALID_PARAMETER);
  }
  if (Registration != nullptr) {
    for (auto &R : F.Registrations) {
      if (R.get() != Registration) {
        continue;
      }
      while (!R->Fresh.empty()) {
        EFI_HANDLE Next = R->Fresh.front();
        R->Fresh.erase(R->Fresh.begin());
        if (VOID *Found = F.Interface(Next, *Protocol)) {
          *Interface = Found;
          return F.End(EFI_SUCCESS);
        }
      }
      *Interface = nullptr;
      return F.End(EFI_NOT_FOUND);
    }
    return F.End(EFI_INVALID_PARAMETER);
  }
  for (const auto &H : F.Handles) {
    if (VOID *Found = F.Interface(H.get(), *Protocol)) {
      *Interface = Found;
      return F.End(EFI_SUCCESS);
    }
  }
  *Interface = nullptr;
  return F.End(EFI_NOT_FOUND);
}

EFI_STATUS EFIAPI Firmware::HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                           VOID **Interface) {
  Firmware &F = Live();
  EFI_STATUS Status;
  if (!F.Begin(WithGuid(Service::HandleProtocol, Protocol), &Status)) {
    return F.LeaveOutput(Interface, Status);
  }
  if (Protocol == nullptr || Interface == nullptr || F.Find(Handle) == nullptr) {
    return F.End(EFI_INVALID_PARAMETER);
  }
  *Interface = F.Interface(Handle, *Protocol);
  return F.End(*Interface != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED);
}

// The (GUID, interface) pairs of a multiple-interface call, up to the null GUID.
std::vector<Firmware::PROTOCOL> Firmware::TakePairs(va_list Args) {
  std::vector<PROTOCOL> Pairs;
  while (auto *Guid = va_arg(Args, EFI_GUID *)) {
    Pairs.push_back({*Guid, va_arg(Args, VOID *)});
  }
  return Pairs;
}

namespace {

template <typename PAIRS>
BootCall WithPairs(Service What, const PAIRS &Pairs) {
  BootCall Call(What);
  for (const auto &P : Pairs) {
    Call.Guids.push_back(P.Guid);
  }
  return Call;
}

} // namespace

// All or nothing: a null handle variable gets a new handle; the same GUID twice on one handle is
// refused, and so is a device path that another handle already carries whole. Once installed,
// each registration of an installed GUID has its event signalled before the call returns.
EFI_STATUS EFIAPI Firmware::InstallMultiple(EFI_HANDLE *Handle, ...) {
  Firmware &F = Live();
  va_list Args;
  va_start(Args, Handle);
  std::vector<PROTOCOL> Adding = TakePairs(Args);
  va_end(Args);
  BootCall Call = WithPairs(Service::InstallMultipleProtocolInterfaces, Adding);
  Call.NewHandle = Handle != nullptr && *Handle == nullptr;
  EFI_STATUS Status;
  if (!F.Begin(std::move(Call), &Status)) {
    return Status;
  }
  if (Handle == nullptr || Adding.empty()) {
    return F.End(EFI_INVALID_PARAMETER);
  }
  HANDLE *Target = nullptr;
  if (*Handle != nullptr) {
    Target = F.Find(*Handle);
    if (Target == nullptr) {
      return F.End(EFI_INVALID_PARAMETER);
    }
  }
  for (size_t I = 0; I < Adding.size(); ++I) {
    for (size_t J = 0; J < I; ++J) {
      if (GuidEqual(Adding[I].Guid, Adding[J].Guid)) {
        return F.End(EFI_INVALID_PARAMETER);
      }
    }
    if (Target != nullptr && F.Interface(Target, Adding[I].Guid) != nullptr) {
      return F.End(EFI_INVALID_PARAMETER);
    }
    if (GuidEqual(Adding[I].Guid, EFI_DEVICE_PATH_PROTOCOL_GUID) &&
        F.DevicePathInstalled(Adding[I].Interface)) {
      return F.End(EFI_ALREADY_STARTED);
    }
  }
  if (Target == nullptr) {
    Target = F.NewHandle();
    *Handle = Target;
  }
  Target->Protocols.insert(Target->Protocols.end(), Adding.begin(), Adding.end());
  Status = F.End(EFI_SUCCESS);
  F.NotifyInstall(Target, Adding);
  return Status;
}

void Firmware::NotifyInstall(EFI_HANDLE Target, const std::vector<PROTOCOL> &Installed) {
  if (Registrations.empty()) {
    return;
  }
  std::vector<EFI_EVENT> Signalled;
  for (auto &R : Registrations) {
    for (const auto &P : Installed) {
      if (GuidEqual(P.Guid, R->Guid)) {
        R->Fresh.push_back(Target);
        Signalled.push_back(R->Event);
      }
    }
  }
  // Each notify function runs once per install; it may install or close events itself, so the
  // events are looked up again one at a time.
  for (EFI_EVENT Event : Signalled) {
    EVENT *E = FindEvent(Event);
    if (E == nullptr || E->Closed) {
      continue;
    }
    size_t Number = 0;
    while (Events[Number].get() != E) {
      ++Number;
    }
    Log.Add({Entry::EventSignalled, 0, false, static_cast<uint32_t>(Number + 1)});
    if (E->Notify != nullptr) {
      E->Notify(Event, E->Context);
    }
  }
}

Firmware::EVENT *Firmware::FindEvent(EFI_EVENT Event) {
  for (auto &E : Events) {
    if (E.get() == Event) {
      return E.get();
    }
  }
  return nullptr;
}

// Notify-signal events only: the kind that a protocol install signals.
EFI_STATUS EFIAPI Firmware::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                        VOID *Context, EFI_EVENT *Event) {
  Firmware &F = Live();
  EFI_STATUS Status;
  if (!F.Begin(BootCall(Service::CreateEvent), &Status)) {
    return Status;
  }
  if (Event == nullptr || Type != EvtNotifySignal || Notify == nullptr ||
      NotifyTpl != TplCallback) {
    return F.End(EFI_INVALID_PARAMETER);
  }
  F.Events.push_back(std::make_unique<EVENT>(EVENT{Type, Notify, Context}));
  *Event = F.Events.back().get();
  return F.End(EFI_SUCCESS);
}

EFI_STATUS EFIAPI Firmware::CloseEvent(EFI_EVENT Event) {
  Firmware &F = Live();
  EFI_STATUS Status;
  if (!F.Begin(BootCall(Service::CloseEvent), &Status)) {
    return Status;
  }
  EVENT *E = F.FindEvent(Event);
  if (E == nullptr || E->Closed) {
    return F.End(EFI_INVALID_PARAMETER);
  }
  // Kept as a closed record, so that numbers in the journal stay those of creation.
  E->Closed = true;
  std::erase_if(F.Registrations, [&](const auto &R) { return R->Event == Event; });
  return F.End(EFI_SUCCESS);
}

EFI_STATUS EFIAPI Firmware::RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event,
                                                   VOID **Registration) {
  Firmware &F = Live();
  EFI_STATUS Status;
  if (!F.Begin(WithGuid(Service::RegisterProtocolNotify, Protocol), &Status)) {
    return Status;
  }
  EVENT *E = F.FindEvent(Event);
  if (Protocol == nullptr || Registration == nullptr || E == nullptr || E->Closed) {
    return F.End(EFI_INVALID_PARAMETER);
  }
  F.Registrations.push_back(std::make_unique<REGISTRATION>(REGISTRATION{*Protocol, Event, {}}));
  *Registration = F.Registrations.back().get();
  return F.End(EFI_SUCCESS);
}

// All or nothing; a handle left with no interface is removed.
EFI_STATUS EFIAPI Firmware::UninstallMultiple(EFI_HANDLE Handle, ...) {
  Firmware &F = Live();
  va_list Args;
  va_start(Args, Handle);
  std::vector<PROTOCOL> Removing = TakePairs(Args);
  va_end(Args);
  EFI_STATUS Status;
  if (!F.Begin(WithPairs(Service::UninstallMultipleProtocolInterfaces, Removing), &Status)) {
    return Status;
  }
  HANDLE *Target = F.Find(Handle);
  if (Target == nullptr) {
    return F.End(EFI_INVALID_PARAMETER);
  }
  for (const auto &P : Removing) {
    if (F.Interface(Target, P.Guid) != P.Interface) {
      return F.End(EFI_INVALID_PARAMETER);
    }
  }
  for (const auto &P : Removing) {
    std::erase_if(Target->Protocols, [&](const PROTOCOL &Q) { return GuidEqual(Q.Guid, P.Guid); });
  }
  if (Target->Protocols.empty()) {
    for (auto &R : F.Registrations) {
      std::erase(R->Fresh, Handle);
    }
    std::erase_if(F.Handles, [&](const auto &H) { return H.get() == Target; });
  }
  return F.End(EFI_SUCCESS);
}

EFI_STATUS EFIAPI Firmware::InstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
  Firmware &F = Live();
  EFI_STATUS Status;
  BootCall Call = WithGuid(Service::InstallConfigurationTable, Guid);
  Call.NullPointer = Table == nullptr;
  if (!F.Begin(std::move(Call), &Status)) {
    return Status;
  }
  if (Guid == nullptr) {
    return F.End(EFI_INVALID_PARAMETER);
  }
  auto It = std::find_if(F.Tables.begin(), F.Tables.end(), [&](const EFI_CONFIGURATION_TABLE &T) {
    return GuidEqual(T.VendorGuid, *Guid);
  });
  if (Table == nullptr) {
    if (It == F.Tables.end()) {
      return F.End(EFI_NOT_FOUND);
    }
    F.Tables.erase(It);
  } else if (It != F.Tables.end()) {
    It->VendorTable = Table;
  } else {
    F.Tables.push_back({*Guid, Table});
  }
  F.SyncTables();
  return F.End(EFI_SUCCESS);
}

// Busy-waits as firmware does, with the interrupt mask as the caller left it: the moments it
// passes happen in turn, and a moment's own Stall (a pre-empting caller that waits too) moves the
// clock on for this one as well.
EFI_STATUS EFIAPI Firmware::Stall(UINTN Microseconds) {
  Firmware &F = Live();
  EFI_STATUS Status;
  if (F.CallCounts[static_cast<size_t>(Service::Stall)] == StallLimit) {
    Fatal("Stall called " + std::to_string(StallLimit) +
          " times in one run: a wait that never ends, at simulated time " +
          std::to_string(F.Clock) + " us");
  }
  BootCall Call(Service::Stall);
  Call.Size = Microseconds;
  if (!F.Begin(std::move(Call), &Status)) {
    return Status;
  }
  const uint64_t Until = F.Clock + Microseconds;
  while (!F.Moments.empty() && F.Moments.front().Microsecond <= Until) {
    MOMENT Due = std::move(F.Moments.front());
    F.Moments.erase(F.Moments.begin());
    F.Clock = std::max(F.Clock, Due.Microsecond);
    Due.What();
  }
  F.Clock = std::max(F.Clock, Until);
  return F.End(EFI_SUCCESS);
}

} // namespace sim
