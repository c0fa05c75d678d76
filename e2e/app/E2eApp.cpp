// SPDX-License-Identifier: BSD-2-Clause-Patent
// The end-to-end test, run by ARM UEFI firmware as its boot application. An emulated UART and
// timer block stand at the driver's register addresses; the application starts LegacySerialDxe.efi
// (loaded from its own disk, or dispatched from its firmware volume), loads it a second time, and
// checks, through the firmware's services and the emulated devices, what the driver published,
// what it wrote and what it receives. Then it runs the firmware's UEFI Shell on our port and shuts
// the machine down. The boot is the tables of cases at the end of this file (BootCases.h).
#include "BootCases.h"
#include "BootConfig.h"
#include "Checks.h"
#include "CostCounts.h"
#include "LegacySerialDxe/Settings.h"
#include "SerialProbe.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"
#include "e2e/emulator/DeviceEmulator.h"

namespace {

// While non-zero, after the driver is loaded and before it starts, the application waits: a
// debugger attached to the machine sets its breakpoints in the driver, then clears this word.
constinit volatile UINT32 GdbHold = 0;

// What the cases hand on to the ones after them.
struct BOOT_CONTEXT {
  BOOT_CONFIG Config;
  // The boot disk's path with a file-path node for the driver.
  EFI_DEVICE_PATH_PROTOCOL *DriverPath;
  EFI_HARDWARE_INTERRUPT_PROTOCOL *Hw;
  UINTN SerialHandlesBefore;
  // The driver's loaded image once its entry has succeeded, else null.
  const EFI_LOADED_IMAGE_PROTOCOL *Driver;
  // The length of the emulator's access record as the driver started.
  UINT32 StartAccesses;
  // FindSerialHandle's verdict: the one Serial I/O the driver installed is found.
  bool SerialFound;
  // The timer's +0x40 before the second load; the second image and its loaded-image record.
  UINT32 Found40;
  EFI_HANDLE Second;
  const EFI_LOADED_IMAGE_PROTOCOL *SecondImage;
};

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
EFI_HARDWARE_INTERRUPT_PROTOCOL *StartDevices(UINT32 TimerPreset) {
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

// ---- The cases. Each prints its own PASS and FAIL lines; what it finds for later cases goes
// into the context.

// A case or clean-up that needs nothing from the context.
template <VOID (*Function)()>
VOID Plain(BOOT_CONTEXT & /*Context*/) {
  Function();
}

VOID FindSelf(BOOT_CONTEXT & /*Context*/) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(Self, GuidArg(EFI_LOADED_IMAGE_PROTOCOL_GUID), &Interface))) {
    (VOID) Fail("self", "no loaded-image record for this application");
    return;
  }
  SelfImage = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  Info().S("firmware: ").W(St->FirmwareVendor).S(" ").X(St->FirmwareRevision).Emit();
  ReportSettings();
}

VOID ReadTheConfig(BOOT_CONTEXT &Context) {
  (VOID) ReadConfig(&Context.Config);
}

VOID BuildDriverPath(BOOT_CONTEXT &Context) {
  Context.DriverPath = BootFilePath(u"\\LegacySerialDxe.efi");
  if (Context.DriverPath == nullptr) {
    (VOID) Fail("driver-path", "the boot disk's path is broken or no pool");
  }
}

VOID StartTheDevices(BOOT_CONTEXT &Context) {
  Context.Hw = StartDevices(Context.Config.TimerPreset);
}

VOID CheckNoTraceYet() {
  (VOID) Check("no-trace-before-load",
               Locate(TRACE_BUFFER_GUID) == nullptr && Locate(TRACE_CONTROL_GUID) == nullptr,
               "a trace interface exists before the driver runs");
}

VOID ArmSerialProbe(BOOT_CONTEXT &Context) {
  Context.SerialHandlesBefore = HandleCount(EFI_SERIAL_IO_PROTOCOL_GUID);
  (VOID) ExpectStatus("serial-probe-armed", SerialProbeArm(Bs), EFI_SUCCESS);
}

// The driver from the boot disk, started after a debugger is done with it if the config asks;
// its loaded image when its entry succeeded, else null.
const EFI_LOADED_IMAGE_PROTOCOL *LoadAndStartDriver(BOOT_CONTEXT &Context) {
  Step("load the driver");
  EFI_HANDLE Driver = nullptr;
  if (!ExpectStatus("load-image",
                    Bs->LoadImage(FALSE, Self, Context.DriverPath, nullptr, 0, &Driver),
                    EFI_SUCCESS)) {
    return nullptr;
  }
  const EFI_LOADED_IMAGE_PROTOCOL *Image = LoadedImage("driver image", Driver);
  GdbHold = Context.Config.GdbHold ? 1 : 0;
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
  Context.StartAccesses = EmuAccessCount();
  EFI_STATUS Status = CountedStartImage(Bs, Driver);
  return ExpectStatus("entry-status", Status, EFI_SUCCESS) ? Image : nullptr;
}

VOID StartDriver(BOOT_CONTEXT &Context) {
  Context.StartAccesses = EmuAccessCount();
  Context.Driver = Context.Config.DriverFromVolume ? DispatchDriver(Context.SerialHandlesBefore)
                                                   : LoadAndStartDriver(Context);
}

VOID CheckVersion(BOOT_CONTEXT &Context) {
  CheckImageVersion(Context.Driver);
}

VOID CheckTimer(BOOT_CONTEXT &Context) {
  CheckTimerStartup("timer-startup", Context.StartAccesses, Context.Config.TimerPreset);
}

VOID CheckEnables() {
  (VOID) Expect("uart-int-enable", EmuUartIntEnable(), 0x206);
}

VOID FindSerial(BOOT_CONTEXT &Context) {
  Step("check the Serial I/O");
  Context.SerialFound = FindSerialHandle(Context.SerialHandlesBefore);
}

VOID RunTheClient(BOOT_CONTEXT &Context) {
  RunClient(*Context.Config.Client);
}

VOID CompareTheConsoles(BOOT_CONTEXT &Context) {
  CompareConsoles(Context.Config.Pl011Address, Context.Config.Pl011Alias);
}

VOID CheckTable(BOOT_CONTEXT &Context) {
  CheckSerialTable(Context.Driver);
}

VOID CheckTheTerminal() {
  Step("check the firmware's terminal");
  CheckTerminal();
}

VOID CheckTheTrace() {
  Step("check the trace interfaces");
  CheckTrace();
}

VOID RaiseInterrupt(BOOT_CONTEXT &Context) {
  BOOLEAN SourceOn = FALSE;
  EFI_STATUS Status = Context.Hw->GetInterruptSourceState(Context.Hw, UartIrq(), &SourceOn);
  Info().S("source ").D(UartIrq()).S(" state: ").Status(Status).S(", enabled ").D(SourceOn).Emit();
  Step("raise the UART's interrupt");
  CheckReceiveInterrupt({"irq-handler", "irq-end-of-interrupt", "timer-event"});
}

// Only where the test stands in for a dispatcher that ends interrupts: an image that ends its
// own interrupt has nothing to show here.
VOID LeaveUnended() {
  if (SerialRxEndOfInterrupt == 0) {
    Step("leave the interrupt unended");
    ShowMissingEndOfInterrupt();
  }
}

VOID Receive() {
  Step("receive through Read");
  CheckReceive();
}

VOID ReadConsole() {
  Step("read the firmware's console");
  CheckConsoleInput();
}

VOID Preempt() {
  Step("pre-empt Read and Write");
  CheckPreemption();
}

VOID LoadSecond(BOOT_CONTEXT &Context) {
  Context.Found40 = EmuTimerRegister(0x40);
  Step("load the driver again");
  if (ExpectStatus("second-load-image",
                   Bs->LoadImage(FALSE, Self, Context.DriverPath, nullptr, 0, &Context.Second),
                   EFI_SUCCESS)) {
    Context.SecondImage = LoadedImage("second driver image", Context.Second);
  }
}

// The firmware refuses the second instance and unloads it; the first keeps its registration.
VOID StartSecond(BOOT_CONTEXT &Context) {
  Step("start the second instance");
  UINT32 Accesses = EmuAccessCount();
  (VOID) ExpectStatus("second-entry-status", Bs->StartImage(Context.Second, nullptr, nullptr),
                      EFI_ALREADY_STARTED);
  CheckTimerStartup("second-timer-startup", Accesses, Context.Found40);
  VOID *Interface = nullptr;
  (VOID) Check("second-image-unloaded",
               EFI_ERROR(Bs->HandleProtocol(Context.Second, GuidArg(EFI_LOADED_IMAGE_PROTOCOL_GUID),
                                            &Interface)),
               "the refused image is still loaded");
  const IMAGE_RANGE Images[] = {{"the first image", Context.Driver},
                                {"the second image", Context.SecondImage}};
  ReportRegistrations(Images, 2);
  (VOID) Check("second-no-new-handle",
               HandleCount(EFI_SERIAL_IO_PROTOCOL_GUID) == Context.SerialHandlesBefore + 1 &&
                   NewSerialHandles == 1,
               "a Serial I/O handle was added");
}

VOID CheckTraceKept() {
  CheckTraceKept("second-trace-buffer-kept", TRACE_BUFFER_GUID, Trace);
  CheckTraceKept("second-trace-control-kept", TRACE_CONTROL_GUID, Control);
}

VOID CheckSerialKept() {
  VOID *Interface = nullptr;
  (VOID) Check("second-serial-installed",
               !EFI_ERROR(Bs->HandleProtocol(SerialHandle, GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID),
                                             &Interface)) &&
                   Interface == Serial,
               "the first instance's Serial I/O is gone");
  CheckSerialServices("second-serial-write", "second-serial-get-control");
}

VOID RaiseAgain() {
  (VOID) Expect("second-uart-int-enable", EmuUartIntEnable(), 0x206);
  Step("raise the UART's interrupt again");
  CheckReceiveInterrupt(
      {"second-irq-handler", "second-irq-end-of-interrupt", "second-timer-event"});
}

VOID ForeignOwner(BOOT_CONTEXT &Context) {
  Step("start a copy while another handler owns the interrupt");
  CheckRefusedRegistration(Context.DriverPath);
}

VOID CountTheCosts() {
  Step("count costs");
  // The counts take what the ring holds with Reads asked for more: a short wait for the rest.
  SetSerialTimeout(1000);
  CountCosts(DriverRxHandler());
  SetSerialTimeout(0);
}

VOID ReleaseHeld(BOOT_CONTEXT &Context) {
  ReleaseHeldCopy(Context.SerialHandlesBefore);
}

// ---- The tables. Run runs the start-up, then the cases of the boot the config chose.

constexpr CASE_CONDITION<BOOT_CONTEXT> DriverPathBuilt = {
    "no path to the driver's file", [](const BOOT_CONTEXT &C) { return C.DriverPath != nullptr; }};
constexpr CASE_CONDITION<BOOT_CONTEXT> DriverStarted = {
    "the driver did not start", [](const BOOT_CONTEXT &C) { return C.Driver != nullptr; }};
constexpr CASE_CONDITION<BOOT_CONTEXT> SerialFound = {
    "the driver's Serial I/O was not found", [](const BOOT_CONTEXT &C) { return C.SerialFound; }};

using CASE = BOOT_CASE<BOOT_CONTEXT>;

// Name, run, the earlier case it needs, the condition it needs, clean-up.
constexpr CASE StartUpCases[] = {
    {"self", FindSelf, nullptr, nullptr, nullptr},
    {"config", ReadTheConfig, "self", nullptr, nullptr},
    {"driver-path", BuildDriverPath, "self", nullptr, nullptr},
    {"devices", StartTheDevices, "config", nullptr, nullptr},
    {"no-trace-before-load", Plain<CheckNoTraceYet>, nullptr, nullptr, nullptr},
    {"serial-probe-armed", ArmSerialProbe, nullptr, nullptr, nullptr},
    {"start-driver", StartDriver, "devices", &DriverPathBuilt, nullptr},
    {"image-version", CheckVersion, nullptr, &DriverStarted, nullptr},
    {"timer-startup", CheckTimer, nullptr, &DriverStarted, nullptr},
    {"uart-int-enable", Plain<CheckEnables>, nullptr, &DriverStarted, nullptr},
    {"find-serial", FindSerial, "serial-probe-armed", &DriverStarted, nullptr},
};

constexpr CASE ClientCases[] = {
    {"client", RunTheClient, nullptr, &SerialFound, nullptr},
};

constexpr CASE CompareCases[] = {
    {"compare-consoles", CompareTheConsoles, nullptr, &SerialFound, nullptr},
};

constexpr CASE ConformCases[] = {
    {"conform-ours", Plain<ConformOurs>, nullptr, &SerialFound, nullptr},
    {"conform-stock", Plain<ConformStock>, nullptr, &SerialFound, nullptr},
};

constexpr CASE CheckCases[] = {
    {"serial-table", CheckTable, nullptr, &SerialFound, nullptr},
    {"serial-services", Plain<CheckAllSerialServices>, nullptr, &SerialFound, nullptr},
    {"terminal", Plain<CheckTheTerminal>, nullptr, &SerialFound, nullptr},
    {"trace", Plain<CheckTheTrace>, nullptr, &DriverStarted, nullptr},
    {"receive-interrupt", RaiseInterrupt, nullptr, &DriverStarted, nullptr},
    {"unended-interrupt", Plain<LeaveUnended>, nullptr, &DriverStarted, Plain<EndInterruptLate>},
    {"receive", Plain<Receive>, nullptr, &SerialFound, nullptr},
    {"console-input", Plain<ReadConsole>, nullptr, &SerialFound, nullptr},
    {"preempt", Plain<Preempt>, nullptr, &SerialFound, Plain<EndPreemption>},
    {"second-load", LoadSecond, nullptr, &DriverStarted, nullptr},
    {"second-start", StartSecond, "second-load", nullptr, nullptr},
    {"second-trace-kept", Plain<CheckTraceKept>, "second-load", nullptr, nullptr},
    {"second-serial-kept", Plain<CheckSerialKept>, "second-load", &SerialFound, nullptr},
    {"second-interrupt", Plain<RaiseAgain>, "second-load", nullptr, nullptr},
    {"foreign-owner", ForeignOwner, nullptr, &SerialFound, Plain<RestoreRegistration>},
    {"costs", Plain<CountTheCosts>, nullptr, &SerialFound, nullptr},
};

// The copy held back by its dependency, let go at the end of a boot through the dispatcher.
constexpr CASE HeldCopyCases[] = {
    {"release-held-copy", ReleaseHeld, nullptr, &DriverStarted, nullptr},
};

constexpr CASE ShellCases[] = {
    {"shell", Plain<RunShell>, nullptr, &SerialFound, nullptr},
};

static_assert(CasesWellFormed(StartUpCases) && CasesWellFormed(ClientCases) &&
              CasesWellFormed(CompareCases) && CasesWellFormed(ConformCases) &&
              CasesWellFormed(CheckCases) && CasesWellFormed(HeldCopyCases) &&
              CasesWellFormed(ShellCases));

VOID ReportNotRun(const char *Case, const char *Cause, bool CauseFailed) {
  CountFailure();
  FailLine(Case).S("not run: ").S(Cause).S(CauseFailed ? " failed" : "").Emit();
}

constexpr CASE_SINK ReportSink = {ReportNotRun, FailureCount};

VOID Run() {
  BOOT_CONTEXT Context = {};
  RunCases(StartUpCases, Context, ReportSink);
  if (Context.Config.Client != nullptr) {
    RunCases(ClientCases, Context, ReportSink);
  } else if (Context.Config.CompareMode) {
    RunCases(CompareCases, Context, ReportSink);
  } else if (Context.Config.ConformMode) {
    RunCases(ConformCases, Context, ReportSink);
  } else {
    RunCases(CheckCases, Context, ReportSink);
    if (Context.Config.DriverFromVolume) {
      RunCases(HeldCopyCases, Context, ReportSink);
    }
    RunCases(ShellCases, Context, ReportSink);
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
