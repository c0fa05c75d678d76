// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Journal.h"

#include <cstdio>

#include "Fault.h"
#include "firmware/Guids.h"

namespace sim {

namespace {

// Builds the patterns that select journal entries, keeps the entries, searches them and turns them
// into text. A boot call is stored in two parts: its entry carries an index in A, and its
// arguments sit in CallRecord at that index, so matching or printing a call needs both. Patterns
// are plain values that Matches tests against one entry at a time; Find, Count and Matching are
// linear scans over it. Bounded recording drops old entries but not boot calls, which keeps the
// indices in the remaining entries valid.
constexpr uint32_t Bit(Entry::Kind K) {
  return 1U << K;
}

// Indexed by the numeric value of Service, so the order must follow that enum. A name left out at
// the end would be a null pointer, not a compile error, because the size is fixed by ServiceKinds.
constexpr const char *ServiceNames[ServiceKinds] = {"AllocatePool",
                                                    "FreePool",
                                                    "CreateEvent",
                                                    "CloseEvent",
                                                    "HandleProtocol",
                                                    "RegisterProtocolNotify",
                                                    "InstallConfigurationTable",
                                                    "LocateProtocol",
                                                    "InstallMultipleProtocolInterfaces",
                                                    "UninstallMultipleProtocolInterfaces",
                                                    "Stall"};

// Indexed by IrqCall in the enum's order. The length comes from the list itself, so a new IrqCall
// needs its name here or the lookup in Print runs past the end.
constexpr const char *IrqCallNames[] = {"HardwareInterrupt.RegisterInterruptSource",
                                        "HardwareInterrupt.EnableInterruptSource",
                                        "HardwareInterrupt.DisableInterruptSource",
                                        "HardwareInterrupt.GetInterruptSourceState",
                                        "HardwareInterrupt.EndOfInterrupt",
                                        "PlatformInterrupt.StartSource",
                                        "PlatformInterrupt.PrepareSource",
                                        "PlatformInterrupt.third operation",
                                        "PlatformInterrupt.AttachHandler"};

std::string PoolTypeName(EFI_MEMORY_TYPE Type) {
  switch (Type) {
  case EfiBootServicesData:
    return "EfiBootServicesData";
  case EfiRuntimeServicesData:
    return "EfiRuntimeServicesData";
  default:
    return "pool type " + std::to_string(Type);
  }
}

} // namespace

const char *ServiceName(Service What) {
  return ServiceNames[static_cast<size_t>(What)];
}

bool BootCall::Names(const EFI_GUID &Guid) const {
  for (const EFI_GUID &G : Guids) {
    if (GuidEqual(G, Guid)) {
      return true;
    }
  }
  return false;
}

Pattern Reads(uint32_t Address) {
  // The initializers follow Pattern's field order: Kinds, Op, Low, High, Value, Guid, Type, Size.
  // Empty braces leave a field unconstrained, and equal Low and High select a single address.
  return {Bit(Entry::Read), {}, Address, Address, {}, {}, {}, {}};
}

Pattern Writes(uint32_t Address) {
  return {Bit(Entry::Write), {}, Address, Address, {}, {}, {}, {}};
}

Pattern Writes(uint32_t Address, uint32_t Value) {
  return {Bit(Entry::Write), {}, Address, Address, Value, {}, {}, {}};
}

Pattern AccessesIn(uint32_t Base, uint32_t Size) {
  // High is inclusive, hence the minus one: Base 0x1000 with Size 16 selects 0x1000 to 0x100F.
  return {Bit(Entry::Read) | Bit(Entry::Write), {}, Base, Base + Size - 1, {}, {}, {}, {}};
}

Pattern MaskChanges(bool Deliveries) {
  uint32_t Kinds = Bit(Entry::IrqMasked) | Bit(Entry::IrqUnmasked);
  if (Deliveries) {
    Kinds |= Bit(Entry::IrqTaken) | Bit(Entry::IrqDone);
  }
  return {Kinds, {}, 0, UINT32_MAX, {}, {}, {}, {}};
}

Pattern CallTo(Service What) {
  // For a call entry A is an index into CallRecord, not an address, so the whole range is left
  // open and Op alone picks the service.
  return {Bit(Entry::Call), static_cast<uint8_t>(What), 0, UINT32_MAX, {}, {}, {}, {}};
}

Pattern CallTo(Service What, const EFI_GUID &Guid) {
  Pattern P = CallTo(What);
  P.Guid = Guid;
  return P;
}

Pattern Allocation(EFI_MEMORY_TYPE Type, uint64_t Size) {
  Pattern P = CallTo(Service::AllocatePool);
  P.Type = Type;
  P.Size = Size;
  return P;
}

Pattern ControllerCalls() {
  return {Bit(Entry::Controller), {}, 0, UINT32_MAX, {}, {}, {}, {}};
}

Pattern ControllerCallTo(IrqCall What, uint32_t Source) {
  return {Bit(Entry::Controller), static_cast<uint8_t>(What), Source, Source, {}, {}, {}, {}};
}

Pattern Signals() {
  return {Bit(Entry::EventSignalled), {}, 0, UINT32_MAX, {}, {}, {}, {}};
}

Pattern InterruptsTaken(uint32_t Source) {
  return {Bit(Entry::IrqTaken), {}, Source, Source, {}, {}, {}, {}};
}

Pattern Arrivals(uint32_t Uart) {
  return {Bit(Entry::Arrival), {}, Uart, Uart, {}, {}, {}, {}};
}

void Journal::SetRecording(Recording Mode, size_t Limit) {
  Kept = Mode;
  // A bound of 0 would make Append throw away each entry as soon as it was stored, so the least is
  // 1.
  Bound = Limit > 0 ? Limit : 1;
  if (Mode == Recording::Off) {
    // Only the entries go; CallRecord stays and AddCall keeps extending it while recording is off.
    Entries.clear();
  }
}

void Journal::Append(const Entry &E) {
  Entries.push_back(E);
  // Trimming waits until twice the bound is reached, so the cost of moving entries is spread over
  // many appends. With Bound 4, the eighth entry cuts the list to the newest four. Positions
  // obtained from Find before a trim no longer refer to the same entries.
  if (Kept == Recording::Bounded && Entries.size() >= 2 * Bound) {
    Trim(Entries, Bound);
  }
}

size_t Journal::AddCall(BootCall Call) {
  // Taken before the push, so it is the position the call is about to get. Add may drop the entry
  // when recording is off, but the index returned is still good for Calls().
  size_t Index = CallRecord.size();
  Add({Entry::Call, static_cast<uint8_t>(Call.What), false, static_cast<uint32_t>(Index), 0});
  CallRecord.push_back(std::move(Call));
  return Index;
}

void Journal::Reset() {
  // Both lists go together, since an entry left behind would point at a missing or different call.
  // The recording mode and bound are kept.
  Entries.clear();
  CallRecord.clear();
}

bool Journal::Matches(const Entry &E, const Pattern &P) const {
  if ((P.Kinds & Bit(E.What)) == 0 || (P.Op && *P.Op != E.Op) || E.A < P.Low || E.A > P.High ||
      (P.Value && *P.Value != E.B)) {
    return false;
  }
  // Guid, Type and Size live in the call record, so they are checked only for call entries; for
  // other kinds they are ignored.
  if (E.What != Entry::Call || (!P.Guid && !P.Type && !P.Size)) {
    return true;
  }
  // An entry may be tested against a journal that does not hold its call; with nothing to compare,
  // it does not match.
  if (E.A >= CallRecord.size()) {
    return false;
  }
  const BootCall &C = CallRecord[E.A];
  return (!P.Guid || C.Names(*P.Guid)) && (!P.Type || *P.Type == C.Type) &&
         (!P.Size || *P.Size == C.Size);
}

long Journal::Find(const Pattern &P, long From) const {
  // A negative From starts at 0. To step through matches, pass the last result plus one, but test
  // for -1 first, because -1 + 1 would start over.
  for (long I = From < 0 ? 0 : From; I < static_cast<long>(Entries.size()); ++I) {
    if (Matches(Entries[I], P)) {
      return I;
    }
  }
  return -1;
}

size_t Journal::Count(const Pattern &P) const {
  size_t N = 0;
  for (const Entry &E : Entries) {
    N += Matches(E, P) ? 1 : 0;
  }
  return N;
}

std::vector<Entry> Journal::Matching(const Pattern &P) const {
  std::vector<Entry> Out;
  for (const Entry &E : Entries) {
    if (Matches(E, P)) {
      Out.push_back(E);
    }
  }
  return Out;
}

// ---- the text form ----

std::string GuidName(const EFI_GUID &Guid) {
  struct NAMED {
    const EFI_GUID *Guid;
    const char *Name;
  };
  static const NAMED Known[] = {{&EFI_SERIAL_IO_PROTOCOL_GUID, "SerialIo"},
                                {&EFI_DEVICE_PATH_PROTOCOL_GUID, "DevicePath"},
                                {&EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID, "HardwareInterrupt"},
                                {&PLATFORM_INTERRUPT_PROTOCOL_GUID, "PlatformInterrupt"},
                                {&TRACE_BUFFER_GUID, "TraceBuffer"},
                                {&TRACE_CONTROL_GUID, "TraceControl"},
                                {&EFI_LOADED_IMAGE_PROTOCOL_GUID, "LoadedImage"}};
  for (const auto &K : Known) {
    if (GuidEqual(*K.Guid, Guid)) {
      return K.Name;
    }
  }
  char Text[40];
  // Unlisted GUIDs get a shortened form without the last six bytes, so two that differ only there
  // print alike.
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X", Guid.Data1, Guid.Data2, Guid.Data3,
                Guid.Data4[0], Guid.Data4[1]);
  return Text;
}

std::string Print(const BootCall &Call) {
  std::string Detail;
  // Appends to Detail. Leading puts a comma before the first GUID too, for calls whose text
  // already begins with the handle: "handle, SerialIo, DevicePath".
  auto Guids = [&](bool Leading) {
    for (size_t I = 0; I < Call.Guids.size(); ++I) {
      Detail += (Leading || I > 0 ? ", " : "") + GuidName(Call.Guids[I]);
    }
  };
  switch (Call.What) {
  case Service::AllocatePool:
    Detail = PoolTypeName(Call.Type) + ", " + std::to_string(Call.Size);
    break;
  case Service::FreePool:
    Detail = Call.KnownBlock ? PoolTypeName(Call.Type) + ", " + std::to_string(Call.Size)
                             : "unknown block";
    break;
  case Service::InstallMultipleProtocolInterfaces:
    Detail = Call.NewHandle ? "new handle" : "handle";
    Guids(true);
    break;
  case Service::UninstallMultipleProtocolInterfaces:
    Detail = "handle";
    Guids(true);
    break;
  case Service::InstallConfigurationTable:
    Guids(false);
    Detail += Call.NullPointer ? ", NULL" : ", table";
    break;
  case Service::Stall:
    Detail = std::to_string(Call.Size) + " us";
    break;
  default:
    Guids(false);
    break;
  }
  std::string Text = std::string(ServiceName(Call.What)) + "(" + Detail + ")";
  // Success is left unsaid, so a status in the text marks a call that returned something else.
  if (Call.Status != EFI_SUCCESS) {
    Text += " = " + StatusText(Call.Status);
  }
  return Text;
}

std::string Print(const ControllerCall &Call) {
  // The parenthesis stays open until the return, so the handler can be added for the two calls
  // that take one.
  std::string Text =
      std::string(IrqCallNames[static_cast<size_t>(Call.What)]) + "(" + std::to_string(Call.Source);
  if (Call.What == IrqCall::RegisterInterruptSource || Call.What == IrqCall::AttachHandler) {
    Text += Call.WithHandler ? ", handler" : ", NULL";
  }
  return Text + ")";
}

std::string Journal::Print(const Entry &E) const {
  switch (E.What) {
  case Entry::Read:
    return "R " + Hex(E.A) + " -> " + Hex(E.B);
  case Entry::Write:
    return "W " + Hex(E.A) + " <- " + Hex(E.B);
  case Entry::IrqMasked:
    return "IRQ masked";
  case Entry::IrqUnmasked:
    return "IRQ unmasked";
  case Entry::Call:
    // The sim:: qualifier is needed because the member Print hides the free functions. If the
    // index is outside CallRecord, the service name from Op and the index are printed, such as
    // "Stall(#3)".
    return E.A < CallRecord.size() ? sim::Print(CallRecord[E.A])
                                   : std::string(ServiceName(static_cast<Service>(E.Op))) + "(#" +
                                         std::to_string(E.A) + ")";
  case Entry::Controller:
    return sim::Print(ControllerCall{static_cast<IrqCall>(E.Op), E.A, E.Flag});
  case Entry::IrqTaken:
    return "IRQ " + std::to_string(E.A) + " taken";
  case Entry::IrqDone:
    return "IRQ " + std::to_string(E.A) + " done";
  case Entry::EventSignalled:
    return "event " + std::to_string(E.A) + " signalled";
  case Entry::Arrival:
    return std::to_string(E.B) + " bytes arrive at UART" + std::to_string(E.A);
  }
  // Reached only by a value outside Kind. Without a default case, compilers can warn when a new
  // kind is not handled above.
  return "entry of kind " + std::to_string(E.What);
}

std::string Journal::Text() const {
  std::string Out;
  for (const Entry &E : Entries) {
    Out += Print(E) + "\n";
  }
  return Out;
}

std::ostream &operator<<(std::ostream &Out, const Entry &E) {
  // The temporary journal has no call record, so boot calls print here in the short form with
  // their index; use the owning journal's Print for the arguments.
  return Out << Journal().Print(E);
}

std::ostream &operator<<(std::ostream &Out, const ControllerCall &Call) {
  return Out << Print(Call);
}

} // namespace sim

// Stands outside sim because EFI_GUID does: argument-dependent lookup, which the test framework's
// printing relies on, searches the namespace of the type.
std::ostream &operator<<(std::ostream &Out, const EFI_GUID &Guid) {
  return Out << sim::GuidName(Guid);
}
