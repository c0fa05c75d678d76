// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated firmware's state: its tables, handles and pool records, the record of every boot
// service call with the failures injected into it, and the queries tests make; the services
// themselves are in BootServices.cpp.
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

// Backs a boot services table whose functions take no object pointer, so they reach the simulated
// state through this one pointer, set by the constructor and cleared by the destructor. Begin
// journals and counts a call and checks it against the injected failures, and End stores the
// resulting status. Handles are heap records whose addresses serve as EFI_HANDLE values; Reset
// parks them in Spare, and NewHandle takes them from there before allocating. The queries read the
// handle, table and pool records directly, so asking leaves no trace in the journal.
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
// FillUnexpected writes this many pointers starting at RaiseTPL, so the names have to follow the
// member order of EFI_BOOT_SERVICES, with Reserved keeping its slot. A dropped or added name would
// shift the reports and the range written.
constexpr size_t ServiceCount = sizeof(ServiceNames) / sizeof(ServiceNames[0]);
static_assert(ServiceCount == 44);

// One function is instantiated per slot, which lets a stub know its name without an argument:
// Unexpected<8> reports SetTimer. The status is what the caller gets if Fault returns.
template <size_t N>
EFI_STATUS EFIAPI Unexpected() {
  Fault(std::string("unexpected boot service call: ") + ServiceNames[N]);
  return EFI_UNSUPPORTED;
}

// The fold expands to one assignment per index, so Slots must point at the first of that many
// consecutive pointer-sized members.
template <size_t... N>
void FillUnexpected(VOID **Slots, std::index_sequence<N...>) {
  ((Slots[N] = reinterpret_cast<VOID *>(&Unexpected<N>)), ...);
}

// Bytes of a device path up to and including its end-of-entire-path node.
size_t DevicePathSize(const VOID *Path) {
  const auto *Node = static_cast<const UINT8 *>(Path);
  size_t Size = 0;
  for (;;) {
    // The length is a 16-bit little-endian field at offset 2 that counts the node's own 4-byte
    // header. A 20-byte node followed by the 4-byte end node gives a total of 24.
    size_t Length = Node[Size + 2] | (Node[Size + 3] << 8);
    // A length below the header size cannot be a node, and a zero would keep the walk on the same
    // bytes forever.
    if (Length < 4) {
      Fault("malformed device path node of length " + std::to_string(Length));
      return Size + 4;
    }
    // Tested before Size moves on, while it still points at this node. Type 0x7F with another
    // subtype ends only one instance of a path, so the walk continues past it.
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
  Services.Stall = Stall;

  System.Hdr.Signature = 0x5453595320494249ULL; // "IBI SYST"
  System.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  System.BootServices = &Services;

  InitialHandles();
}

// Expects Handles to be empty, so that the image's handle comes first. The interface is just the
// address of a member: what counts is that it is not null, since Interface reports null for an
// absent protocol.
void Firmware::InitialHandles() {
  HANDLE *Loaded = NewHandle();
  Loaded->Protocols.push_back({EFI_LOADED_IMAGE_PROTOCOL_GUID, &LoadedImageStandIn});
  // Set anew each time because the handle can change: if Reset parks A, B and C in that order,
  // NewHandle takes C from the back. Fetch ImageHandle again after a reset.
  Image = Loaded;
}

// A handle with no protocols: one that a reset gave back, with its memory, or a new one.
Firmware::HANDLE *Firmware::NewHandle() {
  if (Spare.empty()) {
    // Each handle is its own allocation, so its address survives growth of the vector and the move
    // to Spare and back.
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
  Clock = 0;
  Moments.clear();
}

void Firmware::At(uint64_t Microsecond, std::function<void()> What) {
  auto Later = std::upper_bound(
      Moments.begin(), Moments.end(), Microsecond,
      [](uint64_t Time, const MOMENT &Moment) { return Time < Moment.Microsecond; });
  Moments.insert(Later, {Microsecond, std::move(What)});
}

// Aborts if Fault returns, because there is no object to give a reference to.
Firmware &Firmware::Live() {
  if (LiveFirmware == nullptr) {
    Fault("boot service called with no simulated firmware live");
    std::abort();
  }
  return *LiveFirmware;
}

// Records the call; returns false when an injected failure answers it instead.
bool Firmware::Begin(BootCall Call, EFI_STATUS *Injected) {
  // Read now because Call is moved into the journal below.
  Service What = Call.What;
  // Counted before the comparison, so occurrences start at 1: with FailCall(AllocatePool, 2, S)
  // the first allocation passes and the second gets S.
  unsigned Occurrence = ++CallCounts[static_cast<size_t>(What)];
  // Journaled before the failures are looked at, so an injected failure shows up in the record
  // too. The first matching failure wins.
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

// The status goes to whichever call was journaled last, so this has to run before another call is
// recorded.
EFI_STATUS Firmware::End(EFI_STATUS Status) {
  Log.LastCall().Status = Status;
  return Status;
}

void Firmware::FailCall(Service What, unsigned Occurrence, EFI_STATUS Status) {
  Failures.push_back({false, What, Occurrence, 0, Status});
}

void Firmware::FailCallAt(size_t Index, EFI_STATUS Status) {
  // The service and occurrence are fillers: Begin ignores both when ByIndex is set.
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

// Includes lookups that failed, since status is not considered.
std::vector<EFI_GUID> Firmware::Lookups() const {
  std::vector<EFI_GUID> Out;
  for (const auto &C : CallsTo(Service::LocateProtocol)) {
    Out.insert(Out.end(), C.Guids.begin(), C.Guids.end());
  }
  return Out;
}

// Compares addresses without dereferencing Handle, so an unknown value just gives null. Handles
// parked in Spare are not found.
Firmware::HANDLE *Firmware::Find(EFI_HANDLE Handle) const {
  for (const auto &H : Handles) {
    if (H.get() == Handle) {
      return H.get();
    }
  }
  return nullptr;
}

// Bypasses Begin and NotifyInstall: the install is not journaled, cannot be made to fail and
// signals no event.
EFI_HANDLE Firmware::Publish(const EFI_GUID &Guid, VOID *Interface) {
  HANDLE *Published = NewHandle();
  Published->Protocols.push_back({Guid, Interface});
  return Published;
}

// Null can mean an unknown handle, a missing protocol or one installed with a null interface.
// HandlesWith therefore skips the last kind, while ProtocolsOn still lists it.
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
    // Sizes are compared first so that memcmp stays within both paths.
    if (Other != nullptr && DevicePathSize(Other) == Size && std::memcmp(Other, Path, Size) == 0) {
      return true;
    }
  }
  return false;
}

// Needed after each change to Tables, since growth can move the array that the system table points
// at.
void Firmware::SyncTables() {
  System.NumberOfTableEntries = Tables.size();
  System.ConfigurationTable = Tables.empty() ? nullptr : Tables.data();
}

} // namespace sim
