// A UEFI firmware's boot services, as far as a driver can tell: a handle and protocol database,
// configuration tables, and pool with accounting by type and size. Every call is recorded, and
// any call can be made to fail. One instance is live at a time (boot services take no This).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Journal.h"
#include "firmware/Uefi.h"

namespace sim {

std::string GuidName(const EFI_GUID &Guid);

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
  std::vector<std::string> ProtocolsOn(EFI_HANDLE Handle) const;
  size_t HandleCount() const { return Handles.size(); }
  // The table under Guid, or null.
  VOID *ConfigurationTable(const EFI_GUID &Guid) const;

  struct POOL_BLOCK {
    EFI_MEMORY_TYPE Type;
    size_t Size;
  };
  // Blocks not yet freed, by address.
  const std::map<const VOID *, POOL_BLOCK> &LivePool() const { return Pool; }
  size_t LiveBytes(EFI_MEMORY_TYPE Type) const;
  size_t LiveBlocks(EFI_MEMORY_TYPE Type) const;
  // Fresh pool holds this byte everywhere: firmware does not clear what it hands out.
  static constexpr uint8_t PoolFill = 0xAF;

  struct CALL {
    std::string Service;
    std::string Detail;
    EFI_STATUS Status;
  };
  const std::vector<CALL> &Calls() const { return CallLog; }
  std::vector<std::string> CallsTo(const std::string &Service) const;

  // The Occurrence-th call (from 1) of Service returns Status and does nothing else.
  void FailCall(const std::string &Service, unsigned Occurrence, EFI_STATUS Status);
  // The Index-th call (from 0) of any service returns Status and does nothing else.
  void FailCallAt(size_t Index, EFI_STATUS Status);

private:
  struct PROTOCOL {
    EFI_GUID Guid;
    VOID *Interface;
  };
  struct HANDLE {
    std::vector<PROTOCOL> Protocols;
  };

  static Firmware &Live();
  static std::vector<PROTOCOL> TakePairs(va_list Args);
  static std::string Names(const std::vector<PROTOCOL> &Pairs);
  bool Begin(const std::string &Service, const std::string &Detail, EFI_STATUS *Injected);
  EFI_STATUS End(EFI_STATUS Status);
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

  Journal &Log;
  EFI_SYSTEM_TABLE System{};
  EFI_BOOT_SERVICES Services{};
  std::vector<std::unique_ptr<HANDLE>> Handles;
  EFI_HANDLE Image = nullptr;
  uint64_t LoadedImageStandIn = 0;
  std::vector<EFI_CONFIGURATION_TABLE> Tables;
  std::map<const VOID *, POOL_BLOCK> Pool;
  std::vector<CALL> CallLog;
  std::map<std::string, unsigned> CallCounts;
  struct FAILURE {
    std::string Service;
    unsigned Occurrence;
    size_t Index;
    EFI_STATUS Status;
  };
  std::vector<FAILURE> Failures;
};

} // namespace sim
