// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the driver asks of the firmware's interrupt interface, recorded by forwarders put into the
// firmware's function table, and the receive interrupt delivered with nothing waiting.
#include "Checks.h"
#include "LegacySerialDxe/Settings.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"
#include "e2e/emulator/DeviceEmulator.h"
#include "platform/UartRegisters.h"

namespace {

// Recording works by replacing two entries of the firmware's function table: each forwarder notes
// the call, then passes it on. WatchInterrupts must therefore run before the driver registers its
// handler. The checks afterwards raise the UART's interrupt through the emulator and compare its
// access record with these notes. Two pairs leave state between them: CheckRefusedRegistration
// takes the driver's handler away until RestoreRegistration, and ShowMissingEndOfInterrupt leaves
// an interrupt unended until EndInterruptLate.
struct REGISTRATION {
  UINTN Source;
  const VOID *Handler;
  EFI_STATUS Status;
};
// Once the array is full, further calls are still forwarded to the firmware but no longer noted.
constinit REGISTRATION Registrations[16] = {};
constinit UINTN RegistrationCount = 0;

constinit EFI_HARDWARE_INTERRUPT_PROTOCOL *Interrupts = nullptr;
constinit HARDWARE_INTERRUPT_REGISTER FirmwareRegister = nullptr;
constinit HARDWARE_INTERRUPT_END_OF_INTERRUPT FirmwareEndOfInterrupt = nullptr;

// The stand-in dispatcher: the driver's handler, then the end of interrupt that this firmware's
// dispatcher leaves out. Off for a while to show what happens without it.
constinit bool StandIn = false;
constinit bool StandInEnds = true;
constinit HARDWARE_INTERRUPT_HANDLER Wrapped = nullptr;

// End-of-interrupt calls on the UART's interrupt through the table, and the access record's
// length at the last one.
constinit UINT32 EndCalls = 0;
constinit UINT32 AccessesAtLastEnd = 0;

VOID EFIAPI StandInHandler(HARDWARE_INTERRUPT_SOURCE Source, EFI_SYSTEM_CONTEXT Context) {
  if (Wrapped != nullptr) {
    Wrapped(Source, Context);
  }
  if (StandInEnds) {
    (VOID) FirmwareEndOfInterrupt(Interrupts, Source);
  }
}

EFI_STATUS EFIAPI RecordRegister(EFI_HARDWARE_INTERRUPT_PROTOCOL *This,
                                 HARDWARE_INTERRUPT_SOURCE Source,
                                 HARDWARE_INTERRUPT_HANDLER Handler) {
  // A null handler means unregister and must reach the firmware as null, so it is never wrapped.
  bool Wrap = StandIn && Handler != nullptr && Source == UartIrq();
  EFI_STATUS Status = FirmwareRegister(This, Source, Wrap ? StandInHandler : Handler);
  // Changed only on success: after a refused registration the earlier handler is still the one the
  // firmware calls.
  if (Source == UartIrq() && !EFI_ERROR(Status)) {
    Wrapped = Wrap ? Handler : nullptr;
  }
  if (RegistrationCount < sizeof(Registrations) / sizeof(Registrations[0])) {
    // Notes the handler the caller passed, not StandInHandler, so that DriverRxHandler and the
    // ownership report see the driver's own address.
    Registrations[RegistrationCount++] = {Source, reinterpret_cast<const VOID *>(Handler), Status};
  }
  return Status;
}

EFI_STATUS EFIAPI RecordEndOfInterrupt(EFI_HARDWARE_INTERRUPT_PROTOCOL *This,
                                       HARDWARE_INTERRUPT_SOURCE Source) {
  if (Source == UartIrq()) {
    ++EndCalls;
    AccessesAtLastEnd = EmuAccessCount();
  }
  return FirmwareEndOfInterrupt(This, Source);
}

// Waits up to 100 ms for the handler to have made Count accesses since From.
bool AwaitAccesses(UINT32 From, UINT32 Count) {
  // The unsigned difference stays right even if the access count wraps past zero.
  for (UINT32 I = 0; I < 10000 && EmuAccessCount() - From < Count; ++I) {
    (VOID) Bs->Stall(10);
  }
  return EmuAccessCount() - From >= Count;
}

// The handler's accesses for a delivery with no byte waiting: the causes cleared first, then one
// status read that finds the receive FIFO empty.
bool HandlerClearedAndPolled(const char *Name, UINT32 From) {
  EMU_ACCESS First = {};
  EMU_ACCESS Second = {};
  // The wait comes first, so that both records exist before they are fetched. Accesses after the
  // first two are not judged here.
  bool Ok = AwaitAccesses(From, 2) && EmuAccessAt(From, &First) && EmuAccessAt(From + 1, &Second) &&
            First.Register == EmuIntClear && First.Write && First.Value == UART_INT_MASK &&
            Second.Register == EmuStatus && !Second.Write && (Second.Value & RX_EMPTY) != 0;
  if (!Ok) {
    CountFailure();
    FailLine(Name)
        .D(EmuAccessCount() - From)
        .S(" accesses; want a write of 0x206 to UART_INT_CLEAR, then a status read")
        .Emit();
  } else {
    (VOID) Pass(Name);
  }
  return Ok;
}

} // namespace

VOID WatchInterrupts(EFI_HARDWARE_INTERRUPT_PROTOCOL *Hw, bool WithStandIn) {
  Interrupts = Hw;
  StandIn = WithStandIn;
  // The firmware's functions are saved before the table is changed. A second call on the same
  // table would save the forwarders themselves, and they would then call themselves without end.
  FirmwareRegister = Hw->RegisterInterruptSource;
  FirmwareEndOfInterrupt = Hw->EndOfInterrupt;
  Hw->RegisterInterruptSource = RecordRegister;
  Hw->EndOfInterrupt = RecordEndOfInterrupt;
  Info()
      .S(WithStandIn ? "the image does not end its interrupt: the test stands in for a dispatcher "
                       "that does"
                     : "the image ends its interrupt: nothing stands in")
      .Emit();
}

UINT32 EndOfInterruptCalls() {
  return EndCalls;
}

// Returns the first match, so handlers the test registers later for the same interrupt do not hide
// the driver's.
const VOID *DriverRxHandler() {
  for (UINTN I = 0; I < RegistrationCount; ++I) {
    if (Registrations[I].Source == UartIrq() && Registrations[I].Handler != nullptr) {
      return Registrations[I].Handler;
    }
  }
  return nullptr;
}

// A handler that lies in none of the given images is printed as the test's own, with its address.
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
      L.S("the test's ").X(reinterpret_cast<UINTN>(Entry.Handler));
    }
    L.S(") -> ").Status(Entry.Status).Emit();
  }
}

VOID CheckReceiveInterrupt(const IRQ_NAMES &Names) {
  UINT32 Ends = EndCalls;
  // Both counts are taken before the interrupt is raised, since the handler may run at once. With
  // From at 40, the clear is access 40 and the status read 41, so an end that follows them sees a
  // count of 42.
  UINT32 From = EmuAccessCount();
  EmuRaiseOnce();
  bool Ran = HandlerClearedAndPolled(Names.Handler, From);
  UINT32 Made = EndCalls - Ends;
  if (SerialRxEndOfInterrupt != 0) {
    // The driver's own call, after its last status read.
    (VOID) Check(Names.EndOfInterrupt, Ran && Made == 1 && AccessesAtLastEnd == From + 2,
                 Made == 1 ? "EndOfInterrupt came before the drain ended"
                           : "the handler did not call EndOfInterrupt once");
  } else {
    (VOID) Check(Names.EndOfInterrupt, Made == 0, "the handler called EndOfInterrupt");
  }
  (VOID) Check(Names.TimerEvent, TimerEventFires(), "no timer event within 100 ms");
}

namespace {

constinit UINT32 ForeignRuns = 0;
// The first instance's connection that CheckRefusedRegistration displaced, for
// RestoreRegistration: its handler (null: nothing to restore) and the UART's enables.
constinit HARDWARE_INTERRUPT_HANDLER Displaced = nullptr;
constinit UINT32 DisplacedEnables = 0;

// Another module's handler of the UART's interrupt: it knows nothing of the UART.
VOID EFIAPI ForeignHandler(HARDWARE_INTERRUPT_SOURCE /*Source*/, EFI_SYSTEM_CONTEXT /*Context*/) {
  ++ForeignRuns;
}

} // namespace

VOID CheckRefusedRegistration(EFI_DEVICE_PATH_PROTOCOL *DriverPath) {
  // Kept even if a step below fails, so that RestoreRegistration can still put the driver's
  // handler back.
  Displaced = reinterpret_cast<HARDWARE_INTERRUPT_HANDLER>(const_cast<VOID *>(DriverRxHandler()));
  DisplacedEnables = EmuUartIntEnable();
  UINTN Irq = UartIrq();
  if (Displaced == nullptr ||
      EFI_ERROR(Interrupts->RegisterInterruptSource(Interrupts, Irq, nullptr)) ||
      EFI_ERROR(Interrupts->RegisterInterruptSource(Interrupts, Irq, ForeignHandler))) {
    (VOID) Fail("foreign-owner", "the UART's interrupt could not be handed to another handler");
    return;
  }
  // Cleared before the copy starts, so any enable found set afterwards was set by the copy, and
  // the UART has no cause to interrupt ForeignHandler.
  EmuSetUartIntEnable(0);
  UINTN Handles = HandleCount(EFI_SERIAL_IO_PROTOCOL_GUID);
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = Bs->LoadImage(FALSE, Self, DriverPath, nullptr, 0, &Image);
  if (!EFI_ERROR(Status)) {
    (VOID) LoadedImage("foreign-owner driver image", Image);
    Status = Bs->StartImage(Image, nullptr, nullptr);
  }
  Info()
      .S("a copy started while another handler owns interrupt ")
      .D(Irq)
      .S(": ")
      .Status(Status)
      .Emit();
  (VOID) Check("foreign-owner-entry-fails", EFI_ERROR(Status), "the entry reported success");
  (VOID) Expect("foreign-owner-enables-clear", EmuUartIntEnable(), 0);
  (VOID)
      Check("foreign-owner-nothing-installed", HandleCount(EFI_SERIAL_IO_PROTOCOL_GUID) == Handles,
            "a Serial I/O handle was added");
  (VOID) Expect("foreign-owner-never-called", ForeignRuns, 0);
}

VOID RestoreRegistration() {
  if (Displaced == nullptr) {
    return;
  }
  (VOID) Interrupts->RegisterInterruptSource(Interrupts, UartIrq(), nullptr);
  (VOID) Interrupts->RegisterInterruptSource(Interrupts, UartIrq(), Displaced);
  EmuSetUartIntEnable(DisplacedEnables);
  Displaced = nullptr;
}

VOID ShowMissingEndOfInterrupt() {
  StandInEnds = false;
  UINT32 From = EmuAccessCount();
  EmuRaiseOnce();
  bool Ran = HandlerClearedAndPolled("no-end-irq-handler", From);
  bool Fired = TimerEventFires();
  (VOID) Check("no-end-timer-stops", Ran && !Fired,
               Ran ? "a timer event fired though nobody ended the interrupt"
                   : "the handler did not run as it should, so nothing is shown");
  Info()
      .S("without an end of interrupt: timer event ")
      .S(Fired ? "fired" : "did not fire within 100 ms")
      .Emit();
}

VOID EndInterruptLate() {
  // Still true when ShowMissingEndOfInterrupt has not run: there is then no interrupt to end.
  if (StandInEnds) {
    return;
  }
  StandInEnds = true;
  (VOID) FirmwareEndOfInterrupt(Interrupts, UartIrq());
  (VOID) Check("no-end-recovered", TimerEventFires(),
               "no timer event after the interrupt was ended late");
}
