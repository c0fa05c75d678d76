// SPDX-License-Identifier: BSD-2-Clause-Patent
// The end-to-end test, run by ARM UEFI firmware as its boot application. An emulated UART and
// timer block stand at the driver's register addresses; the application starts LegacySerialDxe.efi
// (loaded from its own disk, or dispatched from its firmware volume), loads it a second time, and
// checks, through the firmware's services and the emulated devices, what the driver published,
// what it wrote and what it receives. Then it runs the firmware's UEFI Shell on our port and shuts
// the machine down.
#include "Boot.h"
#include "Checks.h"
#include "CostCounts.h"
#include "DeviceEmulator.h"
#include "LegacySerialDxe/Settings.h"
#include "Report.h"
#include "SerialProbe.h"

namespace {

// +0x40 of the timer before the first load, from the boot's config file.
constinit UINT32 TimerPreset = 0;

// \E2E.CFG on the boot disk holds "timer40=N": the preset of the timer's +0x40, and then
// "load=volume" when the firmware's dispatcher is to start the driver from its firmware volume,
// or "client=NAME" when the boot runs that boot loader after the driver instead of the checks.
// A line "compare=0xPL011,0xALIAS" after those makes the boot the comparison of the consoles
// after the start-up (with 0 for the PL011: of our console alone). A last line "gdb=hold" has the
// application wait after loading the driver, for a debugger.
constinit bool DriverFromVolume = false;
constinit bool CompareMode = false;
constinit UINT32 Pl011Address = 0;
constinit UINT32 Pl011Alias = 0;
// While non-zero, after the driver is loaded and before it starts, the application waits: a
// debugger attached to the machine sets its breakpoints in the driver, then clears this word.
constinit volatile UINT32 GdbHold = 0;

// Whether the config text holds the line `Line` (with its leading newline).
bool ConfigHas(const char *Text, const char *Line) {
  for (UINTN At = 0; Text[At] != '\0'; ++At) {
    UINTN Matched = 0;
    while (Line[Matched] != '\0' && Text[At + Matched] == Line[Matched]) {
      ++Matched;
    }
    if (Line[Matched] == '\0') {
      return true;
    }
  }
  return false;
}

// Reads "0x" and hex digits at Text[*At]; false when there are none.
bool ReadHex(const char *Text, UINTN *At, UINT32 *Value) {
  if (Text[*At] != '0' || Text[*At + 1] != 'x') {
    return false;
  }
  *At += 2;
  UINTN Digits = 0;
  *Value = 0;
  for (;; ++*At, ++Digits) {
    char C = Text[*At] >= 'A' && Text[*At] <= 'F' ? static_cast<char>(Text[*At] + 32) : Text[*At];
    UINT32 Digit = C >= '0' && C <= '9'   ? static_cast<UINT32>(C - '0')
                   : C >= 'a' && C <= 'f' ? static_cast<UINT32>(C - 'a' + 10)
                                          : 16;
    if (Digit == 16 || Digits == 8) {
      return Digits != 0 && Digit == 16;
    }
    *Value = (*Value << 4) | Digit;
  }
}

// The comparison's line at Text[At], if there is one.
bool ReadCompare(const char *Text, UINTN At) {
  constexpr char Key[] = "\ncompare=";
  for (UINTN I = 0; Key[I] != '\0'; ++I) {
    if (Text[At + I] != Key[I]) {
      return true;
    }
  }
  At += sizeof(Key) - 1;
  if (!ReadHex(Text, &At, &Pl011Address) || Text[At++] != ',' || !ReadHex(Text, &At, &Pl011Alias)) {
    return Fail("config", "compare= wants 0xPL011,0xALIAS");
  }
  CompareMode = true;
  return true;
}

constexpr CLIENT Clients[] = {
    {CLIENT_KIND::GrubConsole, "grub-console", u"\\grub-console.efi"},
    {CLIENT_KIND::GrubSerial, "grub-serial", u"\\grub-serial.efi"},
    {CLIENT_KIND::SystemdBoot, "systemd-boot", u"\\systemd-bootarm.efi"},
};
constinit const CLIENT *Client = nullptr;

// Text at At starts with Key, followed by the end of a line or of the text.
bool LineIs(const char *Text, UINTN At, const char *Key) {
  UINTN I = 0;
  for (; Key[I] != '\0'; ++I) {
    if (Text[At + I] != Key[I]) {
      return false;
    }
  }
  return Text[At + I] == '\0' || Text[At + I] == '\n';
}

bool ReadConfig() {
  char Text[96];
  UINTN Size = sizeof(Text) - 1;
  if (!ReadBootFile("config", u"\\E2E.CFG", Text, &Size)) {
    return false;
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
  DriverFromVolume = LineIs(Text, At, "\nload=volume");
  constexpr char ClientKey[] = "\nclient=";
  if (!DriverFromVolume && BytesEqual(Text + At, ClientKey, sizeof(ClientKey) - 1)) {
    At += sizeof(ClientKey) - 1;
    for (const CLIENT &Known : Clients) {
      if (LineIs(Text, At, Known.Name)) {
        Client = &Known;
      }
    }
    if (Client == nullptr) {
      return Fail("config", "\\E2E.CFG names a client this application does not know");
    }
  }
  if (DriverFromVolume) {
    At += sizeof("\nload=volume") - 1;
  } else if (Client != nullptr) {
    UINTN Name = 0;
    while (Client->Name[Name] != '\0') {
      ++Name;
    }
    At += Name;
  }
  if (!ReadCompare(Text, At)) {
    return false;
  }
  GdbHold = ConfigHas(Text + At, "\ngdb=hold") ? 1 : 0;
  Info()
      .S("config: timer +0x40 preset ")
      .X(TimerPreset)
      .S(DriverFromVolume ? ", the driver from its firmware volume" : "")
      .S(Client != nullptr ? ", then the client " : "")
      .S(Client != nullptr ? Client->Name : "")
      .Emit();
  return Pass("config");
}

constinit EFI_DEVICE_PATH_PROTOCOL *DriverPath = nullptr;

// The boot disk's path with a file-path node for the driver.
bool BuildDriverPath() {
  DriverPath = BootFilePath(u"\\LegacySerialDxe.efi");
  return DriverPath != nullptr || Fail("driver-path", "the boot disk's path is broken or no pool");
}

VOID ReportSettings() {
  Info()
      .S("application built for: port ")
      .D(SerialPortIndex)
      .S(" (UART at ")
      .X(UartAddress())
      .S(", interrupt ")
      .D(UartIrq())
      .S("), ring ")
      .D(SerialRxBufferEntries)
      .S(" entries, transmit waits for ")
      .S(SerialTxWait == UART_TX_WAIT::NotFull ? "not full" : "ready")
      .Emit();
  Info()
      .S("application built for: trace ")
      .X(TraceBufferSize)
      .S(" bytes, word base ")
      .X(TraceWordBase)
      .S(", end of interrupt ")
      .D(SerialRxEndOfInterrupt)
      .S(", line settings accepted ")
      .D(SerialAcceptLineSettings)
      .Emit();
}

VOID ReportTrapCosts() {
  Info()
      .S("trap cost in instructions: status read ")
      .D(EmuTrapCost(EmuStatus, false))
      .S(", receive read ")
      .D(EmuTrapCost(EmuRxData, false))
      .S(", transmit write ")
      .D(EmuTrapCost(EmuTxData, true))
      .Emit();
  Info()
      .S("trap cost in instructions:")
      .S(" clear write ")
      .D(EmuTrapCost(EmuIntClear, true))
      .S(", timer read ")
      .D(EmuTrapCost(EmuTimerWord, false))
      .S(", timer write ")
      .D(EmuTrapCost(EmuTimerWord, true))
      .Emit();
}

// The pages of the four UARTs and the timer block.
constexpr EFI_PHYSICAL_ADDRESS WindowBase = WindowOffset + (PlatformUartBases[0] & ~0xFFFU);
constexpr UINTN WindowPages = 4;
static_assert(PlatformTimerBase - (PlatformUartBases[0] & ~0xFFFU) < WindowPages * 0x1000);

// Reserves the register pages, so that the firmware hands them to nobody, and starts the
// emulator on them.
EFI_HARDWARE_INTERRUPT_PROTOCOL *StartDevices() {
  Step("start the emulated devices");
  EFI_PHYSICAL_ADDRESS Window = WindowBase;
  if (!ExpectStatus("reserve-window",
                    Bs->AllocatePages(AllocateAddress, EfiBootServicesData, WindowPages, &Window),
                    EFI_SUCCESS)) {
    return nullptr;
  }
  auto *Hw =
      static_cast<EFI_HARDWARE_INTERRUPT_PROTOCOL *>(Locate(EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID));
  if (!Check("firmware-interrupt-interface", Hw != nullptr, "not published by the firmware")) {
    return nullptr;
  }
  const char *Why = "";
  bool Started = EmuStart(
      {UartAddress(), TimerAddress, TimerPreset, static_cast<UINT32>(UartIrq()), Hw}, &Why);
  if (!Check("emulator-started", Started, Why)) {
    return nullptr;
  }
  ReportTrapCosts();
  WatchInterrupts(Hw, SerialRxEndOfInterrupt == 0);
  return Hw;
}

VOID Run() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(Self, GuidArg(EFI_LOADED_IMAGE_PROTOCOL_GUID), &Interface))) {
    (VOID) Fail("self", "no loaded-image record for this application");
    return;
  }
  SelfImage = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  Info().S("firmware: ").W(St->FirmwareVendor).S(" ").X(St->FirmwareRevision).Emit();
  ReportSettings();
  if (!ReadConfig() || !BuildDriverPath()) {
    return;
  }
  EFI_HARDWARE_INTERRUPT_PROTOCOL *Hw = StartDevices();
  if (Hw == nullptr) {
    return;
  }
  (VOID) Check("no-trace-before-load",
               Locate(TRACE_BUFFER_GUID) == nullptr && Locate(TRACE_CONTROL_GUID) == nullptr,
               "a trace interface exists before the driver runs");
  UINTN SerialHandlesBefore = HandleCount(EFI_SERIAL_IO_PROTOCOL_GUID);
  if (!ExpectStatus("serial-probe-armed", SerialProbeArm(Bs), EFI_SUCCESS)) {
    return;
  }

  const EFI_LOADED_IMAGE_PROTOCOL *First = nullptr;
  UINT32 Accesses = EmuAccessCount();
  if (DriverFromVolume) {
    First = DispatchDriver(SerialHandlesBefore);
    if (First == nullptr) {
      return;
    }
  } else {
    Step("load the driver");
    EFI_HANDLE Driver = nullptr;
    if (!ExpectStatus("load-image", Bs->LoadImage(FALSE, Self, DriverPath, nullptr, 0, &Driver),
                      EFI_SUCCESS)) {
      return;
    }
    First = LoadedImage("driver image", Driver);
    if (GdbHold != 0) {
      Info()
          .S("gdb: waiting before the driver starts, until the word at ")
          .X(reinterpret_cast<UINTN>(&GdbHold))
          .S(" is 0")
          .Emit();
      while (GdbHold != 0) {
      }
    }
    Step("start the driver");
    Accesses = EmuAccessCount();
    EFI_STATUS Status = CountedStartImage(Bs, Driver);
    (VOID) ExpectStatus("entry-status", Status, EFI_SUCCESS);
    if (EFI_ERROR(Status)) {
      return;
    }
  }
  CheckImageVersion(First);
  CheckTimerStartup("timer-startup", Accesses, TimerPreset);
  (VOID) Expect("uart-int-enable", EmuUartIntEnable(), 0x206);

  Step("check the Serial I/O");
  if (Client != nullptr || CompareMode) {
    if (FindSerialHandle(SerialHandlesBefore)) {
      if (Client != nullptr) {
        RunClient(*Client);
      } else {
        CompareConsoles(Pl011Address, Pl011Alias);
      }
    }
    return;
  }
  if (FindSerialHandle(SerialHandlesBefore)) {
    CheckSerialTable(First);
    CheckAllSerialServices();
    Step("check the firmware's terminal");
    CheckTerminal();
  }
  Step("check the trace interfaces");
  CheckTrace();

  BOOLEAN SourceOn = FALSE;
  EFI_STATUS Status = Hw->GetInterruptSourceState(Hw, UartIrq(), &SourceOn);
  Info().S("source ").D(UartIrq()).S(" state: ").Status(Status).S(", enabled ").D(SourceOn).Emit();
  Step("raise the UART's interrupt");
  CheckReceiveInterrupt({"irq-handler", "irq-end-of-interrupt", "timer-event"});
  if (SerialRxEndOfInterrupt == 0) {
    Step("leave the interrupt unended");
    ShowMissingEndOfInterrupt();
  }

  Step("receive through Read");
  if (Serial != nullptr) {
    CheckReceive();
    Step("read the firmware's console");
    CheckConsoleInput();
    Step("pre-empt Read and Write");
    CheckPreemption();
  }

  UINT32 Found40 = EmuTimerRegister(0x40);
  Step("load the driver again");
  EFI_HANDLE Second = nullptr;
  if (!ExpectStatus("second-load-image",
                    Bs->LoadImage(FALSE, Self, DriverPath, nullptr, 0, &Second), EFI_SUCCESS)) {
    return;
  }
  const IMAGE_RANGE Images[] = {{"the first image", First},
                                {"the second image", LoadedImage("second driver image", Second)}};
  Step("start the second instance");
  Accesses = EmuAccessCount();
  (VOID) ExpectStatus("second-entry-status", Bs->StartImage(Second, nullptr, nullptr),
                      EFI_ALREADY_STARTED);
  CheckTimerStartup("second-timer-startup", Accesses, Found40);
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
  (VOID) Expect("second-uart-int-enable", EmuUartIntEnable(), 0x206);
  Step("raise the UART's interrupt again");
  CheckReceiveInterrupt(
      {"second-irq-handler", "second-irq-end-of-interrupt", "second-timer-event"});
  if (Serial != nullptr) {
    Step("start a copy while another handler owns the interrupt");
    CheckRefusedRegistration(DriverPath);
  }
  Step("count costs");
  CountCosts(DriverRxHandler());
  if (DriverFromVolume) {
    ReleaseHeldCopy(SerialHandlesBefore);
  }

  if (Serial != nullptr) {
    RunShell();
  }
}

} // namespace

extern "C" EFI_STATUS EFIAPI ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable) {
  BootInit(ImageHandle, SystemTable);
  // The firmware's 5-minute boot watchdog would reset the machine under a slow emulator.
  (VOID) Bs->SetWatchdogTimer(0, 0, 0, nullptr);
  Step("start");
  Run();
  Finish();
}
