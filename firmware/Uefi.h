// SPDX-License-Identifier: BSD-2-Clause-Patent
// UEFI base types, status values, and the system and boot services tables, declared in the UEFI
// member order so that offsets match real firmware. Freestanding: no library headers.
#pragma once

#define EFIAPI

using UINT8 = unsigned char;
using UINT16 = unsigned short;
using UINT32 = unsigned int;
using UINT64 = unsigned long long;
using INT32 = int;
// Pointer-sized, from the language itself: library headers may redefine the compiler's macros.
using UINTN = decltype(sizeof(0));
using INTN = decltype(static_cast<char *>(nullptr) - static_cast<char *>(nullptr));
using BOOLEAN = UINT8;
using CHAR8 = char;
using CHAR16 = char16_t;
using VOID = void;

// Addresses are cast to UINTN and back, so it must be exactly as wide as a pointer.
static_assert(sizeof(UINT32) == 4 && sizeof(UINT64) == 8 && sizeof(UINTN) == sizeof(VOID *));

inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

using EFI_STATUS = UINTN;
using EFI_HANDLE = VOID *;
using EFI_EVENT = VOID *;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = UINT64;

// An error status has the top bit of the native word set.
inline constexpr EFI_STATUS EfiErrorBit = static_cast<EFI_STATUS>(1)
                                          << (sizeof(EFI_STATUS) * 8 - 1);
// EfiError(2) is 0x80000002 where the native word has 32 bits and 0x8000000000000002 where it has
// 64, so a status must not be stored in a fixed-width type.
constexpr EFI_STATUS EfiError(UINTN Code) {
  return EfiErrorBit | Code;
}
// Reading the status as signed makes the top bit the sign. Warnings, which are nonzero without
// that bit, therefore do not count as errors.
constexpr bool EFI_ERROR(EFI_STATUS Status) {
  return static_cast<INTN>(Status) < 0;
}

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiError(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = EfiError(3);
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiError(5);
inline constexpr EFI_STATUS EFI_NOT_READY = EfiError(6);
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiError(7);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiError(9);
inline constexpr EFI_STATUS EFI_NOT_FOUND = EfiError(14);
inline constexpr EFI_STATUS EFI_TIMEOUT = EfiError(18);
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = EfiError(20);

// The first three fields are integers in native byte order and Data4 is plain bytes, so a GUID's
// printed form does not match its memory byte for byte on a little-endian machine.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

// Compares member by member, without casts, so that it also works in constant expressions.
constexpr bool GuidEqual(const EFI_GUID &A, const EFI_GUID &B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) {
    return false;
  }
  for (UINTN I = 0; I < 8; ++I) {
    if (A.Data4[I] != B.Data4[I]) {
      return false;
    }
  }
  return true;
}

// The values are passed to the firmware as numbers, so the order is fixed. Boot-services memory
// returns to the system after ExitBootServices, while runtime-services memory stays reserved.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
};

// With the last two types, the address passed to AllocatePages is also an input: the highest
// acceptable one, or the exact one wanted.
enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress };
enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE };
enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };
// TimerRelative fires once and TimerPeriodic repeats; times are in units of 100 ns.
enum EFI_TIMER_DELAY : UINT32 { TimerCancel, TimerPeriodic, TimerRelative };

// Length counts the whole node, this header included, low byte first: a 20-byte node holds {20,
// 0}. As two bytes it needs no alignment, since nodes follow each other without padding.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};

// Heads both tables below and takes 24 bytes.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  // Computed over HeaderSize bytes with this field taken as zero; it must be renewed after any
  // change to the table.
  UINT32 CRC32;
  UINT32 Reserved;
};

// Used through pointers only, so their layout is not needed here.
struct EFI_MEMORY_DESCRIPTOR;
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_RUNTIME_SERVICES;

using EFI_EVENT_NOTIFY = VOID(EFIAPI *)(EFI_EVENT Event, VOID *Context);

// The firmware fills this table and callers reach each service by its offset. A service nobody
// calls must still keep its place, or every later call would land in the wrong function.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Returns the previous level, which the caller hands to RestoreTPL.
  EFI_TPL(EFIAPI *RaiseTPL)(EFI_TPL NewTpl);
  VOID(EFIAPI *RestoreTPL)(EFI_TPL OldTpl);

  // Memory is 64 bits wide even on 32-bit machines; a page is 4 KiB.
  EFI_STATUS(EFIAPI *AllocatePages)
  (EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS(EFIAPI *FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  // MapKey identifies this state of the map, and ExitBootServices refuses a key that is out of
  // date.
  EFI_STATUS(EFIAPI *GetMemoryMap)
  (UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey, UINTN *DescriptorSize,
   UINT32 *DescriptorVersion);
  EFI_STATUS(EFIAPI *AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS(EFIAPI *FreePool)(VOID *Buffer);

  EFI_STATUS(EFIAPI *CreateEvent)
  (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
   EFI_EVENT *Event);
  EFI_STATUS(EFIAPI *SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EFI_STATUS(EFIAPI *WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
  EFI_STATUS(EFIAPI *SignalEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CloseEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CheckEvent)(EFI_EVENT Event);

  // A Handle that points to null makes the firmware create a new handle and store it there.
  EFI_STATUS(EFIAPI *InstallProtocolInterface)
  (EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  EFI_STATUS(EFIAPI *ReinstallProtocolInterface)
  (EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *OldInterface, VOID *NewInterface);
  EFI_STATUS(EFIAPI *UninstallProtocolInterface)
  (EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface);
  EFI_STATUS(EFIAPI *HandleProtocol)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
  // Keeps the slot at offset 92 on 32-bit targets, so that the services after it stay in place.
  VOID *Reserved;
  EFI_STATUS(EFIAPI *RegisterProtocolNotify)
  (EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  EFI_STATUS(EFIAPI *LocateHandle)
  (EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey, UINTN *BufferSize,
   EFI_HANDLE *Buffer);
  EFI_STATUS(EFIAPI *LocateDevicePath)
  (EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device);
  // Adds or replaces the entry for Guid; a null Table removes it.
  EFI_STATUS(EFIAPI *InstallConfigurationTable)(EFI_GUID *Guid, VOID *Table);

  EFI_STATUS(EFIAPI *LoadImage)
  (BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
   VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle);
  EFI_STATUS(EFIAPI *StartImage)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  EFI_STATUS(EFIAPI *Exit)
  (EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
  EFI_STATUS(EFIAPI *UnloadImage)(EFI_HANDLE ImageHandle);
  EFI_STATUS(EFIAPI *ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);

  EFI_STATUS(EFIAPI *GetNextMonotonicCount)(UINT64 *Count);
  EFI_STATUS(EFIAPI *Stall)(UINTN Microseconds);
  EFI_STATUS(EFIAPI *SetWatchdogTimer)
  (UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData);

  EFI_STATUS(EFIAPI *ConnectController)
  (EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
  EFI_STATUS(EFIAPI *DisconnectController)
  (EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle);

  EFI_STATUS(EFIAPI *OpenProtocol)
  (EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle,
   EFI_HANDLE ControllerHandle, UINT32 Attributes);
  EFI_STATUS(EFIAPI *CloseProtocol)
  (EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
  EFI_STATUS(EFIAPI *OpenProtocolInformation)
  (EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
   UINTN *EntryCount);

  EFI_STATUS(EFIAPI *ProtocolsPerHandle)
  (EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount);
  // The firmware allocates Buffer from pool, and the caller frees it with FreePool.
  EFI_STATUS(EFIAPI *LocateHandleBuffer)
  (EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey, UINTN *NoHandles,
   EFI_HANDLE **Buffer);
  EFI_STATUS(EFIAPI *LocateProtocol)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  // The arguments are pairs of GUID and interface pointers, ended by a null. If one pair fails,
  // those already installed are removed again.
  EFI_STATUS(EFIAPI *InstallMultipleProtocolInterfaces)(EFI_HANDLE *Handle, ...);
  EFI_STATUS(EFIAPI *UninstallMultipleProtocolInterfaces)(EFI_HANDLE Handle, ...);

  EFI_STATUS(EFIAPI *CalculateCrc32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);
  // CopyMem and SetMem return no status, so there is nothing to check after them.
  VOID(EFIAPI *CopyMem)(VOID *Destination, VOID *Source, UINTN Length);
  VOID(EFIAPI *SetMem)(VOID *Buffer, UINTN Size, UINT8 Value);
  EFI_STATUS(EFIAPI *CreateEventEx)
  (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, const VOID *NotifyContext,
   const EFI_GUID *EventGroup, EFI_EVENT *Event);
};

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};

// Consumers find the boot services and the configuration tables through this one table. Changing a
// member, such as a console pointer, makes Hdr.CRC32 stale.
struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // The number of elements in the ConfigurationTable array, which has no end marker to rely on.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};

// Offsets that real 32-bit firmware relies on; checked where pointers are 32-bit.
inline constexpr bool Is32BitImage = sizeof(VOID *) == 4;
// The 24-byte header and five pointers come first: 24 + 5 * 4 = 44.
static_assert(!Is32BitImage || __builtin_offsetof(EFI_BOOT_SERVICES, AllocatePool) == 44);
static_assert(!Is32BitImage || __builtin_offsetof(EFI_BOOT_SERVICES, FreePool) == 48);
static_assert(!Is32BitImage ||
              __builtin_offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 108);
static_assert(!Is32BitImage || __builtin_offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 172);
static_assert(!Is32BitImage ||
              __builtin_offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 176);
static_assert(!Is32BitImage ||
              __builtin_offsetof(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces) == 180);
// The table has 44 pointer-sized members after its header, 200 bytes in all; this catches a member
// added or dropped after the last offset checked above.
static_assert(!Is32BitImage || sizeof(EFI_BOOT_SERVICES) == 24 + 44 * 4);
// Header 24, then nine 4-byte members: 24 + 9 * 4 = 60.
static_assert(!Is32BitImage || __builtin_offsetof(EFI_SYSTEM_TABLE, BootServices) == 60);
static_assert(!Is32BitImage || __builtin_offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 64);
static_assert(!Is32BitImage || __builtin_offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68);
