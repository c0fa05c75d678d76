// SPDX-License-Identifier: BSD-2-Clause-Patent
// Bytes arriving at the emulated UART, read back through the published Read: typed text, bytes
// that wait together, a byte arriving as the handler ends, a burst larger than the ring while
// nobody reads, and pastes read every few milliseconds. The terminal is stopped meanwhile, so
// that only these checks call Read.
#include "Checks.h"
#include "SerialProbe.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"
#include "e2e/emulator/DeviceEmulator.h"

namespace {

constexpr UINT32 LineRate = 115200;
constexpr UINT32 PasteBytes = 4096;

constinit UINT8 *Sent = nullptr;     // what arrives, kept until it has
constinit UINT8 *Received = nullptr; // what Read returned
constexpr UINT32 BufferBytes = 2 * PasteBytes;

// A byte pattern in which no two windows of the ring's length a few hundred bytes apart are
// equal, so that keeping the wrong bytes shows.
UINT8 PatternByte(UINT32 Index) {
  return static_cast<UINT8>(Index * 7 + (Index >> 8) * 29 + 1);
}

// What the ring keeps of Count bytes that arrive while nobody reads.
UINT32 Kept(UINT32 Count) {
  return Count < RingCapacity() ? Count : RingCapacity();
}

// Microseconds between two Reads at Baud: half the time the ring takes to fill, at most 5 ms.
UINT32 ReadEvery(UINT32 Baud) {
  auto FillUs = static_cast<UINT32>(Divide(RingCapacity() * 10000000ULL, Baud));
  UINT32 Every = FillUs / 2;
  return Every < 5000 ? Every : 5000;
}

// Reads what the ring holds into Received[At...]; returns the new count.
UINT32 ReadSome(UINT32 At, UINT32 Limit) {
  UINTN Size = Limit - At;
  if (Size == 0) {
    return At;
  }
  (VOID) DriverSerial.Read(Serial, &Size, Received + At);
  return At + static_cast<UINT32>(Size);
}

// Calls Read every EveryUs microseconds (without pause when that is under a millisecond) until
// nothing is left to arrive and nothing came for 20 ms.
UINT32 ReadWhileArriving(UINT32 Limit, UINT32 EveryUs) {
  UINT64 QuietTicks = Divide(EmuCounterFrequency(), 50);
  UINT64 LastNews = EmuCounter();
  UINT32 Got = 0;
  while (Got < Limit) {
    if (EveryUs >= 1000) {
      Wait(EveryUs);
    }
    UINT32 Before = Got;
    Got = ReadSome(Got, Limit);
    UINT64 Now = EmuCounter();
    if (Got != Before || EmuBytesToArrive() != 0) {
      LastNews = Now;
    } else if (Now - LastNews > QuietTicks) {
      break;
    }
  }
  return ReadSome(Got, Limit);
}

// Waits, reading nothing, until every queued byte has arrived and the UART is drained.
VOID AwaitArrivals() {
  for (UINT32 I = 0; I < 20000 && (EmuBytesToArrive() != 0 || EmuRxWaiting() != 0); ++I) {
    Wait(1000);
  }
  Wait(1000);
}

// Received[0, Got) must equal Sent[0, Want): one FAIL line says where they part and what the
// UART lost or kept.
bool ExpectBytes(const char *Name, UINT32 Got, UINT32 Want, UINT32 LostBefore) {
  UINT32 Same = 0;
  while (Same < Got && Same < Want && Received[Same] == Sent[Same]) {
    ++Same;
  }
  if (Same == Want && Got == Want) {
    return Pass(Name);
  }
  CountFailure();
  Line &L = FailLine(Name).D(Got).S(" bytes read, want ").D(Want);
  if (Same < Got && Same < Want) {
    L.S("; byte ").D(Same).S(" is ").X(Received[Same]).S(", want ").X(Sent[Same]);
  }
  L.S("; the UART lost ").D(EmuRxLost() - LostBefore).S(", holds ").D(EmuRxWaiting()).Emit();
  return false;
}

// A line typed at line rate while a caller reads every millisecond (or as often as a small ring
// needs); GetControl reports input waiting while bytes are buffered and none once they are read.
VOID CheckTyped() {
  static constexpr char Text[] = "typed: hello, driver\r";
  constexpr UINT32 Count = sizeof(Text) - 1;
  CopyBytes(Sent, Text, Count);
  UINT32 Lost = EmuRxLost();
  UINT32 Raised = EmuRaised();
  EmuFeed(Sent, Count, LineRate);
  UINT32 Every = ReadEvery(LineRate);
  UINT32 Got = ReadWhileArriving(BufferBytes, Every < 1000 ? Every : 1000);
  (VOID) ExpectBytes("read-typed", Got, Count, Lost);
  Info().S("typed ").D(Count).S(" bytes: ").D(EmuRaised() - Raised).S(" interrupts").Emit();

  UINT32 Control = 0;
  EmuFeed(Sent, 3, LineRate);
  AwaitArrivals();
  (VOID) DriverSerial.GetControl(Serial, &Control);
  UINT32 Waiting = Control;
  Got = ReadSome(0, BufferBytes);
  (VOID) DriverSerial.GetControl(Serial, &Control);
  const FIELD Fields[] = {{"GetControl with input", Waiting, EFI_SERIAL_OUTPUT_BUFFER_EMPTY},
                          {"bytes read", Got, Kept(3)},
                          {"GetControl once read", Control,
                           EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY}};
  (VOID) ExpectFields("get-control-follows", Fields, sizeof(Fields) / sizeof(Fields[0]));
}

// Three bytes waiting at one interrupt all reach the ring, in order; a byte that arrives just as
// the handler clears the causes is not stranded in the UART.
VOID CheckWaitingTogether() {
  for (UINT32 I = 0; I < 3; ++I) {
    Sent[I] = static_cast<UINT8>('x' + I);
  }
  UINT32 Lost = EmuRxLost();
  EmuFeed(Sent, 3, 0);
  AwaitArrivals();
  (VOID) ExpectBytes("read-three-waiting", ReadSome(0, BufferBytes), Kept(3), Lost);

  Sent[0] = 'a';
  Sent[1] = 'b';
  EmuArriveBefore(EmuIntClear, 'b');
  EmuFeed(Sent, 1, 0);
  AwaitArrivals();
  (VOID) ExpectBytes("read-arrival-at-clear", ReadSome(0, BufferBytes), Kept(2), Lost);
}

// More than the ring holds, while nobody reads: the first RingCapacity() bytes are kept in order
// and the rest dropped.
VOID CheckOverfullBurst() {
  UINT32 Count = RingCapacity() + 300;
  if (Count > BufferBytes) {
    Count = BufferBytes;
  }
  for (UINT32 I = 0; I < Count; ++I) {
    Sent[I] = PatternByte(I);
  }
  UINT32 Lost = EmuRxLost();
  EmuFeed(Sent, Count, LineRate);
  AwaitArrivals();
  UINT32 Got = ReadSome(0, BufferBytes);
  (VOID) ExpectBytes("read-overfull-burst", Got, Kept(Count), Lost);
  Info().S("burst of ").D(Count).S(" bytes, nobody reading: ").D(Got).S(" kept").Emit();
}

struct PASTE {
  const char *Name;
  const char *TimerName;
  UINT32 Baud;
};

// Pastes at line rate and faster, read by a caller that reads often enough for the ring: every
// few milliseconds, or as often as a ring of this image's size needs. Timer events keep firing.
VOID CheckPastes() {
  static constexpr PASTE Pastes[] = {{"read-paste-115200", "timer-events-paste-115200", 115200},
                                     {"read-paste-1500000", "timer-events-paste-1500000", 1500000},
                                     {"read-paste-3000000", "timer-events-paste-3000000", 3000000}};
  UINT32 Stored = 0;
  EFI_EVENT Tick = nullptr;
  (VOID) Bs->CreateEvent(
      EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
      [](EFI_EVENT, VOID *Context) { ++*static_cast<UINT32 *>(Context); }, &Stored, &Tick);
  for (UINT32 I = 0; I < PasteBytes; ++I) {
    Sent[I] = PatternByte(I);
  }
  for (const PASTE &Paste : Pastes) {
    UINT32 EveryUs = ReadEvery(Paste.Baud);
    if (EveryUs < 20) {
      // Faster than a caller can turn around between two Reads.
      Info().S(Paste.Name).S(" not checked: a ring this small fills in under 40 us").Emit();
      continue;
    }
    UINT32 Lost = EmuRxLost();
    UINT32 Raised = EmuRaised();
    UINT32 Ticks = Stored;
    UINT64 Start = EmuCounter();
    (VOID) Bs->SetTimer(Tick, TimerPeriodic, 100000); // 10 ms
    EmuFeed(Sent, PasteBytes, Paste.Baud);
    UINT32 Got = ReadWhileArriving(BufferBytes, EveryUs);
    (VOID) Bs->SetTimer(Tick, TimerCancel, 0);
    UINT64 Ms = Divide((EmuCounter() - Start) * 1000, EmuCounterFrequency());
    (VOID) ExpectBytes(Paste.Name, Got, PasteBytes, Lost);
    (VOID) Check(Paste.TimerName, (Stored - Ticks) * 20ULL >= Ms,
                 "the 10 ms timer event stopped during the paste");
    Info()
        .S(Paste.Name)
        .S(": read every ")
        .D(EveryUs)
        .S(" us, ")
        .D(EmuRaised() - Raised)
        .S(" interrupts, ")
        .D(Stored - Ticks)
        .S(" timer events in ")
        .D(Ms)
        .S(" ms")
        .Emit();
  }
  (VOID) Bs->CloseEvent(Tick);
  Info().S("the most bytes that waited in the UART at once: ").D(EmuRxMostWaiting()).Emit();
  (VOID) Check("timer-event-after-paste", TimerEventFires(), "no timer event after the pastes");
}

} // namespace

VOID CheckReceive() {
  VOID *A = nullptr;
  VOID *B = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, BufferBytes, &A)) ||
      EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, BufferBytes, &B))) {
    (VOID) Fail("receive-buffers", "no pool");
    return;
  }
  Sent = static_cast<UINT8 *>(A);
  Received = static_cast<UINT8 *>(B);
  if (!TakeSerial("receive-take-serial")) {
    return;
  }
  CheckTyped();
  CheckWaitingTogether();
  CheckOverfullBurst();
  CheckPastes();
  ReleaseSerial("receive-release-serial");
  (VOID) Expect("receive-empty-reads", EmuRxEmptyReads(), 0);
}
