// The end-to-end test, run by ARM UEFI firmware as its boot application. Plain RAM at the
// driver's register addresses stands in for the UART and the timer block; the application loads
// LegacySerialDxe.efi from its own disk twice and checks, through nothing but the firmware's
// services, what the driver published and what it wrote. Then it shuts the machine down.
#include "CostCounts.h"
#include "E2eUefi.h"
#include "Report.h"
#include "SerialProbe.h"
#include "trace/TraceBuffer.h"

namespace {

constinit EFI_SYSTEM_TABLE *St = nullptr;
constinit EFI_BOOT_SERVICES *Bs = nullptr;
constinit EFI_HANDLE Self = nullptr;
constinit EFI_LOADED_IMAGE_PROTOCOL *SelfImage = nullptr;

// ---- The register window --------------------------------------------------------------------

constexpr EFI_PHYSICAL_ADDRESS WindowBase = 0xBD370000;
constexpr UINTN WindowPages = 4;
constexpr UINT32 WindowBytes = 0x4000;

// Offsets in the window.
constexpr UINT32 Uart = 0x0400;
constexpr UINT32 UartStatus = Uart + 0x04;
constexpr UINT32 UartIntClear = Uart + 0x0C;
constexpr UINT32 UartIntEnable = Uart + 0x10;
constexpr UINT32 UartTx = Uart + 0x14;
constexpr UINT32 Timer = 0x3800;
constexpr UINT32 TimerControl = Timer + 0x40;
constexpr UINT32 TimerA0 = Timer + 0xA0;

constexpr UINT32 TxReady = 1U << 2;
constexpr UINT32 RxEmpty = 1U << 4;
constexpr UINT32 UartIntMask = 0x206;

volatile UINT32 &Reg(UINT32 Offset) {
  return *reinterpret_cast<volatile UINT32 *>(static_cast<UINTN>(WindowBase) + Offset);
}

// What a word holds before the load, unless preset otherwise: its own offset, tagged, so that a
// write to any wrong place shows.
constexpr UINT32 Sentinel(UINT32 Offset) {
  return 0x5E000000 | Offset;
}

// +0x40 of the timer before the load, from the boot's config file.
constinit UINT32 TimerPreset = 0;

struct REG_VALUE {
  UINT32 Offset;
  UINT32 Value;
};

// The timer block once the driver has programmed it, with +0xA0 preset to all ones.
constexpr REG_VALUE TimerProgrammed[] = {
    {0x00, 199},        {0x08, 1},          {0x0C, 0},    {0x40, 6},
    {0x44, 0x000FFFFF}, {0x48, 0x000FFFFF}, {0x60, 0x0E}, {0x64, 0xFFFFFFFF},
    {0x68, 0xFFFFFFFF}, {0xA0, 0xFFFFFFF9}, {0xA8, 6},
};

UINT32 Preset(UINT32 Offset) {
  if (Offset == UartStatus) {
    return TxReady | RxEmpty;
  }
  if (Offset == TimerControl) {
    return TimerPreset;
  }
  if (Offset == TimerA0) {
    return 0xFFFFFFFF;
  }
  return Sentinel(Offset);
}

// What a word holds once the driver has started.
UINT32 Expected(UINT32 Offset) {
  if (Offset == UartIntEnable) {
    return Preset(Offset) | UartIntMask;
  }
  if ((TimerPreset & 1) == 0) {
    for (const REG_VALUE &Entry : TimerProgrammed) {
      if (Timer + Entry.Offset == Offset) {
        return Entry.Value;
      }
    }
  }
  return Preset(Offset);
}

VOID PresetWindow() {
  for (UINT32 Offset = 0; Offset < WindowBytes; Offset += 4) {
    Reg(Offset) = Preset(Offset);
  }
}

// Presets the timer block again, all but +0x40, which keeps what the first load left there: a
// second load must program the block again unless that word's bit 0 is set.
VOID PresetTimerAgain() {
  for (UINT32 Offset = Timer; Offset < WindowBytes; Offset += 4) {
    if (Offset != TimerControl) {
      Reg(Offset) = Preset(Offset);
    }
  }
}

// Compares [From, To) with what it should hold; the transmit and enable words have their own
// checks. Prints the first few differences.
bool ScanWindow(const char *Name, UINT32 From, UINT32 To) {
  constexpr UINT32 Shown = 4;
  UINT32 Wrong = 0;
  for (UINT32 Offset = From; Offset < To; Offset += 4) {
    if (Offset == UartTx || Offset == UartIntEnable) {
      continue;
    }
    UINT32 Got = Reg(Offset);
    UINT32 Want = Expected(Offset);
    if (Got != Want) {
      if (Wrong < Shown) {
        Line &L = Wrong == 0 ? FailLine(Name) : MoreLine(Name);
        L.X(WindowBase + Offset).S(" got ").X(Got).S(", want ").X(Want).Emit();
      }
      ++Wrong;
    }
  }
  if (Wrong == 0) {
    return Pass(Name);
  }
  if (Wrong > Shown) {
    MoreLine(Name).D(Wrong).S(" words differ in all").Emit();
  }
  CountFailure();
  return false;
}

VOID CheckRegisters(const char *UartName, const char *TimerName, const char *OtherName) {
  (VOID) Expect(UartName, Reg(UartIntEnable), Expected(UartIntEnable));
  (VOID) ScanWindow(TimerName, Timer, WindowBytes);
  (VOID) ScanWindow(OtherName, 0, Timer);
}

// ---- Device paths ---------------------------------------------------------------------------

// The driver's device path: vendor node, UART node at 115200 8N1, end node.
constinit UINT8 SerialPath[43] = {0x01, 0x04, 0x14, 0x00, 0xBA, 0x00, 0xC1, 0x94, 0xBA, 0x62, 0xB5,
                                  0x4C, 0xA6, 0x08, 0x3D, 0xC9, 0x9C, 0xC7, 0xED, 0x47, 0x03, 0x0E,
                                  0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x08, 0x01, 0x01, 0x7F, 0xFF, 0x04, 0x00};
constexpr UINTN SerialPathNodesBytes = sizeof(SerialPath) - sizeof(EFI_DEVICE_PATH_PROTOCOL);

// Bytes of a path up to and including its end node; 0 for a path that is cut short or broken.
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

constexpr CHAR16 DriverFile[] = u"\\LegacySerialDxe.efi";
constinit EFI_DEVICE_PATH_PROTOCOL *DriverPath = nullptr;

// The disk's path, less its end node, then a file-path node for the driver and an end node.
bool BuildDriverPath() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(SelfImage->DeviceHandle, GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID),
                                   &Interface))) {
    return Fail("driver-path", "the boot disk has no device path");
  }
  UINTN DiskBytes = PathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface));
  if (DiskBytes == 0) {
    return Fail("driver-path", "the boot disk's device path is malformed");
  }
  DiskBytes -= sizeof(EFI_DEVICE_PATH_PROTOCOL);
  constexpr UINTN FileNodeBytes = sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(DriverFile);
  UINTN Total = DiskBytes + FileNodeBytes + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  VOID *Buffer = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, Total, &Buffer))) {
    return Fail("driver-path", "no pool for the driver's device path");
  }
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  CopyBytes(Bytes, Interface, DiskBytes);
  UINT8 *File = Bytes + DiskBytes;
  File[0] = MEDIA_DEVICE_PATH;
  File[1] = MEDIA_FILEPATH_DP;
  File[2] = static_cast<UINT8>(FileNodeBytes);
  File[3] = static_cast<UINT8>(FileNodeBytes >> 8);
  CopyBytes(File + 4, DriverFile, sizeof(DriverFile));
  UINT8 *End = File + FileNodeBytes;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  End[3] = 0;
  DriverPath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Buffer);
  return true;
}

// ---- Small helpers over the boot services ---------------------------------------------------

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
  return Status == EFI_BUFFER_TOO_SMALL ? Size >> 2 : 0; // handles are 4 bytes
}

// Waits up to 500 ms, polling the counter-based Stall, for a 1 ms timer event: it fires only
// while the firmware's timer interrupt gets through.
bool TimerEventFires() {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Event))) {
    return false;
  }
  bool Fired = false;
  if (!EFI_ERROR(Bs->SetTimer(Event, TimerRelative, 10000))) {
    for (UINT32 I = 0; I < 500 && !Fired; ++I) {
      (VOID) Bs->Stall(1000);
      Fired = Bs->CheckEvent(Event) == EFI_SUCCESS;
    }
  }
  (VOID) Bs->CloseEvent(Event);
  return Fired;
}

// ---- Boot parameters ------------------------------------------------------------------------

// \E2E.CFG on the boot disk holds "timer40=N": the preset of the timer's +0x40.
bool ReadConfig() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(SelfImage->DeviceHandle,
                                   GuidArg(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), &Interface))) {
    return Fail("config", "the boot disk has no file system");
  }
  auto *Fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (EFI_ERROR(Fs->OpenVolume(Fs, &Root))) {
    return Fail("config", "cannot open the boot volume");
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = Root->Open(Root, &File, u"\\E2E.CFG", EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    (VOID) Root->Close(Root);
    return Fail("config", "no \\E2E.CFG on the boot disk");
  }
  char Text[32];
  UINTN Size = sizeof(Text) - 1;
  Status = File->Read(File, &Size, Text);
  (VOID) File->Close(File);
  (VOID) Root->Close(Root);
  if (EFI_ERROR(Status)) {
    return Fail("config", "cannot read \\E2E.CFG");
  }
  Text[Size] = '\0';

  constexpr char Key[] = "timer40=";
  UINTN At = 0;
  for (; Key[At] != '\0'; ++At) {
    if (Text[At] != Key[At]) {
      return Fail("config", "\\E2E.CFG does not start with timer40=");
    }
  }
  UINT32 Value = 0;
  UINTN Digits = 0;
  for (; Text[At] >= '0' && Text[At] <= '9' && Digits < 9; ++At, ++Digits) {
    Value = Value * 10 + static_cast<UINT32>(Text[At] - '0');
  }
  if (Digits == 0) {
    return Fail("config", "timer40= has no number");
  }
  TimerPreset = Value;
  Info().S("config: timer +0x40 preset ").X(TimerPreset).Emit();
  return Pass("config");
}

// ---- The published Serial I/O ---------------------------------------------------------------

constinit EFI_HANDLE SerialHandle = nullptr;
constinit EFI_SERIAL_IO_PROTOCOL *Serial = nullptr;

// The handle is the one Serial I/O installed during the load: it must carry the exact 43 bytes
// of the driver's path, and the firmware must find it by that path.
bool FindSerialHandle(UINTN HandlesBefore) {
  (VOID) Expect("serial-handle-new", HandleCount(EFI_SERIAL_IO_PROTOCOL_GUID), HandlesBefore + 1);
  if (!Expect("serial-installed-once", NewSerialHandles, 1) || ProbedHandle == nullptr) {
    return false;
  }
  SerialHandle = ProbedHandle;
  Serial = ProbedSerial;

  VOID *Interface = nullptr;
  EFI_STATUS Status =
      Bs->HandleProtocol(SerialHandle, GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &Interface);
  if (EFI_ERROR(Status)) {
    return Fail("device-path", "the Serial I/O handle has no device path");
  }
  UINTN Bytes = PathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface));
  const auto *Got = static_cast<const UINT8 *>(Interface);
  UINTN First = 0;
  while (First < Bytes && First < sizeof(SerialPath) && Got[First] == SerialPath[First]) {
    ++First;
  }
  if (Bytes == sizeof(SerialPath) && First == Bytes) {
    (VOID) Pass("device-path");
  } else if (First < Bytes && First < sizeof(SerialPath)) {
    CountFailure();
    FailLine("device-path")
        .S("byte ")
        .D(First)
        .S(" is ")
        .X(Got[First])
        .S(", want ")
        .X(SerialPath[First])
        .Emit();
  } else {
    CountFailure();
    FailLine("device-path").D(Bytes).S(" bytes, want 43").Emit();
  }

  auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(SerialPath);
  EFI_HANDLE Found = nullptr;
  Status = Bs->LocateDevicePath(GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID), &Path, &Found);
  if (Status != EFI_SUCCESS || Found != SerialHandle || !IsEndNode(Path)) {
    CountFailure();
    Line &L = FailLine("serial-located").Status(Status);
    if (Status == EFI_SUCCESS) {
      L.S(Found == SerialHandle ? "" : ", another handle").S(IsEndNode(Path) ? "" : ", prefix");
    }
    L.Emit();
  } else {
    (VOID) Pass("serial-located");
  }
  return true;
}

struct FIELD {
  const char *What;
  UINT64 Got;
  UINT64 Want;
};

bool ExpectFields(const char *Name, const FIELD *Fields, UINTN Count) {
  bool Ok = true;
  for (UINTN I = 0; I < Count; ++I) {
    if (Fields[I].Got != Fields[I].Want) {
      (Ok ? FailLine(Name) : MoreLine(Name))
          .S(Fields[I].What)
          .S(" ")
          .X(Fields[I].Got)
          .S(", want ")
          .X(Fields[I].Want)
          .Emit();
      Ok = false;
    }
  }
  if (Ok) {
    return Pass(Name);
  }
  CountFailure();
  return false;
}

bool InImage(const VOID *Pointer, const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  UINTN Base = reinterpret_cast<UINTN>(Image->ImageBase);
  UINTN At = reinterpret_cast<UINTN>(Pointer);
  return At >= Base && At - Base < Image->ImageSize;
}

VOID CheckSerialTable(const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  (VOID) Expect("serial-revision", Serial->Revision, EFI_SERIAL_IO_PROTOCOL_REVISION1p1);
  const EFI_SERIAL_IO_MODE *Mode = Serial->Mode;
  if (Mode == nullptr) {
    (VOID) Fail("serial-mode", "Mode is null");
  } else {
    const FIELD Fields[] = {
        {"ControlMask", Mode->ControlMask, 0},    {"Timeout", Mode->Timeout, 0},
        {"BaudRate", Mode->BaudRate, 115200},     {"ReceiveFifoDepth", Mode->ReceiveFifoDepth, 1},
        {"DataBits", Mode->DataBits, 8},          {"Parity", Mode->Parity, NoParity},
        {"StopBits", Mode->StopBits, OneStopBit},
    };
    (VOID) ExpectFields("serial-mode", Fields, sizeof(Fields) / sizeof(Fields[0]));
  }

  if (Image == nullptr) {
    (VOID) Fail("services-in-image", "the driver's image has no loaded-image record");
    return;
  }
  const VOID *Services[SerialServiceCount] = {
      reinterpret_cast<const VOID *>(DriverSerial.Reset),
      reinterpret_cast<const VOID *>(DriverSerial.SetAttributes),
      reinterpret_cast<const VOID *>(DriverSerial.SetControl),
      reinterpret_cast<const VOID *>(DriverSerial.GetControl),
      reinterpret_cast<const VOID *>(DriverSerial.Write),
      reinterpret_cast<const VOID *>(DriverSerial.Read)};
  for (UINT32 I = 0; I < SerialServiceCount; ++I) {
    if (!InImage(Services[I], Image)) {
      CountFailure();
      FailLine("services-in-image").S(SerialServiceNames[I]).S(" is outside the image").Emit();
      return;
    }
  }
  (VOID) Pass("services-in-image");
}

// Write uses distinct bytes so that the transmit word shows which one went out last.
VOID CheckSerialServices(const char *WriteName, const char *ControlName) {
  UINT8 Out[3] = {0x11, 0x5A, 0xC3};
  UINTN Size = sizeof(Out);
  Reg(UartTx) = Sentinel(UartTx);
  EFI_STATUS Status = DriverSerial.Write(Serial, &Size, Out);
  if (Status != EFI_SUCCESS || Size != 3 || Reg(UartTx) != 0xC3) {
    CountFailure();
    FailLine(WriteName)
        .Status(Status)
        .S(", size ")
        .D(Size)
        .S(", tx ")
        .X(Reg(UartTx))
        .S("; want 3 bytes, tx 0xC3")
        .Emit();
  } else {
    (VOID) Pass(WriteName);
  }

  UINT32 Control = 0xFFFFFFFF;
  Status = DriverSerial.GetControl(Serial, &Control);
  if (Status != EFI_SUCCESS || Control != 0x0300) {
    CountFailure();
    FailLine(ControlName).Status(Status).S(", control ").X(Control).S("; want 0x300").Emit();
  } else {
    (VOID) Pass(ControlName);
  }
}

// The six services, called as a client would, each result checked.
VOID CheckAllSerialServices() {
  (VOID) ExpectStatus("serial-reset", DriverSerial.Reset(Serial), EFI_SUCCESS);
  CheckSerialServices("serial-write", "serial-get-control");

  UINT8 In[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  UINTN Size = sizeof(In);
  EFI_STATUS Status = DriverSerial.Read(Serial, &Size, In);
  if (Status != EFI_TIMEOUT || Size != 0 || In[0] != 0xEE) {
    CountFailure();
    FailLine("serial-read").Status(Status).S(", size ").D(Size).S("; want EFI_TIMEOUT, 0").Emit();
  } else {
    (VOID) Pass("serial-read");
  }

  (VOID) ExpectStatus(
      "serial-set-attributes",
      DriverSerial.SetAttributes(Serial, 9600, 16, 1000000, EvenParity, 7, TwoStopBits),
      EFI_UNSUPPORTED);
  // 0: harmless even if the slot led to a service that takes a pointer.
  (VOID) ExpectStatus("serial-set-control", DriverSerial.SetControl(Serial, 0), EFI_UNSUPPORTED);
}

// ---- The firmware's terminal on top of the Serial I/O ---------------------------------------

VOID ReportCalls(const char *When) {
  for (UINT32 I = 0; I < SerialServiceCount; ++I) {
    const SERIAL_CALLS &Entry = SerialCalls[I];
    if (Entry.Calls == 0) {
      continue;
    }
    Line &L = Info().S(When).S(": ").S(SerialServiceNames[I]).S(" x").D(Entry.Calls);
    if (I == SerialServiceWrite || I == SerialServiceRead) {
      L.S(", ").D(Entry.Bytes).S(" bytes");
    }
    L.S(" -> ").Status(Entry.LastStatus);
    if (Entry.StatusVaried) {
      L.S(" (last; varied)");
    }
    L.Emit();
  }
}

// The terminal driver opens our Serial I/O BY_DRIVER and makes a child for the console.
EFI_HANDLE FindConsoleChild() {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(Bs->OpenProtocolInformation(SerialHandle, GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID),
                                            &Entries, &Count))) {
    return nullptr;
  }
  bool ByDriver = false;
  EFI_HANDLE Child = nullptr;
  for (UINTN I = 0; I < Count; ++I) {
    if ((Entries[I].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      ByDriver = true;
    }
    if ((Entries[I].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 && Child == nullptr) {
      Child = Entries[I].ControllerHandle;
    }
  }
  Info()
      .S("serial opened by ")
      .D(Count)
      .S(" agents, by a driver: ")
      .S(ByDriver ? "yes" : "no")
      .Emit();
  (VOID) Bs->FreePool(Entries);
  return ByDriver ? Child : nullptr;
}

VOID CheckTerminal() {
  ReportCalls("calls during load");
  if (SerialCallOrder[0] != '\0') {
    Info().S("order: ").S(SerialCallOrder).Emit();
  }
  if (FirstSetAttributes.Seen) {
    Info()
        .S("SetAttributes(")
        .D(FirstSetAttributes.BaudRate)
        .S(", fifo ")
        .D(FirstSetAttributes.ReceiveFifoDepth)
        .S(", timeout ")
        .D(FirstSetAttributes.Timeout)
        .S(", parity ")
        .D(FirstSetAttributes.Parity)
        .S(", ")
        .D(FirstSetAttributes.DataBits)
        .S(" bits, stop ")
        .D(FirstSetAttributes.StopBits)
        .S(")")
        .Emit();
  }
  const SERIAL_CALLS &Writes = SerialCalls[SerialServiceWrite];
  if (Writes.Calls == 0) {
    (VOID) Fail("terminal-writes", "no Write from the firmware during the load");
  } else {
    (VOID) Check("terminal-writes", Writes.LastStatus == EFI_SUCCESS && !Writes.StatusVaried,
                 "a Write from the firmware did not return EFI_SUCCESS");
  }

  EFI_HANDLE Child = FindConsoleChild();
  if (Child == nullptr) {
    (VOID) Fail("console-child", "no driver made a child of the Serial I/O");
    return;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(Child, GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &Interface)) ||
      !BytesEqual(Interface, SerialPath, SerialPathNodesBytes)) {
    (VOID) Fail("console-child", "the child's path does not extend the serial path");
    return;
  }
  const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
      static_cast<const UINT8 *>(Interface) + SerialPathNodesBytes);
  if (!IsEndNode(Node) && NodeLength(Node) >= sizeof(VENDOR_DEVICE_PATH)) {
    const auto *Vendor = reinterpret_cast<const VENDOR_DEVICE_PATH *>(Node);
    Info()
        .S("console child node ")
        .X(Node->Type)
        .S("/")
        .X(Node->SubType)
        .S(", terminal GUID ")
        .X(Vendor->Guid.Data1)
        .Emit();
  }
  if (EFI_ERROR(
          Bs->HandleProtocol(Child, GuidArg(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID), &Interface))) {
    (VOID) Fail("console-child", "the child has no text output");
    return;
  }
  (VOID) Pass("console-child");

  // Text through that console must reach the UART through our Write.
  auto *Text = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Interface);
  SerialProbeClearCounts();
  Reg(UartTx) = Sentinel(UartTx);
  EFI_STATUS Status = Text->OutputString(Text, u"e2e!");
  UINT32 Calls = SerialCalls[SerialServiceWrite].Calls;
  UINT32 Bytes = SerialCalls[SerialServiceWrite].Bytes;
  UINT32 Tx = Reg(UartTx);
  if (Status != EFI_SUCCESS || Calls == 0 || Tx != '!') {
    CountFailure();
    FailLine("console-output")
        .Status(Status)
        .S(", ")
        .D(Calls)
        .S(" Writes, tx ")
        .X(Tx)
        .S("; want tx 0x21")
        .Emit();
  } else {
    (VOID) Pass("console-output");
  }
  Info().S("console \"e2e!\": ").D(Calls).S(" Writes, ").D(Bytes).S(" bytes").Emit();

  // What the terminal calls on its own, while the firmware idles for 100 ms.
  SerialProbeClearCounts();
  (VOID) Bs->Stall(100000);
  ReportCalls("calls in 100 ms idle");
}

// ---- The trace buffer and its control interface ---------------------------------------------

constinit TRACE_BUFFER_HEADER *Trace = nullptr;
constinit TRACE_CONTROL_PROTOCOL *Control = nullptr;

VOID CheckTrace() {
  Trace = static_cast<TRACE_BUFFER_HEADER *>(Locate(TRACE_BUFFER_GUID));
  if (!Check("trace-buffer", Trace != nullptr, "no trace buffer interface")) {
    return;
  }
  (VOID) Check("trace-buffer-table", ConfigTable(TRACE_BUFFER_GUID) == Trace,
               "the configuration table does not point at the buffer");
  Info().S("trace buffer at ").X(reinterpret_cast<UINTN>(Trace)).Emit();
  const FIELD Fields[] = {
      {"Signature", Trace->Signature, TRACE_BUFFER_SIGNATURE},
      {"Revision", Trace->Revision, TRACE_BUFFER_REVISION},
      {"TotalSize", Trace->TotalSize, 0x8000},
      {"EntrySize", Trace->EntrySize, 8},
      {"EntryCount", Trace->EntryCount, 4088},
      {"Spare0", Trace->Spare0, 0},
      {"CounterFrequency", Trace->CounterFrequency, 1000000},
      {"CounterStart", Trace->CounterStart, 0},
      {"CounterEnd", Trace->CounterEnd, 0xFFFFFFFF},
      {"Enabled", Trace->Enabled, 0},
  };
  (VOID) ExpectFields("trace-header", Fields, sizeof(Fields) / sizeof(Fields[0]));

  Control = static_cast<TRACE_CONTROL_PROTOCOL *>(Locate(TRACE_CONTROL_GUID));
  if (!Check("trace-control", Control != nullptr, "no trace control interface")) {
    return;
  }
  (VOID) Check("trace-control-table", ConfigTable(TRACE_CONTROL_GUID) == Control,
               "the configuration table does not point at the control interface");

  // 1 enables; any other value disables.
  const UINT32 Values[] = {1, 2, 1, 0};
  const UINT8 Wanted[] = {1, 0, 1, 0};
  bool Ok = true;
  for (UINTN I = 0; I < 4 && Ok; ++I) {
    EFI_STATUS Status = Control->SetEnable(Values[I]);
    if (Status != EFI_SUCCESS || Trace->Enabled != Wanted[I]) {
      CountFailure();
      FailLine("trace-set-enable")
          .S("SetEnable(")
          .D(Values[I])
          .S(") ")
          .Status(Status)
          .S(", Enabled ")
          .D(Trace->Enabled)
          .Emit();
      Ok = false;
    }
  }
  if (Ok) {
    (VOID) Pass("trace-set-enable");
  }

  // WriteWord stores at an absolute address: a page of ours, the third word of four.
  EFI_PHYSICAL_ADDRESS Page = 0;
  if (EFI_ERROR(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Page))) {
    (VOID) Fail("trace-write-word", "no page to write into");
    return;
  }
  auto *Words = reinterpret_cast<volatile UINT32 *>(static_cast<UINTN>(Page));
  for (UINT32 I = 0; I < 4; ++I) {
    Words[I] = 0x7E570000 | I;
  }
  EFI_STATUS Status = Control->WriteWord(static_cast<UINT32>(Page) + 8, 0xC0DE5EED);
  if (Status != EFI_SUCCESS || Words[0] != 0x7E570000 || Words[1] != 0x7E570001 ||
      Words[2] != 0xC0DE5EED || Words[3] != 0x7E570003) {
    CountFailure();
    FailLine("trace-write-word")
        .Status(Status)
        .S(", words ")
        .X(Words[1])
        .S(" ")
        .X(Words[2])
        .S(" ")
        .X(Words[3])
        .Emit();
  } else {
    (VOID) Pass("trace-write-word");
  }
  (VOID) Bs->FreePages(Page, 1);
}

// After the refused second load, the first instance's interface is still both published and
// in the configuration table.
VOID CheckTraceKept(const char *Name, const EFI_GUID &Guid, const VOID *First) {
  if (First == nullptr) {
    (VOID) Fail(Name, "the first load published none");
  } else if (Locate(Guid) != First) {
    (VOID) Fail(Name, "the interface is gone or another");
  } else {
    (VOID) Check(Name, ConfigTable(Guid) == First, "the configuration table entry is gone");
  }
}

// ---- The receive interrupt ------------------------------------------------------------------

constexpr UINTN GicdSgir = 0x08000F00;
constexpr UINT32 SgiToSelf = 0x02000000;
constexpr UINTN UartIrq = 3;

struct IRQ_NAMES {
  const char *Handler;
  const char *EndOfInterrupt;
  const char *TimerEvent;
};

// Raises interrupt 3 with RX_EMPTY set: the handler only clears the UART's causes. Then ends the
// interrupt, which the handler leaves to us, and shows that the timer gets through again.
VOID CheckReceiveInterrupt(EFI_HARDWARE_INTERRUPT_PROTOCOL *Hw, const IRQ_NAMES &Names) {
  Reg(UartStatus) = TxReady | RxEmpty;
  Reg(UartIntClear) = Sentinel(UartIntClear);
  *reinterpret_cast<volatile UINT32 *>(GicdSgir) = SgiToSelf | UartIrq;
  __asm__ volatile("dsb\n\tisb" ::: "memory");
  for (UINT32 I = 0; I < 100000 && Reg(UartIntClear) == Sentinel(UartIntClear); ++I) {
  }
  (VOID) Expect(Names.Handler, Reg(UartIntClear), UartIntMask);
  (VOID) ExpectStatus(Names.EndOfInterrupt, Hw->EndOfInterrupt(Hw, UartIrq), EFI_SUCCESS);
  Reg(UartIntClear) = Sentinel(UartIntClear);
  (VOID) Check(Names.TimerEvent, TimerEventFires(), "no timer event within 500 ms");
}

// What the driver asks of the firmware's interrupt interface, recorded by a forwarder put into
// the firmware's function table: which source, which handler, what the firmware answered.
struct REGISTRATION {
  UINTN Source;
  const VOID *Handler;
  EFI_STATUS Status;
};
constinit REGISTRATION Registrations[8] = {};
constinit UINTN RegistrationCount = 0;
constinit HARDWARE_INTERRUPT_REGISTER FirmwareRegister = nullptr;

EFI_STATUS EFIAPI RecordRegister(EFI_HARDWARE_INTERRUPT_PROTOCOL *This,
                                 HARDWARE_INTERRUPT_SOURCE Source,
                                 HARDWARE_INTERRUPT_HANDLER Handler) {
  EFI_STATUS Status = FirmwareRegister(This, Source, Handler);
  if (RegistrationCount < sizeof(Registrations) / sizeof(Registrations[0])) {
    REGISTRATION &Entry = Registrations[RegistrationCount++];
    Entry.Source = Source;
    Entry.Handler = reinterpret_cast<const VOID *>(Handler);
    Entry.Status = Status;
  }
  return Status;
}

struct IMAGE_RANGE {
  const char *Name;
  const EFI_LOADED_IMAGE_PROTOCOL *Image;
};

VOID ReportRegistrations(const IMAGE_RANGE *Images, UINTN ImageCount) {
  for (UINTN I = 0; I < RegistrationCount; ++I) {
    const REGISTRATION &Entry = Registrations[I];
    Line &L = Info().S("RegisterInterruptSource(").D(Entry.Source).S(", ");
    const char *Owner = nullptr;
    for (UINTN K = 0; K < ImageCount; ++K) {
      if (Images[K].Image != nullptr && InImage(Entry.Handler, Images[K].Image)) {
        Owner = Images[K].Name;
      }
    }
    if (Entry.Handler == nullptr) {
      L.S("NULL");
    } else if (Owner != nullptr) {
      L.S("handler in ").S(Owner);
    } else {
      L.X(reinterpret_cast<UINTN>(Entry.Handler));
    }
    L.S(") -> ").Status(Entry.Status).Emit();
  }
}

// Also tells the runner where the image lies, so that it can place a crash's PC in it.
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
  return Loaded;
}

// ---- The run --------------------------------------------------------------------------------

VOID Run() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(Self, GuidArg(EFI_LOADED_IMAGE_PROTOCOL_GUID), &Interface))) {
    (VOID) Fail("self", "no loaded-image record for this application");
    return;
  }
  SelfImage = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  Info().S("firmware: ").W(St->FirmwareVendor).S(" ").X(St->FirmwareRevision).Emit();
  if (!ReadConfig() || !BuildDriverPath()) {
    return;
  }

  Step("reserve the register window");
  EFI_PHYSICAL_ADDRESS Window = WindowBase;
  if (!ExpectStatus("reserve-window",
                    Bs->AllocatePages(AllocateAddress, EfiBootServicesData, WindowPages, &Window),
                    EFI_SUCCESS)) {
    return;
  }
  PresetWindow();

  auto *Hw =
      static_cast<EFI_HARDWARE_INTERRUPT_PROTOCOL *>(Locate(EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID));
  if (!Check("firmware-interrupt-interface", Hw != nullptr, "not published by the firmware")) {
    return;
  }
  (VOID) Check("no-trace-before-load",
               Locate(TRACE_BUFFER_GUID) == nullptr && Locate(TRACE_CONTROL_GUID) == nullptr,
               "a trace interface exists before the driver runs");
  FirmwareRegister = Hw->RegisterInterruptSource;
  Hw->RegisterInterruptSource = RecordRegister;
  UINTN SerialHandlesBefore = HandleCount(EFI_SERIAL_IO_PROTOCOL_GUID);
  if (!ExpectStatus("serial-probe-armed", SerialProbeArm(Bs), EFI_SUCCESS)) {
    return;
  }

  Step("load the driver");
  EFI_HANDLE Driver = nullptr;
  if (!ExpectStatus("load-image", Bs->LoadImage(FALSE, Self, DriverPath, nullptr, 0, &Driver),
                    EFI_SUCCESS)) {
    return;
  }
  const EFI_LOADED_IMAGE_PROTOCOL *First = LoadedImage("driver image", Driver);
  Step("start the driver");
  EFI_STATUS Status = CountedStartImage(Bs, Driver);
  (VOID) ExpectStatus("entry-status", Status, EFI_SUCCESS);
  if (EFI_ERROR(Status)) {
    return;
  }

  Step("check the Serial I/O");
  if (FindSerialHandle(SerialHandlesBefore)) {
    CheckSerialTable(First);
    CheckAllSerialServices();
    Step("check the firmware's terminal");
    CheckTerminal();
  }
  Step("check the registers");
  CheckRegisters("uart-int-enable", "timer-registers", "other-registers");
  Step("check the trace interfaces");
  CheckTrace();

  BOOLEAN SourceOn = FALSE;
  Status = Hw->GetInterruptSourceState(Hw, UartIrq, &SourceOn);
  Info().S("source 3 state: ").Status(Status).S(", enabled ").D(SourceOn).Emit();
  Step("raise interrupt 3");
  CheckReceiveInterrupt(Hw, {"irq3-handler", "irq3-end-of-interrupt", "timer-event"});

  PresetTimerAgain();
  Step("load the driver again");
  EFI_HANDLE Second = nullptr;
  if (!ExpectStatus("second-load-image",
                    Bs->LoadImage(FALSE, Self, DriverPath, nullptr, 0, &Second), EFI_SUCCESS)) {
    return;
  }
  const IMAGE_RANGE Images[] = {{"the first image", First},
                                {"the second image", LoadedImage("second driver image", Second)}};
  Step("start the second instance");
  (VOID) ExpectStatus("second-entry-status", Bs->StartImage(Second, nullptr, nullptr),
                      EFI_ALREADY_STARTED);
  (VOID) Check(
      "second-image-unloaded",
      EFI_ERROR(Bs->HandleProtocol(Second, GuidArg(EFI_LOADED_IMAGE_PROTOCOL_GUID), &Interface)),
      "the refused image is still loaded");
  ReportRegistrations(Images, 2);
  (VOID) Check("second-no-new-handle",
               HandleCount(EFI_SERIAL_IO_PROTOCOL_GUID) == SerialHandlesBefore + 1 &&
                   NewSerialHandles == 1,
               "a Serial I/O handle was added");
  CheckTraceKept("second-trace-buffer-kept", TRACE_BUFFER_GUID, Trace);
  CheckTraceKept("second-trace-control-kept", TRACE_CONTROL_GUID, Control);
  if (Serial != nullptr) {
    (VOID) Check("second-serial-installed",
                 !EFI_ERROR(Bs->HandleProtocol(SerialHandle, GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID),
                                               &Interface)) &&
                     Interface == Serial,
                 "the first instance's Serial I/O is gone");
    CheckSerialServices("second-serial-write", "second-serial-get-control");
  }
  CheckRegisters("second-uart-int-enable", "second-timer-registers", "second-other-registers");
  Step("raise interrupt 3 again");
  CheckReceiveInterrupt(
      Hw, {"second-irq3-handler", "second-irq3-end-of-interrupt", "second-timer-event"});
  Step("count costs");
  CountCosts(Bs, Registrations[0].Handler);
}

} // namespace

extern "C" EFI_STATUS EFIAPI ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable) {
  St = SystemTable;
  Bs = SystemTable->BootServices;
  Self = ImageHandle;
  ReportInit(SystemTable);
  // The firmware's 5-minute boot watchdog would reset the machine under a slow emulator.
  (VOID) Bs->SetWatchdogTimer(0, 0, 0, nullptr);
  Step("start");
  Run();
  ReportDone();
  SystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
