// SPDX-License-Identifier: BSD-2-Clause-Patent
// A UEFI firmware's boot services, as far as a driver can tell: a handle and protocol database,
// configuration tables, pool with accounting by type and size, and events that an install of a
// protocol signals to the modules that asked to be told of it. Every call is recorded, and any
// call can be made to fail. One instance is live at a time (boot services take no This).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "Journal.h"
#include "firmware/Uefi.h"

namespace sim {

// Event types and task priority levels of CreateEvent that the firmware handles.
inline constexpr UINT32 EvtNotifySignal = 0x00000200;
inline constexpr EFI_TPL TplCallback = 8;

class Firmware {
public:
  explicit Firmware(Journal &Log);
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() { return &System; }
  EFI_BOOT_SERVICES *BootServices() { return &Services; }
  // The handle of the image under test; it carries a loaded-image interface, as in firmware.
  EFI_HANDLE ImageHandle() const { return Image; }

  // What another module would do: installs Interface on a new handle.
  EFI_HANDLE Publish(const EFI_GUID &Guid, VOID *Interface);
  VOID *Interface(EFI_HANDLE Handle, const EFI_GUID &Guid) const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Guid) const;
  std::vector<EFI_GUID> ProtocolsOn(EFI_HANDLE Handle) const;
  size_t HandleCount() const { return Handles.size(); }
  // The table under Guid, or null.
  VOID *ConfigurationTable(const EFI_GUID &Guid) const;

  struct POOL_BLOCK {
    EFI_MEMORY_TYPE Type;
    size_t Size;
  };
  // Blocks not yet freed, by address.
  const std::pmr::map<const VOID *, POOL_BLOCK> &LivePool() const { return Pool; }
  size_t LiveBytes(EFI_MEMORY_TYPE Type) const;
  size_t LiveBlocks(EFI_MEMORY_TYPE Type) const;
  // Fresh pool holds this byte everywhere: firmware does not clear what it hands out.
  static constexpr uint8_t PoolFill = 0xAF;

  // Every boot service call so far, in order, with its arguments and status.
  const std::vector<BootCall> &Calls() const { return Log.Calls(); }
  std::vector<BootCall> CallsTo(Service What) const;
  // The GUIDs that LocateProtocol was asked for, in order.
  std::vector<EFI_GUID> Lookups() const;

  // The Occurrence-th call (from 1) of What returns Status and does nothing else.
  void FailCall(Service What, unsigned Occurrence, EFI_STATUS Status);
  // The Index-th call (from 0) of any service returns Status and does nothing else.
  void FailCallAt(size_t Index, EFI_STATUS Status);
  // What a failed allocation or lookup made to fail leaves in its output: firmware may leave
  // anything there. Null leaves the output as the caller had it.
  VOID *OutputOnFailure = nullptr;

  // Simulated time, in microseconds from the machine's start; only Stall makes it pass.
  uint64_t Now() const { return Clock; }
  // Something that happens at a moment of simulated time (bytes arriving on a line, a caller
  // that pre-empts the one waiting): the Stall that passes the moment runs it, with the clock at
  // that moment, in order of time. A moment already past runs at the next Stall.
  void At(uint64_t Microsecond, std::function<void()> What);
  // Stalls after which a wait counts as one that never ends: the program stops with one line,
  // before the record of calls fills the memory. A 1 s wait in 50 us steps is 20,000.
  static constexpr unsigned StallLimit = 1U << 20;

  // Back to the state of a new firmware, without giving up what it has allocated for itself.
  // Pool still live is freed.
  void Reset();

private:
  struct PROTOCOL {
    EFI_GUID Guid;
    VOID *Interface;
  };
  struct HANDLE {
    std::vector<PROTOCOL> Protocols;
  };
  struct EVENT {
    UINT32 Type;
    EFI_EVENT_NOTIFY Notify;
    VOID *Context;
    bool Closed = false;
  };
  // A protocol whose installs signal an event; the handles installed since the last lookup
  // through this registration wait in Fresh.
  struct REGISTRATION {
    EFI_GUID Guid;
    EFI_EVENT Event;
    std::vector<EFI_HANDLE> Fresh;
  };

  static Firmware &Live();
  static std::vector<PROTOCOL> TakePairs(va_list Args);
  bool Begin(BootCall Call, EFI_STATUS *Injected);
  EFI_STATUS End(EFI_STATUS Status);
  EFI_STATUS LeaveOutput(VOID **Output, EFI_STATUS Status) const;
  void InitialHandles();
  HANDLE *NewHandle();
  EVENT *FindEvent(EFI_EVENT Event);
  // Tells every registration of the GUIDs just installed on Target, as firmware does before the
  // install returns.
  void NotifyInstall(EFI_HANDLE Target, const std::vector<PROTOCOL> &Installed);
  HANDLE *Find(EFI_HANDLE Handle) const;
  bool DevicePathInstalled(const VOID *Path) const;
  void SyncTables();

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer);
  static EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
  static EFI_STATUS EFIAPI InstallMultiple(EFI_HANDLE *Handle, ...);
  static EFI_STATUS EFIAPI UninstallMultiple(EFI_HANDLE Handle, ...);
  static EFI_STATUS EFIAPI InstallConfigurationTable(EFI_GUID *Guid, VOID *Table);
  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                       VOID *Context, EFI_EVENT *Event);
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event);
  static EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event,
                                                  VOID **Registration);
  static EFI_STATUS EFIAPI Stall(UINTN Microseconds);

  Journal &Log;
  EFI_SYSTEM_TABLE System{};
  EFI_BOOT_SERVICES Services{};
  std::vector<std::unique_ptr<HANDLE>> Handles;
  std::vector<std::unique_ptr<HANDLE>> Spare;
  EFI_HANDLE Image = nullptr;
  uint64_t LoadedImageStandIn = 0;
  std::vector<EFI_CONFIGURATION_TABLE> Tables;
  // The records of live pool keep their memory for reuse, so that a machine that is reset
  // allocates nothing new for them.
  std::pmr::unsynchronized_pool_resource PoolRecords;
  std::pmr::map<const VOID *, POOL_BLOCK> Pool{&PoolRecords};
  std::vector<std::unique_ptr<EVENT>> Events;
  std::vector<std::unique_ptr<REGISTRATION>> Registrations;
  unsigned CallCounts[ServiceKinds] = {};
  struct FAILURE {
    bool ByIndex;
    Service What;
    unsigned Occurrence;
    size_t Index;
    EFI_STATUS Status;
  };
  std::vector<FAILURE> Failures;
  struct MOMENT {
    uint64_t Microsecond;
    std::function<void()> What;
  };
  uint64_t Clock = 0;
  // Ordered by time; those of one moment in the order they were given.
  std::vector<MOMENT> Moments;
};

} // namespace sim
