// SPDX-License-Identifier: BSD-2-Clause-Patent
// The checks of the boot, by area; each prints its PASS and FAIL lines through Report.h.
#pragma once

#include "e2e/common/E2eUefi.h"
#include "trace/TraceBuffer.h"

// ---- SerialChecks.cpp: the published Serial I/O
extern EFI_HANDLE SerialHandle;
extern EFI_SERIAL_IO_PROTOCOL *Serial;
extern const UINT8 SerialPath[43];
inline constexpr UINTN SerialPathNodesBytes = 43 - sizeof(EFI_DEVICE_PATH_PROTOCOL);
// The one Serial I/O handle installed during the load, with its exact device path.
bool FindSerialHandle(UINTN HandlesBefore);
VOID CheckSerialTable(const EFI_LOADED_IMAGE_PROTOCOL *Image);
// Write and GetControl, under the names given.
VOID CheckSerialServices(const char *WriteName, const char *ControlName);
VOID CheckAllSerialServices();
// The status a Read owes for Got bytes of Asked: with the driver's own contract EFI_SUCCESS for
// any byte; built to follow the UEFI specification, only for the buffer filled. EFI_TIMEOUT else.
EFI_STATUS ReadOwes(UINTN Got, UINTN Asked);
// Built to follow the UEFI specification, sets Read's and Write's timeout per character to
// Microseconds (0: its default again), so that checks whose Reads come up short do not wait a
// second each; the driver's own contract has no timeout to set.
VOID SetSerialTimeout(UINT32 Microseconds);

// ---- TerminalChecks.cpp: the firmware's terminal driver bound to our Serial I/O
// INFO lines of the Serial I/O calls the probe counted since it was last cleared.
VOID ReportCalls(const char *When);
// The terminal's console child of our Serial I/O handle, or null.
EFI_HANDLE FindConsoleChild();
// The same for any Serial I/O handle.
EFI_HANDLE ConsoleChildOf(EFI_HANDLE Handle);
// The Serial I/O handle whose device path is not ours and has a UART node: the firmware's own
// serial device, its path in *Path. Null unless exactly one is found.
EFI_HANDLE StockSerialHandle(const EFI_DEVICE_PATH_PROTOCOL **Path);
VOID CheckTerminal();
// Takes the Serial I/O from the terminal (an exclusive open stops it), so that a check can call
// Read itself; Release hands it back and has the firmware connect a new console.
bool TakeSerial(const char *Name);
VOID ReleaseSerial(const char *Name);
// The same for any Serial I/O handle, with the firmware's answer: the interface taken in *Io; the
// handle handed back to whichever driver binds to it.
EFI_STATUS TakeSerialOf(EFI_HANDLE Handle, EFI_SERIAL_IO_PROTOCOL **Io);
EFI_STATUS GiveSerialBack(EFI_HANDLE Handle);

// ---- TraceChecks.cpp: the trace buffer and its control interface
extern TRACE_BUFFER_HEADER *Trace;
extern TRACE_CONTROL_PROTOCOL *Control;
VOID CheckTrace();
// After the refused second load: the first instance's interface is kept.
VOID CheckTraceKept(const char *Name, const EFI_GUID &Guid, const VOID *First);

// ---- InterruptChecks.cpp: what the driver asks of the interrupt interface
struct IMAGE_RANGE {
  const char *Name;
  const EFI_LOADED_IMAGE_PROTOCOL *Image;
};
// Puts forwarders into the firmware's interface that record RegisterInterruptSource and
// EndOfInterrupt; with StandIn, the handler the driver registers is wrapped by one that ends the
// interrupt after it, as a dispatcher that ends interrupts would.
VOID WatchInterrupts(EFI_HARDWARE_INTERRUPT_PROTOCOL *Hw, bool StandIn);
VOID ReportRegistrations(const IMAGE_RANGE *Images, UINTN ImageCount);
// The handler the driver registered first for the UART's interrupt, or null.
const VOID *DriverRxHandler();
// End-of-interrupt calls on the UART's interrupt so far, whoever made them.
UINT32 EndOfInterruptCalls();
// The UART's interrupt raised with no byte waiting: the handler clears the causes, ends the
// interrupt as the image is built to, and timer events still fire afterwards.
struct IRQ_NAMES {
  const char *Handler;
  const char *EndOfInterrupt;
  const char *TimerEvent;
};
VOID CheckReceiveInterrupt(const IRQ_NAMES &Names);
// Another handler takes the UART's interrupt and the enables are cleared; a further copy of the
// driver must then fail its entry, leave the enables clear and install nothing.
VOID CheckRefusedRegistration(EFI_DEVICE_PATH_PROTOCOL *DriverPath);
// Gives the interrupt and the enables back to the first instance, if they were taken from it.
VOID RestoreRegistration();
// With the stand-in dispatcher: what the firmware does when nobody ends the interrupt.
VOID ShowMissingEndOfInterrupt();
// Ends that interrupt late, if it was left unended, and sees the timer events fire again.
VOID EndInterruptLate();

// ---- PreemptChecks.cpp: Read and Write pre-empted by an event notify calling the same service
VOID CheckPreemption();
// Hands the Serial I/O back to the terminal, if it was taken, and frees what the checks set up.
VOID EndPreemption();

// ---- TimerChecks.cpp: the timer block's start-up, as a sequence of accesses
VOID CheckTimerStartup(const char *Name, UINT32 FromAccess, UINT32 Found40);

// ---- ReceiveChecks.cpp: bytes arriving at the UART, read back through Read
VOID CheckReceive();

// ---- ConsoleChecks.cpp: the firmware's console reading our input
VOID CheckConsoleInput();

// ---- DispatchChecks.cpp: the driver from its firmware volume, started by the firmware's
// dispatcher; its loaded-image record (after the checks of the dispatch), or null. Before it, a
// held copy is registered: the same image in a file of another name whose dependency is a GUID
// that nobody installs until ReleaseHeldCopy, at the end of the boot.
const EFI_LOADED_IMAGE_PROTOCOL *DispatchDriver(UINTN SerialHandlesBefore);
// The loaded-image record of the image started from the firmware file named File (its path that
// file's node alone), with its handle in *Handle; null when no image came from it.
const EFI_LOADED_IMAGE_PROTOCOL *FindImageFrom(const EFI_GUID &File, EFI_HANDLE *Handle);
VOID ReleaseHeldCopy(UINTN SerialHandlesBefore);
inline constexpr EFI_GUID E2E_HELD_FILE_GUID = {
    0x6A1B5C21, 0x056D, 0x4A70, {0x9D, 0xF0, 0x0A, 0x68, 0x5D, 0x08, 0xF4, 0x3B}};
inline constexpr EFI_GUID E2E_DISPATCH_HOLD_GUID = {
    0xF80BF1D0, 0x189D, 0x4424, {0x94, 0xA6, 0xBE, 0x6B, 0xF4, 0x7A, 0xB4, 0xA1}};
// The PE header's image version is the build's.
VOID CheckImageVersion(const EFI_LOADED_IMAGE_PROTOCOL *Image);

// ---- ConsoleCompare.cpp: the firmware's stock console on the machine's PL011 (at Pl011Address,
// reached through the unused page Pl011Alias; none when 0) beside the console on our Serial I/O,
// reading the same pastes
VOID CompareConsoles(UINT32 Pl011Address, UINT32 Pl011Alias);

// ---- ConformanceRun.cpp: the conformance table on our Serial I/O, judged against what the build
// must give, and on the firmware's own serial device, its rows written to \CONFORM.TXT on the
// boot disk
VOID ConformOurs();
VOID ConformStock();

// ---- ShellRun.cpp: the firmware's UEFI Shell driven through our port
VOID RunShell();

// ---- ClientRun.cpp: a boot loader from the boot disk driven through our port
enum class CLIENT_KIND { GrubConsole, GrubSerial, SystemdBoot, GrubLinux };
struct CLIENT {
  CLIENT_KIND Kind;
  const char *Name;   // as in the boot's config file: client=Name
  const CHAR16 *File; // on the boot disk
};
VOID RunClient(const CLIENT &Client);
