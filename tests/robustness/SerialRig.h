// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver started on a fresh simulated machine, with its receive ring mirrored by the
// reference model. Each operation goes through the published Serial I/O service (or, for the
// ring's own calls, straight to the ring from normal context), can have bytes arrive on the line
// at a chosen event inside it, and is checked against the model. Every check returns a
// description of the first mismatch, or an empty string; nothing here depends on a test
// framework, so the fuzzers and the soak program use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "RingModel.h"
#include "firmware/SerialIoProtocol.h"
#include "sim/Machine.h"
#include "tests/DriverSupport.h"

// Bytes that arrive on the line during an operation.
struct Arrival {
  // They arrive right after this event of the operation, counting from 1 its own bus accesses
  // and mask changes (not those of the interrupt handler). An operation with fewer events, or
  // AtEvent 0, has them arrive just after it returns.
  size_t AtEvent = 0;
  std::vector<uint8_t> Bytes;
};

// Another caller's call of the same service, run to completion at one point of an operation at
// which a caller may pre-empt it: with IRQs unmasked, after one of the operation's bus accesses
// or mask changes, or just before a change that masks them (an interrupt may come before it).
struct Preemption {
  // From 1; 0, or more than the operation offers, has no call come.
  size_t AtPoint = 0;
  // The bytes the nested Read asks for, or that the nested Write sends.
  size_t Count = 0;
};

class SerialRig {
public:
  // The journal and bus record keep the newest accesses, for a failure to be looked into; a
  // harness that only compares with the model can switch them off.
  explicit SerialRig(Via Interface, sim::Recording Journal = sim::Recording::Bounded);
  ~SerialRig();
  SerialRig(const SerialRig &) = delete;
  SerialRig &operator=(const SerialRig &) = delete;

  // The same machine and rig as new, with the driver started again: far cheaper than another
  // rig, for a harness that runs many short sequences.
  void Restart(Via Interface);
  // Forgets the run: the machine as new and the model empty, so that what the run allocated is
  // freed before the next Restart.
  void Stop();

  // Empty when the driver started and published its service; else what went wrong.
  const std::string &StartError() const { return Error; }

  // Bytes arrive on the line outside any operation.
  std::string Arrive(const std::vector<uint8_t> &Bytes);
  // Brings the ring to Fill bytes that lie across the end of its storage, as in use: bytes pass
  // through first, then Fill more arrive.
  std::string FillAcrossTheEnd(size_t Fill);
  // The published services.
  std::string Read(size_t Want, const Arrival &During = {});
  std::string Write(const std::vector<uint8_t> &Bytes, const Arrival &During = {});
  std::string GetControl(const Arrival &During = {});
  // FifoPut and FifoGet on the receive ring, called from normal context.
  std::string RingPut(uint8_t Byte, const Arrival &During = {});
  std::string RingGet(const Arrival &During = {});
  // Reads until the ring is empty.
  std::string Drain();

  // Read and Write with another caller's Read or Write inside: every byte delivered once and
  // the counts exact; the bytes of two Writes may interleave, none may be lost.
  std::string ReadPreempted(size_t Want, const Preemption &By);
  std::string WritePreempted(const std::vector<uint8_t> &Bytes, const Preemption &By);
  size_t LastPoints() const { return Points; }
  bool LastPreempted() const { return Preempted; }

  // The events the last operation offered, and whether its arrival came inside it.
  size_t LastEvents() const { return Events; }
  bool LastInjected() const { return Injected; }
  const SerialRingModel &Model() const { return Ring; }
  uint64_t BytesRead() const { return ReadCount; }

  sim::Machine M;

private:
  void Start();
  void Begin(const Arrival &During);
  // Removes the hooks, lets bytes that found no event arrive now, and checks what every
  // operation must leave: the IRQ mask as the caller had it and the UART drained.
  std::string End(const char *Operation, bool WasMasked, const Arrival &During);
  void OnEvent();
  void BeginPreemption(size_t AtPoint, std::function<void()> Nested);
  std::string EndPreemption(const char *Operation, bool WasMasked);

  // A Read through the service: what it returned, what it had handed over when the interrupt
  // for the arrival ran, and what End found wrong.
  struct ReadCall {
    EFI_STATUS Status;
    UINTN Size;
    size_t HandedOver;
    std::string Problem;
  };
  ReadCall CallRead(size_t Want, const std::vector<uint8_t> &Head, std::vector<uint8_t> &Buffer,
                    const Arrival &During);
  // Takes from the model what the Read took and puts the arrival in its place; returns the bytes
  // the Read should have handed over.
  std::vector<uint8_t> ModelRead(size_t Want, size_t HandedOver, const Arrival &During);
  // The Read's status, count and buffer against the model; Head is what the buffer was marked
  // with.
  static std::string CheckRead(size_t Want, const ReadCall &Call,
                               const std::vector<uint8_t> &Buffer, const std::vector<uint8_t> &Head,
                               const std::vector<uint8_t> &Expected);
  // The outer and the nested Read of ReadPreempted: buffers, results, and how many bytes the
  // outer one had taken when the nested one came.
  struct PreemptedReads {
    std::vector<uint8_t> Outer, Inner;
    UINTN OuterSize = 0, InnerSize = 0;
    EFI_STATUS OuterStatus = EFI_SUCCESS, InnerStatus = EFI_SUCCESS;
    size_t TakenFirst = 0;
  };
  std::string CallReadPreempted(size_t Want, const Preemption &By, const std::vector<uint8_t> &Held,
                                PreemptedReads &Reads);
  // The bytes the transmitter sent since the last call.
  std::vector<uint8_t> TakeTransmitted();
  // The bytes reach the UART; what its FIFO lost is checked against what it had room for.
  void Deliver(const std::vector<uint8_t> &Bytes);
  // The arrival in the model (the bytes the UART kept), after whatever of the operation came
  // before it.
  void PutArrival(const Arrival &During);

  sim::Recording Journal;
  EFI_SERIAL_IO_PROTOCOL *Io = nullptr;
  SerialRingModel Ring;
  std::string Error;
  uint64_t ReadCount = 0;
  size_t TransmitChecked = 0;

  const Arrival *Pending = nullptr;
  size_t Events = 0;
  bool Injected = false;
  bool HandlerRan = false;
  size_t UartKept = 0;  // of the last arrival, the bytes the UART's FIFO took
  std::string UartLoss; // what was wrong with the UART's loss, empty when nothing
  size_t Points = 0;
  bool Preempted = false;
  bool Nesting = false;
  // Called once, at the interrupt handler's first bus access after the injected arrival.
  std::function<void()> AtHandler;
};
