// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "InterruptControllers.h"

#include "Fault.h"

namespace sim {

namespace {
// Enough for any real burst; more means a handler that never quiets its line.
constexpr unsigned MaxDeliveriesInARow = 10000;
} // namespace

// Makes passes over Armed until one delivers nothing, because a handler may raise, enable or
// unmask another source. While Delivering is set, a Deliver call from inside a handler returns at
// once and leaves the work to this loop, which keeps handlers from nesting.
void InterruptRouter::DeliverArmed() {
  Delivering = true;
  // The bound is on passes: two lines that stay high are both taken in each pass.
  for (unsigned Round = 0; Round < MaxDeliveriesInARow; ++Round) {
    bool Taken = false;
    // Indexed, with the size read each time, because a handler can make Rearm rebuild Armed and
    // invalidate iterators. A source skipped by such a rebuild is met in the next pass.
    for (size_t I = 0; I < Armed.size(); ++I) {
      uint32_t Source = Armed[I];
      auto Line = Lines.find(Source);
      // Checked afresh for each source, as the handler before it may have masked IRQs, lowered
      // this line or disabled the source. The line is looked up before it is called, since a
      // source may have none connected.
      if (Processor.IrqMasked() || Line == Lines.end() || !Line->second() || !Enabled(Source) ||
          !HasHandler(Source)) {
        continue;
      }
      ++Counts[Source];
      Log.Add({Entry::IrqTaken, 0, false, Source});
      // A copy, because a handler may unregister itself, and erasing the map's element would
      // destroy the function while it runs.
      std::function<void()> Handler = Handlers[Source];
      Processor.TakeIrq(Handler);
      Log.Add({Entry::IrqDone, 0, false, Source});
      Taken = true;
    }
    if (!Taken) {
      Delivering = false;
      return;
    }
  }
  // Cleared before the fault is reported, so that later deliveries are not blocked if Fault does
  // not return here.
  Delivering = false;
  Fault("interrupt line stays high after " + std::to_string(MaxDeliveriesInARow) +
        " deliveries: the handler does not quiet its device");
}

// Uses find so that asking about a source adds no entry.
unsigned InterruptRouter::Deliveries(uint32_t Source) const {
  auto It = Counts.find(Source);
  return It == Counts.end() ? 0 : It->second;
}

// Has to follow each change to Handlers or EnabledSources. The map's order puts the lowest source
// first: with handlers on 33 and 40 and only 40 enabled, Armed becomes {40}.
void InterruptRouter::Rearm() {
  Armed.clear();
  for (const auto &[Source, Handler] : Handlers) {
    if (Enabled(Source)) {
      Armed.push_back(Source);
    }
  }
}

// Replaces an earlier handler. Rearm comes first because Deliver gives up when Armed is empty; if
// the source is already enabled and its line is high, the handler can run before this returns.
void InterruptRouter::SetHandler(uint32_t Source, std::function<void()> Handler) {
  Handlers[Source] = std::move(Handler);
  Rearm();
  Deliver();
}

// No delivery is tried, as removing a handler makes nothing ready. The enabled flag stays, so a
// later SetHandler arms the source again.
void InterruptRouter::ClearHandler(uint32_t Source) {
  Handlers.erase(Source);
  Rearm();
}

// The setting is remembered even without a handler and takes effect once one is set.
void InterruptRouter::SetEnabled(uint32_t Source, bool On) {
  EnabledSources[Source] = On;
  Rearm();
  Deliver();
}

bool InterruptRouter::Enabled(uint32_t Source) const {
  auto It = EnabledSources.find(Source);
  return It != EnabledSources.end() && It->second;
}

// ---- EFI_HARDWARE_INTERRUPT_PROTOCOL ----

HardwareInterruptController::HardwareInterruptController(InterruptRouter &Router, Journal &Log)
    : Router(Router), Log(Log), Instance{{Register, Enable, Disable, State, EndOfInterrupt}, this} {
}

HardwareInterruptController &
HardwareInterruptController::From(EFI_HARDWARE_INTERRUPT_PROTOCOL *This) {
  // The cast relies on Protocol being the first member of INSTANCE, so both share an address. This
  // must be the pointer that Protocol() returned.
  return *reinterpret_cast<INSTANCE *>(This)->Self;
}

namespace {

// Keeps the call in the controller's own list and, packed into an entry, in the shared journal,
// where its order against other events can be seen.
void RecordCall(std::vector<ControllerCall> &Calls, Journal &Log, const ControllerCall &Call) {
  Calls.push_back(Call);
  Log.Add({Entry::Controller, static_cast<uint8_t>(Call.What), Call.WithHandler, Call.Source});
}

} // namespace

void HardwareInterruptController::Record(const ControllerCall &Call) {
  RecordCall(CallLog, Log, Call);
}

// Gives the driver's own function pointer, not the wrapper that the router holds.
HARDWARE_INTERRUPT_HANDLER HardwareInterruptController::Handler(uint32_t Source) const {
  auto It = Registered.find(Source);
  return It == Registered.end() ? nullptr : It->second;
}

// Registering enables the source; a null handler unregisters and disables it.
EFI_STATUS EFIAPI HardwareInterruptController::Register(EFI_HARDWARE_INTERRUPT_PROTOCOL *This,
                                                        UINTN Source,
                                                        HARDWARE_INTERRUPT_HANDLER Handler) {
  auto &Self = From(This);
  auto Number = static_cast<uint32_t>(Source);
  // Recorded before any check, so refused and invalid calls appear in the log as well.
  Self.Record(RegisterSource(Number, Handler != nullptr));
  if (Handler == nullptr) {
    // Nothing erased means that no handler was registered for this source.
    if (Self.Registered.erase(Number) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Self.Router.ClearHandler(Number);
    Self.Router.SetEnabled(Number, false);
    return EFI_SUCCESS;
  }
  // Placed after the null case, so unregistering still works while registration is being refused.
  if (Self.RefuseRegister) {
    return *Self.RefuseRegister;
  }
  if (Self.Registered.count(Number) != 0) {
    return EFI_ALREADY_STARTED;
  }
  Self.Registered[Number] = Handler;
  // Handler and Source are captured by value because the wrapper runs after this call has
  // returned. Frame only gives the context a non-null pointer, valid during the handler's run.
  Self.Router.SetHandler(Number, [Handler, Source] {
    int Frame = 0;
    Handler(Source, EFI_SYSTEM_CONTEXT{&Frame});
  });
  // Enabled last, with the handler in place: if the line is high and IRQs are unmasked, the
  // handler runs inside this call.
  Self.Router.SetEnabled(Number, true);
  return EFI_SUCCESS;
}

// Succeeds without a registered handler; the router just keeps the setting.
EFI_STATUS EFIAPI HardwareInterruptController::Enable(EFI_HARDWARE_INTERRUPT_PROTOCOL *This,
                                                      UINTN Source) {
  From(This).Record({IrqCall::EnableInterruptSource, static_cast<uint32_t>(Source)});
  From(This).Router.SetEnabled(static_cast<uint32_t>(Source), true);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HardwareInterruptController::Disable(EFI_HARDWARE_INTERRUPT_PROTOCOL *This,
                                                       UINTN Source) {
  From(This).Record({IrqCall::DisableInterruptSource, static_cast<uint32_t>(Source)});
  From(This).Router.SetEnabled(static_cast<uint32_t>(Source), false);
  return EFI_SUCCESS;
}

// Reports whether the source is enabled, not whether its line is high.
EFI_STATUS EFIAPI HardwareInterruptController::State(EFI_HARDWARE_INTERRUPT_PROTOCOL *This,
                                                     UINTN Source, BOOLEAN *InterruptState) {
  From(This).Record({IrqCall::GetInterruptSourceState, static_cast<uint32_t>(Source)});
  *InterruptState = From(This).Router.Enabled(static_cast<uint32_t>(Source)) ? TRUE : FALSE;
  return EFI_SUCCESS;
}

// Only recorded: the router goes by the line's level and does not wait for this call.
EFI_STATUS EFIAPI HardwareInterruptController::EndOfInterrupt(EFI_HARDWARE_INTERRUPT_PROTOCOL *This,
                                                              UINTN Source) {
  From(This).Record({IrqCall::EndOfInterrupt, static_cast<uint32_t>(Source)});
  return EFI_SUCCESS;
}

// ---- PLATFORM_INTERRUPT_PROTOCOL ----

PlatformInterruptController::PlatformInterruptController(InterruptRouter &Router, Journal &Log)
    : Router(Router),
      Log(Log), Instance{{Start, Prepare, reinterpret_cast<VOID *>(&Unused), Attach}, this} {}

PlatformInterruptController &PlatformInterruptController::From(PLATFORM_INTERRUPT_PROTOCOL *This) {
  return *reinterpret_cast<INSTANCE *>(This)->Self;
}

void PlatformInterruptController::Record(const ControllerCall &Call) {
  RecordCall(CallLog, Log, Call);
}

PLATFORM_INTERRUPT_HANDLER PlatformInterruptController::Handler(uint32_t Source) const {
  auto It = Sources.find(Source);
  return It == Sources.end() ? nullptr : It->second.Handler;
}

// A source delivers once it has a handler and has been started.
void PlatformInterruptController::Update(uint32_t Source) {
  const SOURCE &S = Sources[Source];
  // With a null handler the router keeps its old wrapper, but the source is disabled below and so
  // cannot deliver.
  if (S.Handler != nullptr) {
    PLATFORM_INTERRUPT_HANDLER Handler = S.Handler;
    Router.SetHandler(Source, [Handler] { Handler(); });
  }
  // Start and attach may come in either order. Starting first leaves the source disabled with
  // Started set, and attaching then enables it.
  Router.SetEnabled(Source, S.Started && S.Handler != nullptr);
}

EFI_STATUS EFIAPI PlatformInterruptController::Start(PLATFORM_INTERRUPT_PROTOCOL *This,
                                                     UINT32 Source) {
  auto &Self = From(This);
  Self.Record(StartSource(Source));
  Self.Sources[Source].Started = true;
  Self.Update(Source);
  return EFI_SUCCESS;
}

// Changes nothing in the router; the flag is what Attach checks.
EFI_STATUS EFIAPI PlatformInterruptController::Prepare(PLATFORM_INTERRUPT_PROTOCOL *This,
                                                       UINT32 Source) {
  auto &Self = From(This);
  Self.Record(PrepareSource(Source));
  Self.Sources[Source].Prepared = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PlatformInterruptController::Unused(PLATFORM_INTERRUPT_PROTOCOL *This) {
  From(This).Record({IrqCall::ThirdOperation});
  Fault("the platform interrupt interface's third operation was called");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PlatformInterruptController::Attach(PLATFORM_INTERRUPT_PROTOCOL *This,
                                                      UINT32 Source,
                                                      PLATFORM_INTERRUPT_HANDLER Handler) {
  auto &Self = From(This);
  Self.Record(AttachHandler(Source));
  // Looking up a source not seen before creates a blank record, whose Prepared is false.
  if (!Self.Sources[Source].Prepared) {
    Fault("AttachHandler(" + std::to_string(Source) + ") before PrepareSource");
  }
  Self.Sources[Source].Handler = Handler;
  Self.Update(Source);
  return EFI_SUCCESS;
}

} // namespace sim
