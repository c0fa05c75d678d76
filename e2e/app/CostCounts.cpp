// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "CostCounts.h"

#include "Checks.h"
#include "SerialProbe.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Pmu.h"
#include "e2e/common/Report.h"
#include "e2e/emulator/DeviceEmulator.h"
#include "platform/UartRegisters.h"

namespace {

constexpr UINT32 MaxRingBytes = 2046;
// Bytes the counts move through the ring: all it holds, up to the default ring's 2046.
UINT32 RingBytes() {
  return RingCapacity() < MaxRingBytes ? RingCapacity() : MaxRingBytes;
}
constexpr UINT8 Arriving = 0x5A;

// Every counted call has this shape, so that the counting around it is the same code each time.
using CALL = UINTN(EFIAPI *)(UINTN, UINTN, UINTN);

// Returns at once: one instruction, the baseline that takes the counting's own cost out.
[[gnu::naked]] UINTN EFIAPI Nothing(UINTN, UINTN, UINTN) {
  __asm__ volatile("bx lr");
}

// One load of the word at A: two instructions, or one and a trap on an emulated register.
[[gnu::naked]] UINTN EFIAPI LoadWord(UINTN, UINTN, UINTN) {
  __asm__ volatile("ldr r0, [r0]\n\tbx lr");
}
// One store of B to the word at A.
[[gnu::naked]] UINTN EFIAPI StoreWord(UINTN, UINTN, UINTN) {
  __asm__ volatile("str r1, [r0]\n\tbx lr");
}

struct COUNT {
  UINT32 Instructions;
  UINT32 Cycles;
  UINTN Result;
};

[[gnu::noinline]] COUNT CountRaw(CALL Call, UINTN A, UINTN B, UINTN C) {
  UINT32 I0 = PmuInstructions();
  UINT32 C0 = PmuCycles();
  UINTN Result = Call(A, B, C);
  UINT32 C1 = PmuCycles();
  UINT32 I1 = PmuInstructions();
  return {I1 - I0, C1 - C0, Result};
}

constinit COUNT Baseline = {};
constinit UINTN DriverBase = 0;
constinit bool CountersAgree = true;
// Instructions of one trap beyond the emulator's handler body, less the access instruction that
// the trap stands in for: the same for every access (see Calibrate).
constinit UINT32 TrapOutside = 0;

// A counted call: instructions from its first to its return, less the traps' work.
struct COUNTED {
  UINT32 Instructions; // the call's own
  UINT32 Accesses;     // emulated register accesses it made
  UINT32 TrapWork;     // instructions of their traps, taken out
  UINTN Result;
};

COUNTED Counted(CALL Call, UINTN A, UINTN B, UINTN C) {
  UINT32 Accesses = EmuAccessCount();
  UINT32 Inside = EmuTrapInside();
  COUNT Raw = CountRaw(Call, A, B, C);
  Accesses = EmuAccessCount() - Accesses;
  Inside = EmuTrapInside() - Inside;
  UINT32 Total = Raw.Instructions - Baseline.Instructions + 1;
  if (Raw.Cycles - Baseline.Cycles + 1 != Total) {
    CountersAgree = false;
  }
  UINT32 TrapWork = Inside + Accesses * TrapOutside;
  return {Total - TrapWork, Accesses, TrapWork, Raw.Result};
}

// The same with IRQs masked, so that no tick or arrival falls inside.
COUNTED CountedMasked(CALL Call, UINTN A, UINTN B, UINTN C) {
  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  COUNTED Result = Counted(Call, A, B, C);
  Bs->RestoreTPL(Old);
  return Result;
}

template <typename F>
CALL AsCall(F *Function) {
  return reinterpret_cast<CALL>(reinterpret_cast<VOID *>(Function));
}

VOID Report(const char *Name, UINT32 Bytes, const COUNTED &Count) {
  Line &L = Info().S("cost ").S(Name);
  if (Bytes != 0) {
    L.S("-").D(Bytes);
  }
  L.S(" ").D(Count.Instructions);
  if (Count.Accesses != 0) {
    L.S(" (")
        .D(Count.Accesses)
        .S(" register accesses, ")
        .D(Count.TrapWork)
        .S(" trap instructions taken out)");
  }
  L.Emit();
}

// A trap costs the emulator's handler body, which EmuTrapInside sums for each access, and the
// firmware's exception entry and exit around it, which do not depend on the access. That second
// part is what a load and a store of an emulated register cost, less the body (taken out by
// Counted while TrapOutside is 0) and less the same load and store on plain memory: it must
// come out the same for both.
constinit volatile UINT32 PlainWord = 0;
bool Calibrate() {
  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  TrapOutside = 0;
  const UINTN Status = UartAddress() + UART_STATUS.Offset;
  const UINTN Enable = UartAddress() + UART_INT_ENABLE.Offset;
  const UINTN Plain = reinterpret_cast<UINTN>(&PlainWord);
  COUNTED PlainLoad = Counted(LoadWord, Plain, 0, 0);
  COUNTED PlainStore = Counted(StoreWord, Plain, 0, 0);
  COUNTED Load = Counted(LoadWord, Status, 0, 0);
  COUNTED Store = Counted(StoreWord, Enable, EmuUartIntEnable(), 0);
  Bs->RestoreTPL(Old);
  UINT32 LoadOutside = Load.Instructions - PlainLoad.Instructions;
  UINT32 StoreOutside = Store.Instructions - PlainStore.Instructions;
  Info()
      .S("cost trap: load ")
      .D(Load.TrapWork)
      .S(" + ")
      .D(LoadOutside)
      .S(", store ")
      .D(Store.TrapWork)
      .S(" + ")
      .D(StoreOutside)
      .S(" instructions (emulator's handler body + the rest, less the access itself)")
      .Emit();
  TrapOutside = LoadOutside;
  return Check("cost-trap-calibrated",
               Load.Accesses == 1 && Store.Accesses == 1 && LoadOutside == StoreOutside,
               "a trap's cost outside the emulator's handler differs between a load and a store");
}

bool TakeRing(UINT8 *Into, UINTN Size, UINTN Want) {
  UINTN Got = Size;
  EFI_STATUS Status = DriverSerial.Read(nullptr, &Got, Into);
  return Got == Want && Status == ReadOwes(Got, Size);
}

constinit UINT8 Buffer[MaxRingBytes + 2] = {};
constinit UINT8 Stream[MaxRingBytes] = {};

// The handler draining Bytes waiting bytes, with IRQs masked as in the interrupt. Either all of
// them are in the UART's FIFO before the call (at most its depth), or one is and each of the
// others arrives just before the data read of the byte ahead of it, so that the handler finds a
// byte waiting at each poll just as with all of them waiting at once.
bool CountHandler(HARDWARE_INTERRUPT_HANDLER Handler, UINT32 Bytes, bool AllInFifo, COUNTED *Out) {
  const UINTN Status = UartAddress() + UART_STATUS.Offset;
  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  UINT32 First = AllInFifo ? Bytes : 1;
  for (UINT32 I = 0; I < First; ++I) {
    EmuArriveBefore(EmuStatus, Arriving);
    (VOID) LoadWord(Status, 0, 0);
  }
  bool Waiting = EmuRxWaiting() == First;
  EmuArriveBefore(EmuRxData, Arriving, Bytes - First);
  *Out = Counted(AsCall(Handler), UartIrq(), 0, 0);
  Waiting = Waiting && EmuRxWaiting() == 0;
  Bs->RestoreTPL(Old);
  return Waiting && TakeRing(Buffer, sizeof(Buffer), Bytes) && Buffer[Bytes - 1] == Arriving;
}

// Fills the ring through the receive interrupt: the bytes arrive at 1.5 Mbaud.
bool FillRing() {
  for (UINT8 &Byte : Stream) {
    Byte = Arriving;
  }
  EmuFeed(Stream, RingBytes(), 1500000);
  for (UINT32 Waited = 0; Waited < 1000 && EmuBytesToArrive() != 0; ++Waited) {
    (VOID) Bs->Stall(1000);
  }
  (VOID) Bs->Stall(1000);
  return EmuBytesToArrive() == 0 && EmuRxWaiting() == 0;
}

bool CountRead(UINT32 Want, COUNTED *Out) {
  if (!FillRing()) {
    return false;
  }
  UINTN Size = Want;
  *Out = CountedMasked(AsCall(DriverSerial.Read), 0, reinterpret_cast<UINTN>(&Size),
                       reinterpret_cast<UINTN>(Buffer));
  bool Moved = Size == Want && Buffer[0] == Arriving;
  return TakeRing(Buffer, sizeof(Buffer), RingBytes() - Want) && Moved;
}

// The sizes each service is counted at: one byte, 64 (or the whole ring when smaller) and the
// whole ring.
struct SIZES {
  UINT32 Each[3];
};
SIZES CountedSizes() {
  return {{1, RingBytes() < 64 ? RingBytes() : 64, RingBytes()}};
}

// The receive handler at each size, and at the FIFO's depth by both set-ups; returns the last
// count.
COUNTED CountRx(HARDWARE_INTERRUPT_HANDLER Handler, const SIZES &Sizes) {
  bool Drained = true;
  COUNTED Count = {};
  for (UINT32 Size : Sizes.Each) {
    Drained = CountHandler(Handler, Size, false, &Count) && Drained;
    Report("rx", Size, Count);
  }
  // A burst of the FIFO's depth, all waiting; the same count by the other set-up, whose traps
  // do more work, shows that the traps' work is taken out exactly.
  COUNTED Burst = {};
  Drained = CountHandler(Handler, EmuRxFifoDepth, true, &Burst) && Drained;
  Report("rx-burst", EmuRxFifoDepth, Burst);
  Drained = CountHandler(Handler, EmuRxFifoDepth, false, &Count) && Drained;
  (VOID) Check("cost-rx", Drained, "the handler did not drain the bytes waiting into the ring");
  Line &L =
      Info().S("cost rx-").D(EmuRxFifoDepth).S(" arriving one by one: ").D(Count.Instructions);
  L.S(", trap work ").D(Count.TrapWork).S(" against ").D(Burst.TrapWork).S(" all waiting").Emit();
  (VOID) Check("cost-traps-taken-out", Count.Instructions == Burst.Instructions,
               "the handler's count depends on the traps' work");
  return Count;
}

// Count is what a Read reports when the ring could not be filled for it: the count before.
VOID CountReads(const SIZES &Sizes, COUNTED Count) {
  bool ReadsMoved = true;
  for (UINT32 Size : Sizes.Each) {
    ReadsMoved = CountRead(Size, &Count) && ReadsMoved;
    Report("read", Size, Count);
  }
  (VOID) Check("cost-reads", ReadsMoved, "a counted Read did not take the bytes asked for");
}

VOID CountWrites(const SIZES &Sizes) {
  bool WritesSent = true;
  for (UINT32 Size : Sizes.Each) {
    UINTN Sent = Size;
    UINT32 Before = EmuTxCount();
    COUNTED Count = CountedMasked(AsCall(DriverSerial.Write), 0, reinterpret_cast<UINTN>(&Sent),
                                  reinterpret_cast<UINTN>(Buffer));
    Report("write", Size, Count);
    WritesSent = WritesSent && Sent == Size && EmuTxCount() - Before == Size;
  }
  (VOID) Check("cost-writes", WritesSent, "a counted Write did not send the bytes asked for");
}

// GetControl with the ring empty, then full.
VOID CountGetControl() {
  UINT32 Control = 0;
  Report("get-control-empty", 0,
         CountedMasked(AsCall(DriverSerial.GetControl), 0, reinterpret_cast<UINTN>(&Control), 0));
  bool Seen = Control == (EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY);
  Seen = FillRing() && Seen;
  Report("get-control-data", 0,
         CountedMasked(AsCall(DriverSerial.GetControl), 0, reinterpret_cast<UINTN>(&Control), 0));
  Seen = Seen && Control == EFI_SERIAL_OUTPUT_BUFFER_EMPTY;
  Seen = TakeRing(Buffer, sizeof(Buffer), RingBytes()) && Seen;
  (VOID) Check("cost-get-control", Seen, "GetControl did not see the ring's state");
}

} // namespace

EFI_STATUS CountedStartImage(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE Image) {
  if (!PmuCountsInstructions()) {
    return BootServices->StartImage(Image, nullptr, nullptr);
  }
  VOID *Loaded = nullptr;
  if (!EFI_ERROR(
          BootServices->HandleProtocol(Image, GuidArg(EFI_LOADED_IMAGE_PROTOCOL_GUID), &Loaded))) {
    DriverBase =
        reinterpret_cast<UINTN>(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Loaded)->ImageBase);
  }
  Baseline = CountRaw(Nothing, 0, 0, 0);
  (VOID) Calibrate();
  // With IRQs enabled: the entry allocates pool, which the firmware refuses at high TPLs.
  COUNTED Entry = Counted(AsCall(BootServices->StartImage), reinterpret_cast<UINTN>(Image), 0, 0);
  Report("entry", 0, Entry);
  return static_cast<EFI_STATUS>(Entry.Result);
}

VOID CountCosts(const VOID *RxHandler) {
  if (!PmuCountsInstructions()) {
    Info().S("cost: not counted, the processor has no exact instruction event").Emit();
    return;
  }
  auto Handler = reinterpret_cast<HARDWARE_INTERRUPT_HANDLER>(const_cast<VOID *>(RxHandler));
  if (Handler == nullptr || DriverSerial.Read == nullptr || !TakeSerial("cost-serial-taken")) {
    (VOID) Fail("costs", "no receive handler or no Serial I/O to count");
    return;
  }
  Baseline = CountRaw(Nothing, 0, 0, 0);
  Info().S("cost baseline ").D(Baseline.Instructions).S(" instructions").Emit();
  // Where Read starts in the image, for a reader of its code (without the Thumb bit).
  Info()
      .S("cost: Read at image offset ")
      .X((reinterpret_cast<UINTN>(reinterpret_cast<VOID *>(DriverSerial.Read)) & ~UINTN{1}) -
         DriverBase)
      .Emit();
  (VOID) TakeRing(Buffer, sizeof(Buffer), 0);

  const SIZES Sizes = CountedSizes();
  CountReads(Sizes, CountRx(Handler, Sizes));
  CountWrites(Sizes);
  CountGetControl();
  (VOID) Check("cost-counters-agree", CountersAgree,
               "the event counter and the cycle counter differ on a counted call");
  ReleaseSerial("cost-serial-released");
}
