// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "CostCounts.h"

#include "E2eUefi.h"
#include "Pmu.h"
#include "Report.h"
#include "SerialProbe.h"

namespace {

constinit EFI_BOOT_SERVICES *Bs = nullptr;

constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// The serial UART's words in the plain RAM that stands in for it.
volatile UINT32 &UartStatus = *reinterpret_cast<volatile UINT32 *>(UINTN{0xBD370404});
volatile UINT32 &UartRxData = *reinterpret_cast<volatile UINT32 *>(UINTN{0xBD370418});
constexpr UINT32 TxReady = 1U << 2;
constexpr UINT32 RxEmpty = 1U << 4;

constexpr UINT32 RingBytes = 2046;

// Every counted call has this shape, so that the counting around it is the same code each time.
using CALL = UINTN(EFIAPI *)(UINTN, UINTN, UINTN);

// Does nothing but return: one instruction, the baseline that takes the counting's own cost out.
[[gnu::naked]] UINTN EFIAPI Nothing(UINTN, UINTN, UINTN) {
  __asm__ volatile("bx lr");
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
constinit bool CountersAgree = true;

// Instructions from the first of Call to its return, with IRQs masked so that no timer tick
// falls inside. The cycle counter, at one cycle per instruction under -icount, must agree.
UINT32 Count(CALL Call, UINTN A, UINTN B, UINTN C) {
  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  COUNT Raw = CountRaw(Call, A, B, C);
  Bs->RestoreTPL(Old);
  UINT32 Instructions = Raw.Instructions - Baseline.Instructions + 1;
  if (Raw.Cycles - Baseline.Cycles + 1 != Instructions) {
    CountersAgree = false;
  }
  return Instructions;
}

template <typename F> CALL AsCall(F *Function) {
  return reinterpret_cast<CALL>(reinterpret_cast<VOID *>(Function));
}

VOID Report(const char *Name, UINT32 Bytes, UINT32 Instructions) {
  Line &L = Info().S("cost ").S(Name);
  if (Bytes != 0) {
    L.S("-").D(Bytes);
  }
  L.S(" ").D(Instructions).Emit();
}

// The ring is filled by the handler itself, called with IRQs enabled while the UART shows a
// byte waiting; it drops what the full ring cannot take. A periodic timer event stops it by
// marking the UART empty. If that lands between the handler's poll and its read, the read waits
// for a byte that never comes: the next tick then offers one more byte, the one after marks the
// UART empty again, until the handler returns.
VOID EFIAPI StopReceiving(EFI_EVENT /*Event*/, VOID * /*Context*/) {
  UartStatus = (UartStatus & RxEmpty) != 0 ? TxReady : TxReady | RxEmpty;
}

bool FillRing(HARDWARE_INTERRUPT_HANDLER RxHandler) {
  EFI_EVENT Stop = nullptr;
  if (EFI_ERROR(Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, StopReceiving, nullptr,
                                &Stop))) {
    return false;
  }
  UartRxData = 0x5A;
  UartStatus = TxReady;
  bool Armed = !EFI_ERROR(Bs->SetTimer(Stop, TimerPeriodic, 10000));
  if (Armed) {
    RxHandler(3, EFI_SYSTEM_CONTEXT{nullptr});
  }
  (VOID) Bs->CloseEvent(Stop);
  UartStatus = TxReady | RxEmpty;
  return Armed;
}

constinit UINT8 Buffer[RingBytes + 2] = {};

// Read of Want bytes from a full ring; false when it did not move exactly Want.
bool CountRead(HARDWARE_INTERRUPT_HANDLER RxHandler, UINT32 Want, UINT32 *Instructions) {
  if (!FillRing(RxHandler)) {
    return false;
  }
  UINTN Size = Want;
  *Instructions = Count(AsCall(DriverSerial.Read), 0, reinterpret_cast<UINTN>(&Size),
                        reinterpret_cast<UINTN>(Buffer));
  bool Moved = Size == Want;
  // Empty the ring for what follows.
  UINTN Rest = sizeof(Buffer);
  (VOID) DriverSerial.Read(nullptr, &Rest, Buffer);
  return Moved && (Want == 0 || Buffer[0] == 0x5A);
}

} // namespace

EFI_STATUS CountedStartImage(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE Image) {
  Bs = BootServices;
  if (!PmuCountsInstructions()) {
    return Bs->StartImage(Image, nullptr, nullptr);
  }
  PmuStart();
  Baseline = CountRaw(Nothing, 0, 0, 0);
  // With IRQs enabled: the entry allocates pool, which the firmware refuses at high TPLs.
  COUNT Raw = CountRaw(AsCall(Bs->StartImage), reinterpret_cast<UINTN>(Image), 0, 0);
  Report("entry", 0, Raw.Instructions - Baseline.Instructions + 1);
  return static_cast<EFI_STATUS>(Raw.Result);
}

VOID CountCosts(EFI_BOOT_SERVICES *BootServices, const VOID *RxHandlerAddress) {
  Bs = BootServices;
  auto RxHandler = reinterpret_cast<HARDWARE_INTERRUPT_HANDLER>(const_cast<VOID *>(RxHandlerAddress));
  if (!PmuCountsInstructions()) {
    Info().S("cost: not counted, the processor has no exact instruction event").Emit();
    return;
  }
  if (RxHandler == nullptr || DriverSerial.Read == nullptr) {
    (VOID) Fail("costs", "no receive handler or no Serial I/O to count");
    return;
  }
  PmuStart();
  Baseline = CountRaw(Nothing, 0, 0, 0);
  Info().S("cost baseline ").D(Baseline.Instructions).S(" instructions, ")
      .D(Baseline.Cycles).S(" cycles").Emit();

  const UINT32 Sizes[] = {1, 64, RingBytes};
  bool ReadsMoved = true;
  for (UINT32 Size : Sizes) {
    UINT32 Instructions = 0;
    ReadsMoved = CountRead(RxHandler, Size, &Instructions) && ReadsMoved;
    Report("read", Size, Instructions);
  }
  (VOID) Check("cost-reads", ReadsMoved, "a counted Read did not take the bytes asked for");

  bool WritesSent = true;
  for (UINT32 Size : Sizes) {
    UINTN Sent = Size;
    Report("write", Size,
           Count(AsCall(DriverSerial.Write), 0, reinterpret_cast<UINTN>(&Sent),
                 reinterpret_cast<UINTN>(Buffer)));
    WritesSent = WritesSent && Sent == Size;
  }
  (VOID) Check("cost-writes", WritesSent, "a counted Write did not send the bytes asked for");

  UINT32 Control = 0;
  Report("get-control-empty", 0,
         Count(AsCall(DriverSerial.GetControl), 0, reinterpret_cast<UINTN>(&Control), 0));
  bool Empty = Control == (EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY);
  bool Filled = FillRing(RxHandler);
  Report("get-control-data", 0,
         Count(AsCall(DriverSerial.GetControl), 0, reinterpret_cast<UINTN>(&Control), 0));
  Filled = Filled && Control == EFI_SERIAL_OUTPUT_BUFFER_EMPTY;
  UINTN Rest = sizeof(Buffer);
  (VOID) DriverSerial.Read(nullptr, &Rest, Buffer);
  (VOID) Check("cost-get-control", Empty && Filled, "GetControl did not see the ring's state");

  (VOID) Check("cost-counters-agree", CountersAgree,
               "the event counter and the cycle counter differ on a counted call");
}
