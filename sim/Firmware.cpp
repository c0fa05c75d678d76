// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Firmware.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Fault.h"
#include "firmware/Guids.h"

namespace sim {

namespace {

Firmware *LiveFirmware = nullptr;

// Boot services a driver of this kind has no business calling: each reports itself.
constexpr const char *ServiceNames[] = {"RaiseTPL",
                                        "RestoreTPL",
                                        "AllocatePages",
                                        "FreePages",
                                        "GetMemoryMap",
                                        "AllocatePool",
                                        "FreePool",
                                        "CreateEvent",
                                        "SetTimer",
                                        "WaitForEvent",
                                        "SignalEvent",
                                        "CloseEvent",
                                        "CheckEvent",
                                        "InstallProtocolInterface",
                                        "ReinstallProtocolInterface",
                                        "UninstallProtocolInterface",
                                        "HandleProtocol",
                                        "Reserved",
                                        "RegisterProtocolNotify",
                                        "LocateHandle",
                                        "LocateDevicePath",
                                        "InstallConfigurationTable",
                                        "LoadImage",
                                        "StartImage",
                                        "Exit",
                                        "UnloadImage",
                                        "ExitBootServices",
                                        "GetNextMonotonicCount",
                                        "Stall",
                                        "SetWatchdogTimer",
                                        "ConnectController",
                                        "DisconnectController",
                                        "OpenProtocol",
                                        "CloseProtocol",
                                        "OpenProtocolInformation",
                                        "ProtocolsPerHandle",
                                        "LocateHandleBuffer",
                                        "LocateProtocol",
                                        "InstallMultipleProtocolInterfaces",
                                        "UninstallMultipleProtocolInterfaces",
                                        "CalculateCrc32",
                                        "CopyMem",
                                        "SetMem",
                                        "CreateEventEx"};
constexpr size_t ServiceCount = sizeof(ServiceNames) / sizeof(ServiceNames[0]);
static_assert(ServiceCount == 44);

template <size_t N>
EFI_STATUS EFIAPI Unexpected() {
  Fault(std::string("unexpected boot service call: ") + ServiceNames[N]);
  return EFI_UNSUPPORTED;
}

template <size_t... N>
void FillUnexpected(VOID **Slots, std::index_sequence<N...>) {
  ((Slots[N] = reinterpret_cast<VOID *>(&Unexpected<N>)), ...);
}

// Bytes of a device path up to and including its end-of-entire-path node.
size_t DevicePathSize(const VOID *Path) {
  const auto *Node = static_cast<const UINT8 *>(Path);
  size_t Size = 0;
  for (;;) {
    size_t Length = Node[Size + 2] | (Node[Size + 3] << 8);
    if (Length < 4) {
      Fault("malformed device path node of length " + std::to_string(Length));
      return Size + 4;
    }
    bool End = Node[Size] == 0x7F && Node[Size + 1] == 0xFF;
    Size += Length;
    if (End) {
      return Size;
    }
  }
}

} // namespace

Firmware::Firmware(Journal &Log) : Log(Log) {
  if (LiveFirmware != nullptr) {
    Fault("a second simulated firmware while one is live");
  }
  LiveFirmware = this;

  FillUnexpected(reinterpret_cast<VOID **>(&Services.RaiseTPL),
                 std::make_index_sequence<ServiceCount>{});
  Services.Hdr.Signature = 0x56524553544f4f42ULL; // "BOOTSERV"
  Services.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  Services.AllocatePool = AllocatePool;
  Services.FreePool = FreePool;
  Services.LocateProtocol = LocateProtocol;
  Services.HandleProtocol = HandleProtocol;
  Services.InstallMultipleProtocolInterfaces = InstallMultiple;
  Services.UninstallMultipleProtocolInterfaces = UninstallMultiple;
  Services.InstallConfigurationTable = InstallConfigurationTable;
  Services.CreateEvent = CreateEvent;
  Services.CloseEvent = CloseEvent;
  Services.RegisterProtocolNotify = RegisterProtocolNotify;

  System.Hdr.Signature = 0x5453595320494249ULL; // "IBI SYST"
  System.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  System.BootServices = &Services;

  InitialHandles();
}

void Firmware::InitialHandles() {
  HANDLE *Loaded = NewHandle();
  Loaded->Protocols.push_back({EFI_LOADED_IMAGE_PROTOCOL_GUID, &LoadedImageStandIn});
  Image = Loaded;
}

// A handle with no protocols: one that a reset gave back, with its memory, or a new one.
Firmware::HANDLE *Firmware::NewHandle() {
  if (Spare.empty()) {
    Handles.push_back(std::make_unique<HANDLE>());
  } else {
    Handles.push_back(std::move(Spare.back()));
    Spare.pop_back();
  }
  return Handles.back().get();
}

Firmware::~Firmware() {
  for (auto &[Address, Block] : Pool) {
    std::free(const_cast<VOID *>(Address));
  }
  LiveFirmware = nullptr;
}

void Firmware::Reset() {
  for (auto &[Address, Block] : Pool) {
    std::free(const_cast<VOID *>(Address));
  }
  Pool.clear();
  for (auto &H : Handles) {
    H->Protocols.clear();
    Spare.push_back(std::move(H));
  }
  Handles.clear();
  InitialHandles();
  Tables.clear();
  SyncTables();
  Events.clear();
  Registrations.clear();
  std::fill(std::begin(CallCounts), std::end(CallCounts), 0U);
  Failures.clear();
  OutputOnFailure = nullptr;
}

Firmware &Firmware::Live() {
  if (LiveFirmware == nullptr) {
    Fault("boot service called with no simulated firmware live");
    std::abort();
  }
  return *LiveFirmware;
}

// Records the call; returns false when an injected failure answers it instead.
bool Firmware::Begin(BootCall Call, EFI_STATUS *Injected) {
  Service What = Call.What;
  unsigned Occurrence = ++CallCounts[static_cast<size_t>(What)];
  size_t Index = Log.AddCall(std::move(Call));
  for (const auto &F : Failures) {
    if ((F.ByIndex && F.Index == Index) ||
        (!F.ByIndex && F.What == What && F.Occurrence == Occurrence)) {
      *Injected = End(F.Status);
      return false;
    }
  }
  return true;
}

EFI_STATUS Firmware::LeaveOutput(VOID **Output, EFI_STATUS Status) const {
  if (Output != nullptr && OutputOnFailure != nullptr) {
    *Output = OutputOnFailure;
  }
  return Status;
}

EFI_STATUS Firmware::End(EFI_STATUS Status) {
  Log.LastCall().Status = Status;
  return Status;
}

void Firmware::FailCall(Service What, unsigned Occurrence, EFI_STATUS Status) {
  Failures.push_back({false, What, Occurrence, 0, Status});
}

void Firmware::FailCallAt(size_t Index, EFI_STATUS Status) {
  Failures.push_back({true, Service::AllocatePool, 0, Index, Status});
}

std::vector<BootCall> Firmware::CallsTo(Service What) const {
  std::vector<BootCall> Out;
  for (const auto &C : Calls()) {
    if (C.What == What) {
      Out.push_back(C);
    }
  }
  return Out;
}

std::vector<EFI_GUID> Firmware::Lookups() const {
  std::vector<EFI_GUID> Out;
  for (const auto &C : CallsTo(Service::LocateProtocol)) {
    Out.insert(Out.end(), C.Guids.begin(), C.Guids.end());
  }
  return Out;
}

Firmware::HANDLE *Firmware::Find(EFI_HANDLE Handle) const {
  for (const auto &H : Handles) {
    if (H.get() == Handle) {
      return H.get();
    }
  }
  return nullptr;
}

EFI_HANDLE Firmware::Publish(const EFI_GUID &Guid, VOID *Interface) {
  HANDLE *Published = NewHandle();
  Published->Protocols.push_back({Guid, Interface});
  return Published;
}

VOID *Firmware::Interface(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  const HANDLE *H = Find(Handle);
  if (H == nullptr) {
    return nullptr;
  }
  for (const auto &P : H->Protocols) {
    if (GuidEqual(P.Guid, Guid)) {
      return P.Interface;
    }
  }
  return nullptr;
}

std::vector<EFI_HANDLE> Firmware::HandlesWith(const EFI_GUID &Guid) const {
  std::vector<EFI_HANDLE> Out;
  for (const auto &H : Handles) {
    if (Interface(H.get(), Guid) != nullptr) {
      Out.push_back(H.get());
    }
  }
  return Out;
}

std::vector<EFI_GUID> Firmware::ProtocolsOn(EFI_HANDLE Handle) const {
  std::vector<EFI_GUID> Out;
  if (const HANDLE *H = Find(Handle)) {
    for (const auto &P : H->Protocols) {
      Out.push_back(P.Guid);
    }
  }
  return Out;
}

VOID *Firmware::ConfigurationTable(const EFI_GUID &Guid) const {
  for (const auto &T : Tables) {
    if (GuidEqual(T.VendorGuid, Guid)) {
      return T.VendorTable;
    }
  }
  return nullptr;
}

size_t Firmware::LiveBytes(EFI_MEMORY_TYPE Type) const {
  size_t Bytes = 0;
  for (const auto &[Address, Block] : Pool) {
    Bytes += Block.Type == Type ? Block.Size : 0;
  }
  return Bytes;
}

size_t Firmware::LiveBlocks(EFI_MEMORY_TYPE Type) const {
  size_t Count = 0;
  for (const auto &[Address, Block] : Pool) {
    Count += Block.Type == Type ? 1 : 0;
  }
  return Count;
}

bool Firmware::DevicePathInstalled(const VOID *Path) const {
  size_t Size = DevicePathSize(Path);
  for (const auto &H : Handles) {
    const VOID *Other = Interface(H.get(), EFI_DEVICE_PATH_PROTOCOL_GUID);
    if (Other != nullptr && DevicePathSize(Other) == Size && std::memcmp(Other, Path, Size) == 0) {
      return true;
    }
  }
  return false;
}

void Firmware::SyncTables() {
  System.NumberOfTableEntries = Tables.size();
  System.ConfigurationTable = Tables.empty() ? nullptr : Tables.data();
}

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

} // namespace sim
