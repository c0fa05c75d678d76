// SPDX-License-Identifier: BSD-2-Clause-Patent
// One record, in order, of everything the code under test did to the simulated machine: bus
// accesses, mask changes, boot service calls, interrupt-controller calls, interrupt deliveries,
// events signalled and bytes arriving at a UART. Entries are small typed records; text is made only
// by Print, for failure messages and for programs that show the journal. Tests select entries with
// the patterns below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "firmware/Uefi.h"

namespace sim {

// The boot services the simulated firmware answers.
enum class Service : uint8_t {
  AllocatePool,
  FreePool,
  CreateEvent,
  CloseEvent,
  HandleProtocol,
  RegisterProtocolNotify,
  InstallConfigurationTable,
  LocateProtocol,
  InstallMultipleProtocolInterfaces,
  UninstallMultipleProtocolInterfaces,
  Stall,
};
inline constexpr size_t ServiceKinds = 11;
const char *ServiceName(Service What);

// One boot service call with the arguments that tell calls apart.
struct BootCall {
  explicit BootCall(Service Called) : What(Called) {}
  Service What;
  EFI_STATUS Status = EFI_SUCCESS;
  // AllocatePool: the type and size asked for. FreePool: those of the block, if it is live pool.
  // Stall: the microseconds asked for, in Size.
  EFI_MEMORY_TYPE Type = EfiReservedMemoryType;
  uint64_t Size = 0;
  bool KnownBlock = true;
  // InstallMultipleProtocolInterfaces: the handle variable was null.
  bool NewHandle = false;
  // InstallConfigurationTable: the table pointer was null.
  bool NullPointer = false;
  // The protocol or table GUIDs, in argument order.
  std::vector<EFI_GUID> Guids;

  bool Names(const EFI_GUID &Guid) const;
};

// The calls of both interrupt-controller interfaces.
enum class IrqCall : uint8_t {
  RegisterInterruptSource,
  EnableInterruptSource,
  DisableInterruptSource,
  GetInterruptSourceState,
  EndOfInterrupt,
  StartSource,
  PrepareSource,
  ThirdOperation,
  AttachHandler,
};

struct ControllerCall {
  IrqCall What;
  uint32_t Source = 0;
  bool WithHandler = false;
  bool operator==(const ControllerCall &) const = default;
};
inline ControllerCall RegisterSource(uint32_t Source, bool WithHandler) {
  return {IrqCall::RegisterInterruptSource, Source, WithHandler};
}
inline ControllerCall PrepareSource(uint32_t Source) {
  return {IrqCall::PrepareSource, Source, false};
}
inline ControllerCall AttachHandler(uint32_t Source) {
  return {IrqCall::AttachHandler, Source, true};
}
inline ControllerCall StartSource(uint32_t Source) {
  return {IrqCall::StartSource, Source, false};
}

struct Entry {
  enum Kind : uint8_t {
    Read,
    Write,
    IrqMasked,
    IrqUnmasked,
    Call,       // a boot service call; A is its index in Journal::Calls()
    Controller, // Op is the IrqCall, A the source, Flag whether a handler was passed
    IrqTaken,   // A is the source
    IrqDone,
    EventSignalled, // A is the event's number, from 1, in the firmware's order of creation
    Arrival,        // bytes arrived on a UART's line: A is the UART, B how many
  };
  Kind What;
  uint8_t Op = 0;
  bool Flag = false;
  uint32_t A = 0;
  uint32_t B = 0; // Read, Write: the value
  bool operator==(const Entry &) const = default;
};

// Which entries a query selects: of the given kinds, and where set, with these fields.
struct Pattern {
  uint32_t Kinds;
  std::optional<uint8_t> Op;
  uint32_t Low = 0, High = UINT32_MAX; // A within [Low, High]
  std::optional<uint32_t> Value;
  // Of a boot call: a GUID among its arguments, the memory type and size asked for.
  std::optional<EFI_GUID> Guid;
  std::optional<EFI_MEMORY_TYPE> Type;
  std::optional<uint64_t> Size;
};

Pattern Reads(uint32_t Address);
Pattern Writes(uint32_t Address);
Pattern Writes(uint32_t Address, uint32_t Value);
// Reads and writes of [Base, Base + Size).
Pattern AccessesIn(uint32_t Base, uint32_t Size);
// IRQ mask changes, and with Deliveries also the interrupts taken and returned from.
Pattern MaskChanges(bool Deliveries = false);
Pattern CallTo(Service What);
Pattern CallTo(Service What, const EFI_GUID &Guid);
Pattern Allocation(EFI_MEMORY_TYPE Type, uint64_t Size);
// Calls on either interrupt interface; of one kind and source where given.
Pattern ControllerCalls();
Pattern ControllerCallTo(IrqCall What, uint32_t Source);
Pattern Signals();
// The deliveries of an interrupt source to its handler.
Pattern InterruptsTaken(uint32_t Source);
Pattern Arrivals(uint32_t Uart);

// How much a machine records. Off keeps only the boot calls (fault injection counts them);
// Bounded keeps at least the newest Bound entries and bus accesses.
enum class Recording : uint8_t { Full, Bounded, Off };

class Journal {
public:
  void SetRecording(Recording Mode, size_t Bound = 0);
  Recording Mode() const { return Kept; }
  bool On() const { return Kept != Recording::Off; }

  // Only the check is inline: with the journal off, an entry costs a compare.
  void Add(const Entry &E) {
    if (Kept != Recording::Off) {
      Append(E);
    }
  }
  // Records the call and its entry; returns its index in Calls().
  size_t AddCall(BootCall Call);
  BootCall &LastCall() { return CallRecord.back(); }

  const std::vector<Entry> &All() const { return Entries; }
  const std::vector<BootCall> &Calls() const { return CallRecord; }
  // Forgets the entries; the boot calls stay, as the firmware's own record.
  void Clear() { Entries.clear(); }
  // Forgets everything, for a machine made ready for another run.
  void Reset();

  bool Matches(const Entry &E, const Pattern &P) const;
  // Index of the first entry at or after From that P selects, or -1.
  long Find(const Pattern &P, long From = 0) const;
  size_t Count(const Pattern &P) const;
  std::vector<Entry> Matching(const Pattern &P) const;

  // The one text form of an entry, and of the whole journal one entry a line.
  std::string Print(const Entry &E) const;
  std::string Text() const;

  template <typename T>
  static void Trim(std::vector<T> &Records, size_t Keep) {
    Records.erase(Records.begin(), Records.end() - static_cast<std::ptrdiff_t>(Keep));
  }
  size_t Limit() const { return Bound; }

private:
  void Append(const Entry &E);

  std::vector<Entry> Entries;
  std::vector<BootCall> CallRecord;
  Recording Kept = Recording::Full;
  size_t Bound = 0;
};

std::string Print(const BootCall &Call);
std::string Print(const ControllerCall &Call);
std::string GuidName(const EFI_GUID &Guid);
// For failure messages of the test framework.
std::ostream &operator<<(std::ostream &Out, const Entry &E);
std::ostream &operator<<(std::ostream &Out, const ControllerCall &Call);

} // namespace sim

inline bool operator==(const EFI_GUID &A, const EFI_GUID &B) {
  return GuidEqual(A, B);
}
std::ostream &operator<<(std::ostream &Out, const EFI_GUID &Guid);
