// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Boot.h"

#include "ArmTimer.h"
#include "LegacySerialDxe/Settings.h"
#include "Report.h"

constinit EFI_SYSTEM_TABLE *St = nullptr;
constinit EFI_BOOT_SERVICES *Bs = nullptr;
constinit EFI_HANDLE Self = nullptr;
constinit EFI_LOADED_IMAGE_PROTOCOL *SelfImage = nullptr;

UINT32 UartAddress() {
  return WindowOffset + PlatformUartBases[SerialPortIndex];
}

UINTN UartIrq() {
  return PlatformIrqOf(PlatformUartBases[SerialPortIndex]);
}

UINT32 RingCapacity() {
  return SerialRxBufferEntries - 2;
}

UINT32 TerminalRate() {
  // Half the ring in 20 ms, at ten bits a byte: capacity / 2 * 10 / 0.020 s.
  UINT32 Rate = RingCapacity() * 250;
  return Rate < 115200 ? Rate : 115200;
}

VOID *Locate(const EFI_GUID &Guid) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Bs->LocateProtocol(GuidArg(Guid), nullptr, &Interface))) {
    return nullptr;
  }
  return Interface;
}

VOID *ConfigTable(const EFI_GUID &Guid) {
  for (UINTN I = 0; I < St->NumberOfTableEntries; ++I) {
    if (GuidEqual(St->ConfigurationTable[I].VendorGuid, Guid)) {
      return St->ConfigurationTable[I].VendorTable;
    }
  }
  return nullptr;
}

UINTN HandleCount(const EFI_GUID &Guid) {
  UINTN Size = 0;
  EFI_HANDLE None = nullptr;
  EFI_STATUS Status = Bs->LocateHandle(ByProtocol, GuidArg(Guid), nullptr, &Size, &None);
  return Status == EFI_BUFFER_TOO_SMALL ? Size / sizeof(EFI_HANDLE) : 0;
}

VOID Wait(UINT32 Microseconds) {
  UINT64 End = ArmCounter() + Divide(UINT64{Microseconds} * ArmTimerFrequency, 1000000);
  while (ArmCounter() < End) {
    __asm__ volatile("wfi" ::: "memory");
  }
}

bool TimerEventFires(UINT32 WithinMs) {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Event))) {
    return false;
  }
  bool Fired = false;
  if (!EFI_ERROR(Bs->SetTimer(Event, TimerRelative, 10000))) {
    // Stall polls the counter: it returns even when no interrupt gets through.
    for (UINT32 I = 0; I < WithinMs && !Fired; ++I) {
      (VOID) Bs->Stall(1000);
      Fired = Bs->CheckEvent(Event) == EFI_SUCCESS;
    }
  }
  (VOID) Bs->CloseEvent(Event);
  return Fired;
}

UINT64 Divide(UINT64 Dividend, UINT64 Divisor) {
  UINT64 Quotient = 0;
  UINT64 Rest = 0;
  for (int Bit = 63; Bit >= 0; --Bit) {
    Rest = (Rest << 1) | ((Dividend >> Bit) & 1);
    if (Rest >= Divisor) {
      Rest -= Divisor;
      Quotient |= UINT64{1} << Bit;
    }
  }
  return Quotient;
}

bool BytesEqual(const VOID *A, const VOID *B, UINTN Count) {
  const auto *P = static_cast<const UINT8 *>(A);
  const auto *Q = static_cast<const UINT8 *>(B);
  for (UINTN I = 0; I < Count; ++I) {
    if (P[I] != Q[I]) {
      return false;
    }
  }
  return true;
}

VOID CopyBytes(VOID *Dest, const VOID *Src, UINTN Count) {
  auto *D = static_cast<UINT8 *>(Dest);
  const auto *S = static_cast<const UINT8 *>(Src);
  for (UINTN I = 0; I < Count; ++I) {
    D[I] = S[I];
  }
}

UINTN PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  constexpr UINTN Limit = 1024;
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Path);
  UINTN Total = 0;
  while (Total + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Limit) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Total);
    UINTN Length = NodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    Total += Length;
    if (IsEndNode(Node)) {
      return Total;
    }
  }
  return 0;
}

EFI_DEVICE_PATH_PROTOCOL *AppendNode(const EFI_DEVICE_PATH_PROTOCOL *Prefix, const VOID *Node,
                                     UINTN NodeBytes) {
  UINTN PrefixBytes = PathBytes(Prefix);
  if (PrefixBytes == 0) {
    return nullptr;
  }
  PrefixBytes -= sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINTN Total = PrefixBytes + NodeBytes + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  VOID *Buffer = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, Total, &Buffer))) {
    return nullptr;
  }
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  CopyBytes(Bytes, Prefix, PrefixBytes);
  CopyBytes(Bytes + PrefixBytes, Node, NodeBytes);
  UINT8 *End = Bytes + PrefixBytes + NodeBytes;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  End[3] = 0;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Buffer);
}

EFI_DEVICE_PATH_PROTOCOL *BootFilePath(const CHAR16 *Name) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(SelfImage->DeviceHandle, GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID),
                                   &Interface))) {
    return nullptr;
  }
  struct {
    EFI_DEVICE_PATH_PROTOCOL Header;
    CHAR16 Name[40];
  } Node;
  UINTN Chars = 0;
  while (Name[Chars] != 0) {
    if (++Chars == sizeof(Node.Name) / sizeof(CHAR16)) {
      return nullptr;
    }
  }
  const UINTN NodeBytes = sizeof(Node.Header) + (Chars + 1) * sizeof(CHAR16);
  Node.Header = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {static_cast<UINT8>(NodeBytes), 0}};
  CopyBytes(Node.Name, Name, (Chars + 1) * sizeof(CHAR16));
  return AppendNode(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface), &Node, NodeBytes);
}

namespace {

// The root folder of the boot disk's file system.
EFI_STATUS OpenBootRoot(EFI_FILE_PROTOCOL **Root) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = Bs->HandleProtocol(SelfImage->DeviceHandle,
                                         GuidArg(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  return Fs->OpenVolume(Fs, Root);
}

} // namespace

EFI_STATUS WriteBootFile(const CHAR16 *Path, const VOID *Buffer, UINTN Size) {
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = OpenBootRoot(&Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, Path,
                      EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (!EFI_ERROR(Status)) {
    Status = File->Write(File, &Size, Buffer);
    EFI_STATUS Closed = File->Close(File);
    Status = EFI_ERROR(Status) ? Status : Closed;
  }
  (VOID) Root->Close(Root);
  return Status;
}

bool ReadBootFile(const char *Name, const CHAR16 *Path, VOID *Buffer, UINTN *Size) {
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (EFI_ERROR(OpenBootRoot(&Root))) {
    return Fail(Name, "the boot disk has no file system, or it cannot be opened");
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    (VOID) Root->Close(Root);
    CountFailure();
    FailLine(Name).S("no ").W(Path).S(" on the boot disk").Emit();
    return false;
  }
  Status = File->Read(File, Size, Buffer);
  (VOID) File->Close(File);
  (VOID) Root->Close(Root);
  if (EFI_ERROR(Status)) {
    CountFailure();
    FailLine(Name).S("cannot read ").W(Path).Emit();
    return false;
  }
  return true;
}

namespace {

struct NAMED_IMAGE {
  const char *Name;
  UINTN Base;
  UINTN Size;
};
constinit NAMED_IMAGE Images[4] = {};
constinit UINT32 ImageCount = 0;

} // namespace

VOID NameImage(const char *Name, UINTN Base, UINTN Size) {
  if (ImageCount < sizeof(Images) / sizeof(Images[0])) {
    Images[ImageCount++] = {Name, Base, Size};
  }
}

const char *ImageHolding(UINTN Address, UINTN *Offset) {
  for (UINT32 I = 0; I < ImageCount; ++I) {
    if (Address - Images[I].Base < Images[I].Size) {
      *Offset = Address - Images[I].Base;
      return Images[I].Name;
    }
  }
  return nullptr;
}

bool InImage(const VOID *Pointer, const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  UINTN Base = reinterpret_cast<UINTN>(Image->ImageBase);
  UINTN At = reinterpret_cast<UINTN>(Pointer);
  return At >= Base && At - Base < Image->ImageSize;
}

const EFI_LOADED_IMAGE_PROTOCOL *LoadedImage(const char *Name, EFI_HANDLE Image) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(Image, GuidArg(EFI_LOADED_IMAGE_PROTOCOL_GUID), &Interface))) {
    return nullptr;
  }
  auto *Loaded = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  Info()
      .S(Name)
      .S(" at ")
      .X(reinterpret_cast<UINTN>(Loaded->ImageBase))
      .S(", ")
      .X(Loaded->ImageSize)
      .S(" bytes")
      .Emit();
  NameImage(Name, reinterpret_cast<UINTN>(Loaded->ImageBase),
            static_cast<UINTN>(Loaded->ImageSize));
  return Loaded;
}

VOID BootInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  St = SystemTable;
  Bs = SystemTable->BootServices;
  Self = ImageHandle;
  ReportInit(SystemTable);
}

VOID Finish() {
  ReportDone();
  St->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  for (;;) {
  }
}

// The compiler may turn structure copies and clears into these calls; nothing else provides them.
extern "C" VOID *memcpy(VOID *Dest, const VOID *Src, UINTN Count) {
  CopyBytes(Dest, Src, Count);
  return Dest;
}

extern "C" VOID *memset(VOID *Dest, int Value, UINTN Count) {
  auto *D = static_cast<volatile UINT8 *>(Dest);
  for (UINTN I = 0; I < Count; ++I) {
    D[I] = static_cast<UINT8>(Value);
  }
  return Dest;
}
