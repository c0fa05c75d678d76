// SPDX-License-Identifier: BSD-2-Clause-Patent
// The device emulator as a DXE driver in the firmware's own DXE volume, dispatched just before
// LegacySerialDxe (its dependency expression is BEFORE the driver's file). Nothing loads the
// driver by hand: the firmware dispatches it from flash, its boot manager connects the consoles
// and boots its UEFI Shell.
//
// At its entry the emulator traps the UART's and the timer block's pages; it keeps a record page
// at a fixed address for the runner, who reads it through QEMU's monitor when a boot hangs; once
// the variable services are there it names the terminal on our port in ConIn, ConOut and ErrOut;
// once the driver has installed its Serial I/O it checks what the driver published and did; and it
// types at each of the Shell's prompts that our transmitter sends. After the answer to the last
// line it prints the held results and the transcript on the firmware's console and shuts down.
#include "Checks.h"
#include "LegacySerialDxe/Release.h"
#include "LegacySerialDxe/Settings.h"
#include "SerialProbe.h"
#include "Typist.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"
#include "e2e/emulator/DeviceEmulator.h"

#ifndef E2E_FLASH_RECORD
#error "E2E_FLASH_RECORD (the record page's address) comes from the build"
#endif
#ifndef E2E_FLASH_HOLD_TX
#error "E2E_FLASH_HOLD_TX (1: the transmitter stops at the first prompt) comes from the build"
#endif

namespace {

constexpr bool HoldTransmitter = E2E_FLASH_HOLD_TX != 0;

// What the runner reads with "xp" when a boot hangs: where the driver lies.
struct FLASH_RECORD {
  UINT32 Magic[2];
  UINT32 DriverBase;
  UINT32 DriverSize;
  UINT32 Typed; // lines the typist has typed
  UINT32 EmulatorBase;
  UINT32 EmulatorSize;
  UINT32 Arrived; // bytes arrived at the UART, as of the last tick
  UINT32 Ticks;
  UINT32 Accesses; // register accesses emulated so far
  UINT32 AccessPc; // the PC of the last one
};
constexpr UINT32 RecordMagic[2] = {0x4C534446, 0x4C415348}; // "LSDFLASH" as two words
constinit FLASH_RECORD *Record = nullptr;

constexpr EFI_GUID VARIABLE_WRITE_ARCH_PROTOCOL_GUID = {
    0x6441F818, 0x6362, 0x4E44, {0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53}};
constexpr EFI_GUID EFI_GLOBAL_VARIABLE_GUID = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
// The terminal type the firmware's terminal driver takes by default here: VT100.
constexpr EFI_GUID TerminalVt100 = {
    0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
constexpr UINT8 MSG_VENDOR_DP = 0x0A;
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x4;
using EFI_SET_VARIABLE = EFI_STATUS(EFIAPI *)(const CHAR16 *Name, const EFI_GUID *Vendor,
                                              UINT32 Attributes, UINTN DataSize, const VOID *Data);

constinit UINTN SerialHandlesBefore = 0;
constinit bool DriverChecked = false;
constinit bool ConsolesNamed = false;

// A driver that polls a register for good spends most of its time in the trap: the last access's
// PC tells where it polls.
VOID RecordAccess(const EMU_ACCESS &Access, UINT32 Count) {
  Record->Accesses = Count;
  Record->AccessPc = Access.Pc;
}

// ---- The typist: one line a prompt, at the terminal's line rate.

constexpr char Prompt[] = "Shell> ";
constexpr UINT32 PromptBytes = sizeof(Prompt) - 1;
constinit UINT32 PromptMatched = 0;

constexpr char TypedLine[] = "echo typed-through-LegacySerialDxe\r";
// Left and right arrows inside a line, then the history walked up twice and down once: each
// arrow arrives as its VT100 escape sequence and takes effect only as a scan code.
constexpr char ArrowLine[] = "echo ab\x1b[DX\x1b[CY\r";
constexpr char HistoryLine[] = "\x1b[A\x1b[A\x1b[B\r";
constexpr UINT32 PasteBytes = 1024;
constinit UINT8 Paste[PasteBytes] = {};

struct TYPED {
  const UINT8 *Bytes;
  UINT32 Count;
};
constinit TYPED Script[4] = {};
constexpr UINT32 ScriptLines = sizeof(Script) / sizeof(Script[0]);
constinit UINT32 Typed = 0;
constinit bool Answered = false; // the prompt after the last line came
constinit UINT32 FirstPromptAt = 0;
// Should the Shell never answer, the results are printed all the same after this long.
constexpr UINT64 GiveUpSeconds = 30;
constinit UINT64 StartedAt = 0;

VOID BuildScript() {
  // "echo w0001 w0002 ... ZZ\r", 1024 bytes.
  UINT32 N = NumberedLine(Paste, PasteBytes, 4, true);
  Script[0] = {reinterpret_cast<const UINT8 *>(TypedLine), sizeof(TypedLine) - 1};
  Script[1] = {reinterpret_cast<const UINT8 *>(ArrowLine), sizeof(ArrowLine) - 1};
  Script[2] = {reinterpret_cast<const UINT8 *>(HistoryLine), sizeof(HistoryLine) - 1};
  Script[3] = {Paste, N};
}

// The Shell's start-up countdown takes any key to go on at once.
constexpr char Countdown[] = "any other key to continue";
constexpr UINT32 CountdownBytes = sizeof(Countdown) - 1;
constinit UINT32 CountdownMatched = 0;
constexpr UINT8 AnyKey[] = {' '};

// How far Text is matched after Byte, given Matched bytes before it.
UINT32 Match(const char *Text, UINT32 Matched, UINT8 Byte) {
  if (Byte == static_cast<UINT8>(Text[Matched])) {
    return Matched + 1;
  }
  return Byte == static_cast<UINT8>(Text[0]) ? 1 : 0;
}

// From the abort handler, each byte our transmitter sends.
VOID WatchForPrompt(UINT8 Byte) {
  CountdownMatched = Match(Countdown, CountdownMatched, Byte);
  if (CountdownMatched == CountdownBytes) {
    CountdownMatched = 0;
    if (Typed == 0) {
      EmuFeed(AnyKey, sizeof(AnyKey), TerminalRate());
    }
  }
  PromptMatched = Match(Prompt, PromptMatched, Byte);
  if (PromptMatched != PromptBytes) {
    return;
  }
  PromptMatched = 0;
  if (Typed == 0) {
    FirstPromptAt = EmuTxCount();
    // The hang test: after the next byte the transmitter never becomes ready again.
    if (HoldTransmitter) {
      EmuSetTxBusyReads(0xFFFFFFFF);
    }
  }
  if (Typed < ScriptLines) {
    EmuFeed(Script[Typed].Bytes, Script[Typed].Count, TerminalRate());
    ++Typed;
    Record->Typed = Typed;
  } else {
    Answered = true;
  }
}

// ---- The driver, once it has installed its Serial I/O.

// The image that the dispatcher started from our file, as the loaded image the checks read.
const EFI_LOADED_IMAGE_PROTOCOL *DispatchedDriver() {
  EFI_HANDLE Handle = nullptr;
  return FindImageFrom(DriverFileGuid, &Handle) != nullptr ? LoadedImage("driver image", Handle)
                                                           : nullptr;
}

// At TPL_CALLBACK, so after the install that signals it has returned to the driver's entry.
VOID EFIAPI OnSerialIo(EFI_EVENT Event, VOID * /*Context*/) {
  if (DriverChecked || ProbedHandle == nullptr) {
    return;
  }
  DriverChecked = true;
  (VOID) Bs->CloseEvent(Event);
  Step("check the driver dispatched from flash");
  const EFI_LOADED_IMAGE_PROTOCOL *Driver = DispatchedDriver();
  if (!Check("dispatched-from-flash", Driver != nullptr,
             "no loaded image comes from the driver's firmware file")) {
    return;
  }
  Record->DriverBase = static_cast<UINT32>(reinterpret_cast<UINTN>(Driver->ImageBase));
  Record->DriverSize = static_cast<UINT32>(Driver->ImageSize);
  CheckImageVersion(Driver);
  CheckTimerStartup("timer-startup", 0, 0);
  (VOID) Expect("uart-int-enable", EmuUartIntEnable(), 0x206);
  if (FindSerialHandle(SerialHandlesBefore)) {
    CheckSerialTable(Driver);
  }
}

// ---- The console variables, once they can be written.

// The driver's device path with the terminal's node: what the boot manager connects.
struct CONSOLE_PATH {
  UINT8 Serial[SerialPathNodesBytes];
  VENDOR_DEVICE_PATH Terminal;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(CONSOLE_PATH) == 63);

VOID EFIAPI OnVariableWrite(EFI_EVENT /*Event*/, VOID * /*Context*/) {
  // The interface is installed without a table: only whether a handle has it tells.
  if (ConsolesNamed || HandleCount(VARIABLE_WRITE_ARCH_PROTOCOL_GUID) == 0) {
    return;
  }
  ConsolesNamed = true;
  CONSOLE_PATH Path;
  CopyBytes(Path.Serial, SerialPath, sizeof(Path.Serial));
  Path.Terminal.Header = {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
  Path.Terminal.Guid = TerminalVt100;
  Path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  auto SetVariable = reinterpret_cast<EFI_SET_VARIABLE>(St->RuntimeServices->SetVariable);
  constexpr UINT32 Attributes =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  const CHAR16 *const Names[] = {u"ConIn", u"ConOut", u"ErrOut"};
  const char *const Checks[] = {"console-variable-conin", "console-variable-conout",
                                "console-variable-errout"};
  for (UINTN I = 0; I < 3; ++I) {
    (VOID) ExpectStatus(
        Checks[I],
        SetVariable(Names[I], &EFI_GLOBAL_VARIABLE_GUID, Attributes, sizeof(Path), &Path),
        EFI_SUCCESS);
  }
}

// ---- The end: results on the firmware's console, then the machine off.

VOID EFIAPI OnTick(EFI_EVENT /*Event*/, VOID * /*Context*/) {
  Record->Arrived = EmuRxArrived();
  ++Record->Ticks;
  bool GiveUp = EmuCounter() - StartedAt > GiveUpSeconds * EmuCounterFrequency();
  if (!Answered && !GiveUp) {
    return;
  }
  EmuWatchTx(nullptr);
  UINT32 Sent = EmuTxCount();
  ReportRelease(St);
  if (!Answered) {
    CountFailure();
    FailLine("shell-answered")
        .S("no answer to the last line after ")
        .D(GiveUpSeconds)
        .S(" s; ")
        .D(Typed)
        .S(" lines typed, ")
        .D(Sent)
        .S(" bytes transmitted")
        .Emit();
  }
  (VOID) Check("driver-checked", DriverChecked, "the driver never installed its Serial I/O");
  (VOID) Check("consoles-named", ConsolesNamed, "the variable services never appeared");
  (VOID) Expect("shell-lines-typed", Typed, ScriptLines);
  (VOID) Expect("shell-uart-lost", EmuRxLost(), 0);
  Info()
      .S("flash: ")
      .D(EmuRxArrived())
      .S(" bytes typed, ")
      .D(EmuRaised())
      .S(" receive interrupts raised, ")
      .D(Sent)
      .S(" bytes transmitted, the first prompt after ")
      .D(FirstPromptAt)
      .Emit();
  PrintTranscript("shell", FirstPromptAt < 2048 ? 0 : FirstPromptAt - 2048, Sent);
  Finish();
}

// Reserves a page of the window, so that the firmware hands it to nobody else.
bool Reserve(UINTN Address, const char *Name) {
  EFI_PHYSICAL_ADDRESS Page = Address & ~UINTN{0xFFF};
  EFI_STATUS Status = Bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &Page);
  return ExpectStatus(Name, Status, EFI_SUCCESS);
}

} // namespace

extern "C" EFI_STATUS EFIAPI ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable) {
  BootInit(ImageHandle, SystemTable);
  ReportHold();
  Step("start the emulator driver");
  if (!Reserve(E2E_FLASH_RECORD, "record-page") || !Reserve(UartAddress(), "uart-page") ||
      !Reserve(TimerAddress, "timer-page")) {
    return EFI_SUCCESS; // the results say why; the runner finds no record and no typist
  }
  Record = reinterpret_cast<FLASH_RECORD *>(UINTN{E2E_FLASH_RECORD});
  *Record = {{RecordMagic[0], RecordMagic[1]}, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  VOID *Interface = nullptr;
  if (!EFI_ERROR(Bs->HandleProtocol(Self, GuidArg(EFI_LOADED_IMAGE_PROTOCOL_GUID), &Interface))) {
    SelfImage = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
    Record->EmulatorBase = static_cast<UINT32>(reinterpret_cast<UINTN>(SelfImage->ImageBase));
    Record->EmulatorSize = static_cast<UINT32>(SelfImage->ImageSize);
  }
  auto *Hw =
      static_cast<EFI_HARDWARE_INTERRUPT_PROTOCOL *>(Locate(EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID));
  const char *Why = "no hardware interrupt interface";
  bool Started =
      Hw != nullptr &&
      EmuStart({UartAddress(), TimerAddress, 0, static_cast<UINT32>(UartIrq()), Hw}, &Why);
  if (!Check("emulator-started", Started, Why)) {
    return EFI_SUCCESS;
  }
  // This firmware's dispatcher does not end interrupts: for an image that leaves it to the
  // dispatcher, the handler the driver registers is wrapped by one that does.
  WatchInterrupts(Hw, SerialRxEndOfInterrupt == 0);
  SerialHandlesBefore = HandleCount(EFI_SERIAL_IO_PROTOCOL_GUID);
  (VOID) ExpectStatus("serial-probe-armed", SerialProbeArm(Bs), EFI_SUCCESS);

  EFI_EVENT Event = nullptr;
  VOID *Key = nullptr;
  if (EFI_ERROR(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnSerialIo, nullptr, &Event)) ||
      EFI_ERROR(Bs->RegisterProtocolNotify(GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID), Event, &Key))) {
    (VOID) Fail("serial-notify", "no notify on Serial I/O installs");
  }
  if (EFI_ERROR(
          Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnVariableWrite, nullptr, &Event)) ||
      EFI_ERROR(
          Bs->RegisterProtocolNotify(GuidArg(VARIABLE_WRITE_ARCH_PROTOCOL_GUID), Event, &Key))) {
    (VOID) Fail("variable-notify", "no notify on the variable services");
  }
  OnVariableWrite(nullptr, nullptr); // they may be there already
  if (EFI_ERROR(
          Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTick, nullptr, &Event)) ||
      EFI_ERROR(Bs->SetTimer(Event, TimerPeriodic, 100000))) {
    (VOID) Fail("tick", "no periodic event");
  }
  BuildScript();
  StartedAt = EmuCounter();
  EmuWatchAccesses(RecordAccess);
  EmuWatchTx(WatchForPrompt);
  return EFI_SUCCESS;
}
