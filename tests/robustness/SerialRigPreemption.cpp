// SPDX-License-Identifier: BSD-2-Clause-Patent
// The rig's Read and Write with another caller's call of the same service run to completion at
// one point inside them, checked against the model.
#include <algorithm>

#include "LegacySerialDxe/SerialIoUefi.h"
#include "LegacySerialDxe/Settings.h"
#include "SerialRig.h"
#include "SerialRigChecks.h"
#include "sim/Fault.h"

namespace {

using rig::Difference;

// One caller's share of the pre-empted Reads: its status and count, then the bytes it took and,
// beyond them, its buffer as the caller left it.
std::string CheckShare(const char *Who, EFI_STATUS S, UINTN Size, size_t Want, size_t Got,
                       const std::vector<uint8_t> &Buffer, const std::vector<uint8_t> &Before,
                       const std::vector<uint8_t> &Bytes) {
  EFI_STATUS Status = rig::ReadStatus(Want, Got);
  std::string Where = std::string(Who) + " Read: ";
  if (S != Status || Size != Got) {
    return Where + "returned " + sim::Hex(S) + " with " + std::to_string(Size) +
           " bytes, the model " + sim::Hex(Status) + " with " + std::to_string(Got);
  }
  auto GotEnd = Buffer.begin() + static_cast<std::ptrdiff_t>(Got);
  if (!std::equal(Buffer.begin(), GotEnd, Bytes.begin())) {
    return Where + Difference(std::vector<uint8_t>(Buffer.begin(), GotEnd), Bytes);
  }
  if (!std::equal(GotEnd, Buffer.end(), Before.begin() + static_cast<std::ptrdiff_t>(Got))) {
    return Where + "wrote the buffer beyond the " + std::to_string(Got) + " bytes it reported";
  }
  return "";
}

std::vector<uint8_t> Span(const std::vector<uint8_t> &Held, size_t From, size_t Count) {
  return std::vector<uint8_t>(Held.begin() + static_cast<std::ptrdiff_t>(From),
                              Held.begin() + static_cast<std::ptrdiff_t>(From + Count));
}

} // namespace

void SerialRig::BeginPreemption(size_t AtPoint, std::function<void()> Nested) {
  Points = 0;
  Preempted = false;
  auto Point = [this, AtPoint, Nested = std::move(Nested)](bool BeforeMasking) {
    if (Nesting || M.Processor.InIrq() || (!BeforeMasking && M.Processor.IrqMasked()) ||
        ++Points != AtPoint) {
      return;
    }
    Preempted = true;
    Nesting = true;
    // Just before the store that masks: the caller has read the control field it will restore.
    if (BeforeMasking) {
      M.Processor.SetIrqMasked(false);
    }
    Nested();
    if (BeforeMasking) {
      M.Processor.SetIrqMasked(true);
    }
    Nesting = false;
  };
  M.Memory.AfterAccess = [Point](const sim::BusAccess &) { Point(false); };
  M.Processor.AfterMaskChange = [this, Point] { Point(M.Processor.IrqMasked()); };
}

std::string SerialRig::EndPreemption(const char *Operation, bool WasMasked) {
  M.Memory.AfterAccess = nullptr;
  M.Processor.AfterMaskChange = nullptr;
  if (M.Processor.IrqMasked() != WasMasked) {
    return std::string(Operation) + ": returned with the IRQ mask changed";
  }
  return "";
}

std::string SerialRig::ReadPreempted(size_t Want, const Preemption &By) {
  const std::vector<uint8_t> Held(Ring.Contents().begin(), Ring.Contents().end());
  // Each buffer starts with the complement of the byte the ring holds at that position, so that
  // what the outer Read has taken when the nested one comes can be told.
  PreemptedReads Reads{rig::MarkedBuffer(Held, Want), rig::MarkedBuffer(Held, By.Count)};
  const std::vector<uint8_t> OuterBefore = Reads.Outer, InnerBefore = Reads.Inner;
  if (std::string Problem = CallReadPreempted(Want, By, Held, Reads); !Problem.empty()) {
    return Problem;
  }

  // The outer Read takes the oldest bytes up to the nested one, the nested its share, and the
  // outer the rest as far as it asked.
  const size_t TakenFirst = Reads.TakenFirst;
  size_t InnerGot = Preempted ? std::min(By.Count, Held.size() - TakenFirst) : 0;
  size_t OuterGot = std::min(Want, Held.size() - InnerGot);
  std::vector<uint8_t> OuterBytes = Span(Held, 0, std::min(TakenFirst, OuterGot));
  if (OuterGot > TakenFirst) {
    std::vector<uint8_t> Rest = Span(Held, TakenFirst + InnerGot, OuterGot - TakenFirst);
    OuterBytes.insert(OuterBytes.end(), Rest.begin(), Rest.end());
  }
  (void)Ring.Take(OuterGot + InnerGot);
  ReadCount += OuterGot + InnerGot;
  if (Preempted) {
    if (std::string Problem =
            CheckShare("nested", Reads.InnerStatus, Reads.InnerSize, By.Count, InnerGot,
                       Reads.Inner, InnerBefore, Span(Held, TakenFirst, InnerGot));
        !Problem.empty()) {
      return Problem;
    }
  }
  return CheckShare("outer", Reads.OuterStatus, Reads.OuterSize, Want, OuterGot, Reads.Outer,
                    OuterBefore, OuterBytes);
}

std::string SerialRig::CallReadPreempted(size_t Want, const Preemption &By,
                                         const std::vector<uint8_t> &Held, PreemptedReads &Reads) {
  Reads.InnerSize = By.Count;
  BeginPreemption(By.AtPoint, [&] {
    size_t &TakenFirst = Reads.TakenFirst;
    while (TakenFirst < Want && TakenFirst < Held.size() &&
           Reads.Outer[TakenFirst] == Held[TakenFirst]) {
      ++TakenFirst;
    }
    Reads.InnerStatus = Io->Read(Io, &Reads.InnerSize, Reads.Inner.data());
  });
  bool WasMasked = M.Processor.IrqMasked();
  Reads.OuterSize = Want;
  Reads.OuterStatus = Io->Read(Io, &Reads.OuterSize, Reads.Outer.data());
  return EndPreemption("Read", WasMasked);
}

std::string SerialRig::WritePreempted(const std::vector<uint8_t> &Bytes, const Preemption &By) {
  std::vector<uint8_t> Outer = Bytes, Inner(By.Count);
  for (size_t I = 0; I < Inner.size(); ++I) {
    Inner[I] = static_cast<uint8_t>('N' + I);
  }
  // Built for UEFI conformance, each byte waits at most the timeout, which this rig sets to one
  // Stall: a nested Write inside that wait takes the transmitter, and the outer one would time
  // out on the nested one's busy poll. A few Stalls outlast it, so that only a byte lost,
  // doubled or stored without room is a problem here.
  if (SerialUefiConformance != 0) {
    if (EFI_STATUS S =
            Io->SetAttributes(Io, 0, 0, 4 * UefiWaitStep, DefaultParity, 0, DefaultStopBits);
        S != EFI_SUCCESS) {
      return "SetAttributes for the Write's timeout returned " + sim::Hex(S);
    }
  }
  UINTN InnerSize = Inner.size();
  EFI_STATUS InnerStatus = EFI_SUCCESS;
  BeginPreemption(By.AtPoint, [&] { InnerStatus = Io->Write(Io, &InnerSize, Inner.data()); });
  bool WasMasked = M.Processor.IrqMasked();
  UINTN OuterSize = Outer.size();
  EFI_STATUS OuterStatus = Io->Write(Io, &OuterSize, Outer.data());
  if (std::string Problem = EndPreemption("Write", WasMasked); !Problem.empty()) {
    return Problem;
  }
  if (OuterStatus != EFI_SUCCESS || OuterSize != Bytes.size()) {
    return "outer Write: returned " + sim::Hex(OuterStatus) + " with size " +
           std::to_string(OuterSize);
  }
  if (Preempted && (InnerStatus != EFI_SUCCESS || InnerSize != Inner.size())) {
    return "nested Write: returned " + sim::Hex(InnerStatus) + " with size " +
           std::to_string(InnerSize);
  }

  // The nested Write's bytes stand together somewhere among the outer one's, in order.
  std::vector<uint8_t> Out = TakeTransmitted();
  std::vector<uint8_t> Expected = Bytes;
  if (Preempted) {
    auto At = std::find(Out.begin(), Out.end(), Inner.empty() ? 0 : Inner.front());
    size_t Split = std::min(static_cast<size_t>(At - Out.begin()), Bytes.size());
    Expected.insert(Expected.begin() + static_cast<std::ptrdiff_t>(Split), Inner.begin(),
                    Inner.end());
  }
  if (Out != Expected) {
    return "Write(" + std::to_string(Bytes.size()) + ") with a nested Write(" +
           std::to_string(Inner.size()) + "): transmitted " + Difference(Out, Expected);
  }
  return "";
}
