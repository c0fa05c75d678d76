// SPDX-License-Identifier: BSD-2-Clause-Patent
// Bytes fed to arrive at a line rate, timed by the generic timer the firmware leaves alone: its
// interrupt delivers each byte when it is due, to the serial UART or to the device the arrivals
// are routed to, whatever code runs; and single bytes that arrive just before an access.
#include "EmulatorParts.h"
#include "e2e/common/ArmTimer.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"

namespace {

// Bytes queued to arrive: segments in order, each at its own rate. Times are counter ticks in
// 1/65536 units, so that 115200 baud keeps its fraction.
struct SEGMENT {
  const UINT8 *Bytes;
  UINT32 Count;
  UINT64 Period;
};
constexpr UINT32 SegmentSlots = 16;

struct FEEDS {
  SEGMENT Segments[SegmentSlots];
  UINT32 Head;
  UINT32 Count;
  UINT32 Next; // the next byte of the head segment
  UINT64 NextDue;
  EMU_RECEIVER Receiver; // where the bytes go instead of the serial UART
};
constinit FEEDS Feeds = {};

// Copies of one byte, one arriving just before each of the next accesses to a register.
struct BEFORE {
  UINT32 Left;
  EMU_REGISTER Register;
  UINT8 Byte;
};
constinit BEFORE Before = {};

// The call the timer makes at a counter value, if any.
struct TIMED_CALL {
  EMU_PREEMPT Call;
  UINT64 Due;
};
constinit TIMED_CALL Timed = {};

constinit UINTN ArrivalIrq = 0;
constinit HARDWARE_INTERRUPT_END_OF_INTERRUPT FirmwareEndOfInterrupt = nullptr;

UINT32 QueuedBytes() {
  UINT32 Total = 0;
  for (UINT32 I = 0; I < Feeds.Count; ++I) {
    Total += Feeds.Segments[(Feeds.Head + I) % SegmentSlots].Count;
  }
  return Total - Feeds.Next;
}

// The next byte of the head segment arrives; the segment after it starts one period later.
VOID DeliverOne() {
  const SEGMENT &Head = Feeds.Segments[Feeds.Head];
  UINT8 Byte = Head.Bytes[Feeds.Next++];
  if (Feeds.Receiver != nullptr) {
    Feeds.Receiver(Byte);
  } else {
    EmuUartArrive(Byte);
  }
  if (Feeds.Next != Head.Count) {
    Feeds.NextDue += Head.Period;
    return;
  }
  Feeds.Head = (Feeds.Head + 1) % SegmentSlots;
  --Feeds.Count;
  Feeds.Next = 0;
  if (Feeds.Count != 0) {
    Feeds.NextDue += Feeds.Segments[Feeds.Head].Period;
  }
}

// The timed call, once it is due; it is taken before it is made, so that it may ask for another.
VOID CallIfDue() {
  if (Timed.Call == nullptr || ArmCounter() < Timed.Due) {
    return;
  }
  EMU_PREEMPT Call = Timed.Call;
  Timed.Call = nullptr;
  EmuDeliverDue();
  Call();
}

VOID EFIAPI OnArrivalTimer(HARDWARE_INTERRUPT_SOURCE Source, EFI_SYSTEM_CONTEXT /*Context*/) {
  EmuDeliverDue();
  EmuRaiseLine();
  (VOID) FirmwareEndOfInterrupt(EmuSetup.Interrupts, Source);
  CallIfDue();
}

} // namespace

VOID EmuDeliverDue() {
  UINT64 Now = ArmCounter() << 16;
  while (Feeds.Count != 0 && Feeds.NextDue <= Now) {
    DeliverOne();
  }
  // The timer fires for the next arrival or the timed call, whichever is first.
  bool Arrival = Feeds.Count != 0;
  UINT64 Compare = Arrival ? (Feeds.NextDue + 0xFFFF) >> 16 : 0;
  bool Call = Timed.Call != nullptr;
  if (Call && (!Arrival || Timed.Due < Compare)) {
    Compare = Timed.Due;
  }
  ArmTimerSet(Compare, Arrival || Call ? 1 : 0);
}

VOID EmuCallAt(UINT64 Due, EMU_PREEMPT Call) {
  Timed = {Call, Due};
  EmuDeliverDue();
}

VOID EmuBeforeAccess(EMU_REGISTER Register) {
  if (Before.Left != 0 && Before.Register == Register) {
    --Before.Left;
    EmuUartArrive(Before.Byte);
  }
}

bool EmuArrivalsStart(UINTN *Irq, const char **Why) {
  if (!ArmTimerChoose(&ArrivalIrq, Why)) {
    return false;
  }
  *Irq = ArrivalIrq;
  FirmwareEndOfInterrupt = EmuSetup.Interrupts->EndOfInterrupt;
  // The firmware's timer driver claims the interrupts of both timers and runs on one of them:
  // the other one's claim is withdrawn for ours.
  EFI_HARDWARE_INTERRUPT_PROTOCOL *Hw = EmuSetup.Interrupts;
  EFI_STATUS Status = Hw->RegisterInterruptSource(Hw, ArrivalIrq, OnArrivalTimer);
  if (Status == EFI_ALREADY_STARTED &&
      !EFI_ERROR(Hw->RegisterInterruptSource(Hw, ArrivalIrq, nullptr))) {
    Status = Hw->RegisterInterruptSource(Hw, ArrivalIrq, OnArrivalTimer);
  }
  if (EFI_ERROR(Status)) {
    *Why = "the arrival timer's interrupt could not be registered";
    return false;
  }
  return true;
}

VOID EmuFeed(const UINT8 *Bytes, UINT32 Count, UINT32 Baud) {
  if (Count == 0) {
    return;
  }
  UINT32 Cpsr = MaskInterrupts();
  EmuDeliverDue();
  if (Feeds.Count < SegmentSlots) {
    UINT64 Period = Baud == 0 ? 0 : Divide((ArmTimerFrequency * 10) << 16, Baud);
    Feeds.Segments[(Feeds.Head + Feeds.Count) % SegmentSlots] = {Bytes, Count, Period};
    if (Feeds.Count++ == 0) {
      Feeds.NextDue = (ArmCounter() << 16) + Period;
    }
  } else {
    // The bytes would never arrive: a check that counts on them must not blame the driver.
    CountFailure();
    FailLine("emulator-feed")
        .D(Count)
        .S(" bytes not queued: ")
        .D(SegmentSlots)
        .S(" feeds wait")
        .Emit();
  }
  EmuDeliverDue();
  EmuRaiseLine();
  RestoreInterrupts(Cpsr);
}

VOID EmuRouteArrivals(EMU_RECEIVER Route) {
  UINT32 Cpsr = MaskInterrupts();
  Feeds.Receiver = Route;
  RestoreInterrupts(Cpsr);
}

VOID EmuArriveBefore(EMU_REGISTER Register, UINT8 Byte, UINT32 Count) {
  Before = {Count, Register, Byte};
}

VOID EmuService() {
  UINT32 Cpsr = MaskInterrupts();
  EmuDeliverDue();
  EmuRaiseLine();
  RestoreInterrupts(Cpsr);
}

UINT32 EmuBytesToArrive() {
  UINT32 Cpsr = MaskInterrupts();
  UINT32 Count = QueuedBytes();
  RestoreInterrupts(Cpsr);
  return Count;
}
