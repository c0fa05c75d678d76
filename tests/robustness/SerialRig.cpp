// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SerialRig.h"

#include <algorithm>

#include "LegacySerialDxe/DriverEntry.h"
#include "LegacySerialDxe/ModuleEntry.h"
#include "SerialRigChecks.h"
#include "firmware/Guids.h"
#include "sim/Fault.h"
#include "tests/DriverSupport.h"

namespace rig {

namespace {

// Runs the driver's serial service on a simulated machine beside a ring model, and returns an
// empty string when they agree or a text naming the mismatch. Each operation follows one order:
// Begin installs the hooks, the driver is called, End removes them and checks the IRQ mask and the
// UART, and PutArrival gives the model the bytes the UART kept. The hooks count events and inject
// the pending arrival at the chosen one. Start must have succeeded first, because the calls go
// through Io and the driver's RxFifo.
std::string ByteList(const std::vector<uint8_t> &Bytes) {
  std::string Out = std::to_string(Bytes.size()) + " bytes";
  if (Bytes.empty()) {
    return Out;
  }
  Out += " [";
  size_t Shown = std::min<size_t>(Bytes.size(), 8);
  for (size_t I = 0; I < Shown; ++I) {
    Out += (I == 0 ? "" : " ") + sim::Hex(Bytes[I]);
  }
  return Out + (Shown < Bytes.size() ? " ...]" : "]");
}

} // namespace

// A complement differs from its mark in all bits, so a marked place holds the expected byte only
// after the callee wrote it: mark 0x41 is stored as 0xBE. Places past the marks, and the
// GuardBytes after Size, hold GuardFill.
std::vector<uint8_t> MarkedBuffer(const std::vector<uint8_t> &Marks, size_t Size) {
  std::vector<uint8_t> Buffer(Size + GuardBytes, GuardFill);
  for (size_t I = 0; I < Buffer.size() && I < Marks.size(); ++I) {
    Buffer[I] = static_cast<uint8_t>(~Marks[I]);
  }
  return Buffer;
}

EFI_STATUS ReadStatus(size_t Want, size_t Got) {
  if (SerialUefiConformance != 0) {
    return Got == Want ? EFI_SUCCESS : EFI_TIMEOUT;
  }
  return Got != 0 ? EFI_SUCCESS : EFI_TIMEOUT;
}

// The index is where the two first differ, or the length of the shorter when it is a prefix of the
// other: got 1 2 against 1 2 3 gives 2.
std::string Difference(const std::vector<uint8_t> &Got, const std::vector<uint8_t> &Want) {
  size_t I = 0;
  while (I < Got.size() && I < Want.size() && Got[I] == Want[I]) {
    ++I;
  }
  return "got " + ByteList(Got) + ", model " + ByteList(Want) + ", first difference at " +
         std::to_string(I);
}

} // namespace rig

namespace {

using rig::Difference;

// Journal entries and bus records kept: older ones are dropped so that long runs stay within
// memory.
constexpr size_t KeptRecords = 1U << 15;
constexpr size_t KeptTransmitted = 1U << 16;

UINT32 ControlFor(bool InputEmpty) {
  return EFI_SERIAL_OUTPUT_BUFFER_EMPTY | (InputEmpty ? EFI_SERIAL_INPUT_BUFFER_EMPTY : 0);
}

} // namespace

SerialRig::SerialRig(Via Interface, sim::Recording Journal)
    : M(OptionsFor(Interface, {.Journal = Journal, .JournalBound = KeptRecords})),
      Journal(Journal) {
  Start();
}

void SerialRig::Restart(Via Interface) {
  M.Reset(OptionsFor(Interface, {.Journal = Journal, .JournalBound = KeptRecords}));
  Io = nullptr;
  Ring = SerialRingModel();
  Error.clear();
  ReadCount = 0;
  TransmitChecked = 0;
  Start();
}

// Leaves no driver running: Io is null, so Read, Write and GetControl need a Restart before them.
void SerialRig::Stop() {
  ResetDriverGlobals();
  M.Reset({.Journal = Journal, .JournalBound = KeptRecords});
  Io = nullptr;
  Ring = SerialRingModel();
}

void SerialRig::Start() {
  ResetDriverGlobals();
  if (EFI_STATUS S = CaptureServiceTables(M.Uefi.ImageHandle(), M.Uefi.SystemTable());
      S != EFI_SUCCESS) {
    Error = "capturing the service tables returned " + sim::Hex(S);
    return;
  }
  if (EFI_STATUS S = DriverEntry(M.Uefi.ImageHandle(), M.Uefi.SystemTable()); S != EFI_SUCCESS) {
    Error = "DriverEntry returned " + sim::Hex(S);
    return;
  }
  Io = static_cast<EFI_SERIAL_IO_PROTOCOL *>(
      M.Uefi.Interface(SerialHandle, EFI_SERIAL_IO_PROTOCOL_GUID));
  if (Io == nullptr) {
    Error = "no Serial I/O interface on the published handle";
    return;
  }
  // Built for UEFI conformance, a Read that finds too few bytes waits a timeout for the next:
  // 1 us, one Stall, keeps the model's sequences as cheap as they are without the wait. Nothing
  // arrives during a Stall here, so the wait changes no outcome but the status.
  if (SerialUefiConformance != 0) {
    if (EFI_STATUS S = Io->SetAttributes(Io, 0, 0, 1, DefaultParity, 0, DefaultStopBits);
        S != EFI_SUCCESS) {
      Error = "SetAttributes for a 1 us timeout returned " + sim::Hex(S);
    }
  }
}

SerialRig::~SerialRig() {
  M.Memory.AfterAccess = nullptr;
  M.Processor.AfterMaskChange = nullptr;
  ResetDriverGlobals();
}

// Keeps a pointer to During, which must therefore outlive the matching End. AtHandler is left
// alone because CallRead sets it beforehand.
void SerialRig::Begin(const Arrival &During) {
  if (TransmitChecked > KeptTransmitted) {
    M.Uart[SerialUart].ClearTransmitted();
    TransmitChecked = 0;
  }
  Pending = &During;
  Events = 0;
  Injected = false;
  HandlerRan = false;
  UartKept = 0;
  UartLoss.clear();
  M.Memory.AfterAccess = [this](const sim::BusAccess &) {
    if (!M.Processor.InIrq()) {
      OnEvent();
    } else if (Injected && !HandlerRan) {
      // This is the interrupt handler's first bus access after the injection, the moment at which
      // AtHandler records how far a Read had come.
      HandlerRan = true;
      if (AtHandler) {
        AtHandler();
      }
    }
  };
  // The handler runs with IRQs masked, so the mask changes it could make are not changes.
  M.Processor.AfterMaskChange = [this] {
    if (!M.Processor.InIrq()) {
      OnEvent();
    }
  };
}

void SerialRig::OnEvent() {
  ++Events;
  // Events count from 1, so AtEvent 0 never matches and leaves the arrival to End.
  if (!Injected && Pending != nullptr && Pending->AtEvent == Events && !Pending->Bytes.empty()) {
    // Set before Deliver, because the handler can run inside it and its bus accesses come back to
    // the hook, which tests Injected.
    Injected = true;
    Deliver(Pending->Bytes);
  }
}

std::string SerialRig::End(const char *Operation, bool WasMasked, const Arrival &During) {
  // Removed first, so that the late delivery below raises no events and is not taken for an
  // injected one.
  M.Memory.AfterAccess = nullptr;
  M.Processor.AfterMaskChange = nullptr;
  AtHandler = nullptr;
  Pending = nullptr;
  std::string Where = std::string(Operation) + ": ";
  if (M.Processor.IrqMasked() != WasMasked) {
    return Where + "returned with IRQs " + (WasMasked ? "unmasked" : "masked") +
           ", the caller had them " + (WasMasked ? "masked" : "unmasked");
  }
  if (Injected && !HandlerRan) {
    return Where + "bytes arrived at event " + std::to_string(During.AtEvent) +
           " and the receive interrupt did not run before it returned";
  }
  if (!Injected) {
    // An arrival whose event never came is delivered now, so that driver and model both still
    // receive it.
    Deliver(During.Bytes);
  }
  if (!UartLoss.empty()) {
    return Where + UartLoss;
  }
  if (size_t Left = M.Uart[SerialUart].Waiting(); Left != 0) {
    return Where + std::to_string(Left) + " bytes still wait in the UART";
  }
  return "";
}

void SerialRig::Deliver(const std::vector<uint8_t> &Bytes) {
  sim::UartModel &Uart = M.Uart[SerialUart];
  // With IRQs unmasked the handler takes each byte as it arrives; while they are masked the
  // UART's FIFO fills and the newest bytes are lost there, before the ring sees them.
  size_t Room = Uart.RxDepth() - Uart.Waiting();
  bool Masked = M.Processor.IrqMasked() || M.Processor.InIrq();
  // With 2 places free and 5 bytes arriving under the mask, 3 must be lost and 2 are kept.
  size_t Expected = Masked && Bytes.size() > Room ? Bytes.size() - Room : 0;
  uint32_t LostBefore = Uart.Lost();
  Uart.Receive(Bytes);
  size_t Lost = Uart.Lost() - LostBefore;
  if (Lost != Expected) {
    UartLoss = std::to_string(Bytes.size()) + " bytes arrived with IRQs " +
               (Masked ? "masked" : "unmasked") + " and " + std::to_string(Room) +
               " free in the UART's FIFO, which lost " + std::to_string(Lost) + ", not " +
               std::to_string(Expected);
  }
  UartKept = Bytes.size() - Lost;
}

void SerialRig::PutArrival(const Arrival &During) {
  // The bytes the UART kept, which the handler moves into the ring in order.
  for (size_t I = 0; I < UartKept && I < During.Bytes.size(); ++I) {
    // The UART loses the newest bytes, so the kept ones are the first UartKept of the arrival. A
    // full model drops them here, as the driver's ring must.
    Ring.Put(During.Bytes[I]);
  }
  UartKept = 0;
}

std::string SerialRig::Arrive(const std::vector<uint8_t> &Bytes) {
  Arrival Now{0, Bytes};
  Begin(Now);
  bool WasMasked = M.Processor.IrqMasked();
  std::string Problem = End("arrival", WasMasked, Now);
  PutArrival(Now);
  return Problem;
}

std::string SerialRig::FillAcrossTheEnd(size_t Fill) {
  auto Pattern = [](size_t Count, uint8_t Start) {
    std::vector<uint8_t> Bytes(Count);
    for (size_t I = 0; I < Count; ++I) {
      // Steps of 7 give 0x40, 0x47, 0x4E and so on, repeating only after 256 bytes, so a lost or
      // doubled byte shows as a shift.
      Bytes[I] = static_cast<uint8_t>(Start + I * 7);
    }
    return Bytes;
  };
  // Filling to one short of capacity and draining again moves the ring's positions close to its
  // end, so that the bytes of the last Arrive can wrap.
  if (std::string Problem = Arrive(Pattern(Ring.Capacity() - 1, 0x11)); !Problem.empty()) {
    return Problem;
  }
  if (std::string Problem = Drain(); !Problem.empty()) {
    return Problem;
  }
  return Arrive(Pattern(Fill, 0x40));
}

std::string SerialRig::Read(size_t Want, const Arrival &During) {
  // The model's oldest bytes, which the Read hands over first. The caller's buffer starts with
  // the complement of each, so that what the Read has handed over at any moment can be told.
  const std::vector<uint8_t> Head(Ring.Contents().begin(),
                                  Ring.Contents().begin() +
                                      static_cast<std::ptrdiff_t>(std::min(Want, Ring.Size())));
  std::vector<uint8_t> Buffer = rig::MarkedBuffer(Head, Want);
  ReadCall Call = CallRead(Want, Head, Buffer, During);
  // The model follows the Read even when the call went wrong, so that it stays in step with the
  // driver's ring.
  std::vector<uint8_t> Expected = ModelRead(Want, Call.HandedOver, During);
  if (!Call.Problem.empty()) {
    return Call.Problem;
  }
  if (std::string Problem = CheckRead(Want, Call, Buffer, Head, Expected); !Problem.empty()) {
    return Problem;
  }
  ReadCount += Call.Size;
  return "";
}

SerialRig::ReadCall SerialRig::CallRead(size_t Want, const std::vector<uint8_t> &Head,
                                        std::vector<uint8_t> &Buffer, const Arrival &During) {
  // Bytes the Read had handed over when the interrupt for the arrival ran. The hook captures
  // one reference, so that it is held without an allocation for each Read.
  struct {
    size_t HandedOver = 0;
    const std::vector<uint8_t> *Head, *Buffer;
  } Progress{0, &Head, &Buffer};
  // With Head 10 20 30 and a buffer whose first two places already match, HandedOver becomes 2.
  // Progress is a local held by reference, so End must clear the hook before this method returns.
  AtHandler = [&Progress] {
    while (Progress.HandedOver < Progress.Head->size() &&
           (*Progress.Buffer)[Progress.HandedOver] == (*Progress.Head)[Progress.HandedOver]) {
      ++Progress.HandedOver;
    }
  };
  Begin(During);
  bool WasMasked = M.Processor.IrqMasked();
  UINTN Size = Want;
  EFI_STATUS S = Io->Read(Io, &Size, Buffer.data());
  std::string Problem = End("Read", WasMasked, During);
  return {S, Size, Progress.HandedOver, std::move(Problem)};
}

// The split matters when the ring is near full. With a full ring, one byte handed over and two
// arriving, the first fits and the second is dropped; taking a longer Read whole beforehand would
// wrongly keep both. The second Take can also return arrived bytes, when Want exceeds what the
// ring held.
std::vector<uint8_t> SerialRig::ModelRead(size_t Want, size_t HandedOver, const Arrival &During) {
  // The bytes handed over before the arrival, the arrival, then the rest of the Read.
  std::vector<uint8_t> Expected = Ring.Take(Injected ? HandedOver : Want);
  PutArrival(During);
  if (Injected) {
    std::vector<uint8_t> Rest = Ring.Take(Want - Expected.size());
    Expected.insert(Expected.end(), Rest.begin(), Rest.end());
  }
  return Expected;
}

std::string SerialRig::CheckRead(size_t Want, const ReadCall &Call,
                                 const std::vector<uint8_t> &Buffer,
                                 const std::vector<uint8_t> &Head,
                                 const std::vector<uint8_t> &Expected) {
  std::string Where = "Read(" + std::to_string(Want) + "): ";
  EFI_STATUS Status = rig::ReadStatus(Want, Expected.size());
  if (Call.Status != Status) {
    return Where + "returned " + sim::Hex(Call.Status) + ", the model " + sim::Hex(Status);
  }
  if (Call.Size > Want) {
    return Where + "reported " + std::to_string(Call.Size) + " bytes, more than asked";
  }
  auto GotEnd = Buffer.begin() + static_cast<std::ptrdiff_t>(Call.Size);
  if (Call.Size != Expected.size() || !std::equal(Buffer.begin(), GotEnd, Expected.begin())) {
    return Where + Difference(std::vector<uint8_t>(Buffer.begin(), GotEnd), Expected);
  }
  // What the caller put at each place beyond: its mark, or the guard.
  for (size_t I = Call.Size; I < Buffer.size(); ++I) {
    uint8_t Before = I < Head.size() ? static_cast<uint8_t>(~Head[I]) : rig::GuardFill;
    if (Buffer[I] != Before) {
      return Where + "wrote the caller's buffer beyond the " + std::to_string(Call.Size) +
             " bytes it reported";
    }
  }
  return "";
}

std::string SerialRig::Write(const std::vector<uint8_t> &Bytes, const Arrival &During) {
  std::vector<uint8_t> Data = Bytes;
  UINT8 Unused = 0;
  Begin(During);
  bool WasMasked = M.Processor.IrqMasked();
  UINTN Size = Data.size();
  EFI_STATUS S = Io->Write(Io, &Size, Data.empty() ? &Unused : Data.data());
  std::string Problem = End("Write", WasMasked, During);
  // Transmission and reception share nothing, so the arrival lands in the ring either way.
  PutArrival(During);
  if (!Problem.empty()) {
    return Problem;
  }

  std::string Where = "Write(" + std::to_string(Bytes.size()) + "): ";
  // A zero-length Write is an error of the driver's own contract; the UEFI profile sends nothing.
  EFI_STATUS Status = Bytes.empty() && SerialUefiConformance == 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  if (S != Status || Size != Bytes.size()) {
    return Where + "returned " + sim::Hex(S) + " with size " + std::to_string(Size) +
           ", the model " + sim::Hex(Status) + " with size " + std::to_string(Bytes.size());
  }
  std::vector<uint8_t> Out = TakeTransmitted();
  if (Out != Bytes) {
    return Where + "transmitted " + Difference(Out, Bytes);
  }
  return "";
}

// Hands out each recorded byte once: with 5 already checked and 8 recorded, it returns the last 3.
std::vector<uint8_t> SerialRig::TakeTransmitted() {
  const std::vector<uint8_t> &Sent = M.Uart[SerialUart].Transmitted();
  std::vector<uint8_t> Out(Sent.begin() + static_cast<std::ptrdiff_t>(TransmitChecked), Sent.end());
  TransmitChecked = Sent.size();
  return Out;
}

std::string SerialRig::GetControl(const Arrival &During) {
  bool EmptyBefore = Ring.Empty();
  UINT32 Bits = 0;
  Begin(During);
  bool WasMasked = M.Processor.IrqMasked();
  EFI_STATUS S = Io->GetControl(Io, &Bits);
  std::string Problem = End("GetControl", WasMasked, During);
  PutArrival(During);
  if (!Problem.empty()) {
    return Problem;
  }
  if (S != EFI_SUCCESS) {
    return "GetControl: returned " + sim::Hex(S);
  }
  // An arrival inside the call may be seen or not; bytes always fit in an empty ring.
  bool Matches = Bits == ControlFor(EmptyBefore) || (Injected && Bits == ControlFor(false));
  if (!Matches) {
    return "GetControl: reported " + sim::Hex(Bits) + ", the model " +
           sim::Hex(ControlFor(EmptyBefore));
  }
  return "";
}

// A ring call holds the IRQ mask across its change, so an arrival raised inside it lands after.
std::string SerialRig::RingPut(uint8_t Byte, const Arrival &During) {
  Begin(During);
  bool WasMasked = M.Processor.IrqMasked();
  UINT8 Element = Byte;
  EFI_STATUS S = FifoPut(RxFifo, &Element);
  std::string Problem = End("FifoPut", WasMasked, During);
  // The model takes Byte before the arrival. With one place left, Byte gets it and the arriving
  // bytes are dropped; the other order would drop Byte.
  EFI_STATUS Status = Ring.Put(Byte) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  PutArrival(During);
  if (!Problem.empty()) {
    return Problem;
  }
  if (S != Status) {
    return "FifoPut: returned " + sim::Hex(S) + ", the model " + sim::Hex(Status);
  }
  return "";
}

std::string SerialRig::RingGet(const Arrival &During) {
  uint8_t Oldest = Ring.Empty() ? 0 : Ring.Contents().front();
  // Starts as the complement of the oldest byte, so a FifoGet that reports success without writing
  // is caught. For an empty ring it starts as 0xFF and must stay so.
  UINT8 Element = static_cast<UINT8>(~Oldest);
  const UINT8 Untouched = Element;
  Begin(During);
  bool WasMasked = M.Processor.IrqMasked();
  EFI_STATUS S = FifoGet(RxFifo, &Element);
  std::string Problem = End("FifoGet", WasMasked, During);
  uint8_t Expected = 0;
  // The Get goes before the arrival: an empty ring gives EFI_NOT_READY even when bytes land during
  // the call, and a full one has a free place for the first of them.
  EFI_STATUS Status = Ring.Get(&Expected) ? EFI_SUCCESS : EFI_NOT_READY;
  PutArrival(During);
  if (!Problem.empty()) {
    return Problem;
  }
  if (S != Status) {
    return "FifoGet: returned " + sim::Hex(S) + ", the model " + sim::Hex(Status);
  }
  if (Status == EFI_SUCCESS && Element != Expected) {
    return "FifoGet: took " + sim::Hex(Element) + ", the model " + sim::Hex(Expected);
  }
  if (Status != EFI_SUCCESS && Element != Untouched) {
    return "FifoGet: wrote the element although the ring was empty";
  }
  ReadCount += Status == EFI_SUCCESS ? 1 : 0;
  return "";
}

std::string SerialRig::Drain() {
  // Asks for one more than the model can hold, so that a surplus byte in the driver's ring shows
  // up.
  if (std::string Problem = Read(Ring.Capacity() + 1); !Problem.empty()) {
    return Problem;
  }
  // The model is empty now, so this Read has to time out, which a byte left behind in the driver
  // would prevent.
  return Read(1);
}
