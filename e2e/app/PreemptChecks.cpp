// SPDX-License-Identifier: BSD-2-Clause-Patent
// Callers that pre-empt each other: the main line at TPL_APPLICATION inside Read or Write, and an
// event notify function at TPL_CALLBACK that calls the same service. The emulator's timer
// interrupt signals the event at a chosen point, as the firmware's timer tick signals a periodic
// event, so the notify runs as that interrupt returns to the main line's TPL. A Read of a full
// ring is pre-empted at many instants; a Write after each of its status reads, with a
// transmitter that stays busy after each byte. Every byte must be delivered once, the counts
// must be exact, and no byte may be stored while the transmitter is busy.
#include "Checks.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"
#include "e2e/emulator/DeviceEmulator.h"

namespace {

constinit EFI_EVENT Nested = nullptr;
constinit bool NestedWrites = false;
constinit UINT32 NestedRuns = 0;
constinit UINT8 *NestedBuffer = nullptr;
constinit UINTN NestedSize = 0;
constinit UINTN NestedWant = 0;
constinit EFI_STATUS NestedStatus = EFI_SUCCESS;
// The main Read's buffer and the bytes the ring held, for the notify to tell how far the main
// Read had come.
constinit const UINT8 *MainBuffer = nullptr;
constinit const UINT8 *Held = nullptr;
constinit UINTN MainTakenFirst = 0;

VOID EFIAPI NestedNotify(EFI_EVENT /*Event*/, VOID * /*Context*/) {
  ++NestedRuns;
  NestedSize = NestedWant;
  if (NestedWrites) {
    NestedStatus = Serial->Write(Serial, &NestedSize, NestedBuffer);
    return;
  }
  MainTakenFirst = 0;
  while (MainTakenFirst < NestedWant && MainBuffer[MainTakenFirst] == Held[MainTakenFirst]) {
    ++MainTakenFirst;
  }
  NestedStatus = Serial->Read(Serial, &NestedSize, NestedBuffer);
}

// From the emulator's timer interrupt, as the firmware's timer signals its events.
VOID PreemptNow() {
  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  (VOID) Bs->SignalEvent(Nested);
  Bs->RestoreTPL(Old);
}

UINT8 HeldByte(UINT32 Index) {
  return static_cast<UINT8>(Index * 11 + (Index >> 8) * 3 + 5);
}

// Fills the ring with Count bytes at 3 Mbaud and waits until the UART is drained.
VOID FillRing(UINT8 *Bytes, UINT32 Count) {
  for (UINT32 I = 0; I < Count; ++I) {
    Bytes[I] = HeldByte(I);
  }
  EmuFeed(Bytes, Count, 3000000);
  for (UINT32 I = 0; I < 2000 && (EmuBytesToArrive() != 0 || EmuRxWaiting() != 0); ++I) {
    Wait(100);
  }
}

bool Same(const UINT8 *A, const UINT8 *B, UINTN Count) {
  return Count == 0 || BytesEqual(A, B, Count);
}

// One main Read of a full ring with the notify's Read at Delay counter ticks from its start.
// False, with a FAIL line, when a byte went missing, came twice or was made up.
bool ReadCycle(UINT32 Delay, UINT8 *Fill, UINT8 *Main, UINT32 *Inside) {
  UINT32 Count = RingCapacity();
  FillRing(Fill, Count);
  for (UINT32 I = 0; I < Count; ++I) {
    Main[I] = static_cast<UINT8>(~Fill[I]);
  }
  NestedRuns = 0;
  MainBuffer = Main;
  Held = Fill;
  UINTN MainSize = Count;
  EmuPreemptAt(EmuCounter() + Delay, PreemptNow);
  EFI_STATUS MainStatus = Serial->Read(Serial, &MainSize, Main);
  bool During = NestedRuns != 0;
  EmuPreemptCancel();
  UINTN Nest = During ? NestedSize : 0;
  UINTN First = During ? MainTakenFirst : MainSize;
  *Inside += During && First > 0 && First < Count ? 1 : 0;
  bool Ok = MainSize + Nest == Count && First <= MainSize && Same(Main, Fill, First) &&
            Same(NestedBuffer, Fill + First, Nest) &&
            Same(Main + First, Fill + First + Nest, MainSize - First) &&
            MainStatus == ReadOwes(MainSize, Count) &&
            (!During || NestedStatus == ReadOwes(Nest, NestedWant));
  if (!Ok) {
    CountFailure();
    FailLine("preempt-read")
        .S("main Read returned ")
        .Status(MainStatus)
        .S(" with ")
        .D(MainSize)
        .S(" bytes, the notify's Read ")
        .D(Nest)
        .S(" (sum ")
        .D(MainSize + Nest)
        .S(" of ")
        .D(Count)
        .S(" that arrived), the notify came after the main Read's byte ")
        .D(First)
        .S(", at ")
        .D(Delay)
        .S(" ticks")
        .Emit();
    // Whatever is left, so the next check starts from an empty ring.
    UINTN Rest = Count;
    (VOID) Serial->Read(Serial, &Rest, Main);
  }
  return Ok;
}

VOID CheckPreemptedRead(UINT8 *Fill, UINT8 *Main) {
  NestedWrites = false;
  NestedWant = RingCapacity();
  constexpr UINT32 Cycles = 48;
  UINT32 Inside = 0;
  UINT32 Passed = 0;
  // Instants spread over the whole Read, at no fixed phase of its per-byte loop.
  for (UINT32 I = 0; I < Cycles; ++I) {
    Passed += ReadCycle(13 + I * 67, Fill, Main, &Inside) ? 1 : 0;
  }
  Info()
      .S("preempt-read: ")
      .D(Cycles)
      .S(" Reads of a full ring, the notify's Read inside ")
      .D(Inside)
      .S(" of them")
      .Emit();
  if (Passed == Cycles) {
    (VOID) Check("preempt-read", Inside > 0, "no notify landed inside the main Read");
  }
}

// The main line's Write and the notify's.
constexpr UINT8 Outer[] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
constinit UINT8 Inner[] = {'x', 'y'};

// One main Write with the notify's Write after one of its status reads.
struct WRITE_RUN {
  UINT32 Nth;        // the status read the notify comes after
  UINT32 From;       // the transmitter's count before the Write
  UINTN Size;        // the main Write's count
  EFI_STATUS Status; // and its status
  bool During;       // the notify ran inside it
  UINT32 Sent;       // bytes transmitted during the Write
  UINT32 Busy;       // of them, stored while the transmitter was busy
};

// The notify's two bytes stand together among the main line's, in order.
bool InOrder(const WRITE_RUN &Run) {
  UINT32 Split = 0;
  while (Split < Run.Sent && EmuTxByte(Run.From + Split) != Inner[0]) {
    ++Split;
  }
  UINT32 Want = sizeof Outer + (Run.During ? sizeof Inner : 0);
  bool Order = Run.Sent == Want;
  for (UINT32 I = 0, Next = 0; Order && I < Run.Sent; ++I) {
    bool Theirs = Run.During && I >= Split && I < Split + sizeof Inner;
    Order = EmuTxByte(Run.From + I) == (Theirs ? Inner[I - Split] : Outer[Next++]);
  }
  return Order;
}

VOID FailWrite(const WRITE_RUN &Run) {
  CountFailure();
  char Text[17] = {};
  for (UINT32 I = 0; I < Run.Sent && I < 16; ++I) {
    Text[I] = static_cast<char>(EmuTxByte(Run.From + I));
  }
  FailLine("preempt-write")
      .S("with the notify after status read ")
      .D(Run.Nth)
      .S(": main Write ")
      .Status(Run.Status)
      .S(" with ")
      .D(Run.Size)
      .S(", the notify's ")
      .Status(NestedStatus)
      .S(" with ")
      .D(Run.During ? NestedSize : 0)
      .S("; transmitted \"")
      .S(Text)
      .S("\", ")
      .D(Run.Busy)
      .S(" stores while the transmitter was busy")
      .Emit();
}

// One main Write with the notify's Write after its Nth status read. False, with a FAIL line,
// when a byte went missing, came out of order or was stored while the transmitter was busy.
bool WriteCycle(UINT32 Nth, UINT32 *Inside) {
  WRITE_RUN Run = {};
  Run.Nth = Nth;
  NestedRuns = 0;
  Run.From = EmuTxCount();
  UINT32 BusyBefore = EmuTxStoresWhileBusy();
  EmuPreemptAfter(EmuStatus, Nth, PreemptNow);
  Run.Size = sizeof Outer;
  Run.Status = Serial->Write(Serial, &Run.Size, const_cast<UINT8 *>(Outer));
  Run.During = NestedRuns != 0;
  EmuPreemptCancel();
  *Inside += Run.During ? 1 : 0;
  Run.Sent = EmuTxCount() - Run.From;
  bool Order = InOrder(Run);
  Run.Busy = EmuTxStoresWhileBusy() - BusyBefore;
  bool Ok = Run.Status == EFI_SUCCESS && Run.Size == sizeof Outer && Order && Run.Busy == 0 &&
            (!Run.During || (NestedStatus == EFI_SUCCESS && NestedSize == sizeof Inner));
  if (!Ok) {
    FailWrite(Run);
  }
  return Ok;
}

VOID CheckPreemptedWrite() {
  NestedWrites = true;
  NestedBuffer = Inner;
  NestedWant = sizeof Inner;
  EmuSetTxBusyReads(1);
  UINT32 Inside = 0;
  bool Ok = true;
  // With the transmitter busy for one read after each byte, the Write makes 2 × 8 - 1 reads.
  for (UINT32 Nth = 1; Ok && Nth <= 2 * sizeof Outer; ++Nth) {
    Ok = WriteCycle(Nth, &Inside);
  }
  EmuSetTxBusyReads(0);
  Info()
      .S("preempt-write: the notify's Write inside the main Write in ")
      .D(Inside)
      .S(" of ")
      .D(2 * sizeof Outer)
      .S(" runs")
      .Emit();
  if (Ok) {
    (VOID) Check("preempt-write", Inside > 0, "no notify landed inside the main Write");
  }
}

} // namespace

namespace {

// What CheckPreemption sets up and EndPreemption takes down: the ring-sized buffers of the
// bytes held, of the main Read and of the nested one, and whether the Serial I/O is taken.
constinit VOID *Buffers[3] = {};
constinit bool SerialTaken = false;

} // namespace

VOID CheckPreemption() {
  UINT32 Count = RingCapacity();
  for (VOID *&Buffer : Buffers) {
    if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, Count, &Buffer))) {
      Buffer = nullptr;
    }
  }
  if (Buffers[0] == nullptr || Buffers[1] == nullptr || Buffers[2] == nullptr ||
      EFI_ERROR(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NestedNotify, nullptr, &Nested))) {
    (VOID) Fail("preempt-setup", "no pool or no event");
    return;
  }
  SerialTaken = TakeSerial("preempt-take-serial");
  if (!SerialTaken) {
    return;
  }
  NestedBuffer = static_cast<UINT8 *>(Buffers[2]);
  // Each of two callers sharing a ring comes up short: a millisecond's wait is enough.
  SetSerialTimeout(1000);
  CheckPreemptedRead(static_cast<UINT8 *>(Buffers[0]), static_cast<UINT8 *>(Buffers[1]));
  CheckPreemptedWrite();
}

VOID EndPreemption() {
  if (SerialTaken) {
    SetSerialTimeout(0);
    ReleaseSerial("preempt-release-serial");
    SerialTaken = false;
  }
  if (Nested != nullptr) {
    (VOID) Bs->CloseEvent(Nested);
    Nested = nullptr;
  }
  for (VOID *&Buffer : Buffers) {
    if (Buffer != nullptr) {
      (VOID) Bs->FreePool(Buffer);
      Buffer = nullptr;
    }
  }
}
