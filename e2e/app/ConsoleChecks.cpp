// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware's own console reading our input: key strokes of the terminal's console child, for
// text typed and pasted into the emulated UART and for arrow keys sent as escape sequences.
#include "Checks.h"
#include "SerialProbe.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"
#include "e2e/emulator/DeviceEmulator.h"

namespace {

constexpr UINT32 LineRate = 115200;
constexpr UINT32 PasteBytes = 4096;
// The terminal takes our bytes on a timer of its own, about 50 bytes each 20 ms: while a paste
// arrives faster, the backlog waits in our ring. The default ring carries a 4 KiB paste at line
// rate; a smaller one gets the paste at the pace the terminal keeps up with.
constexpr UINT32 RingForLineRatePaste = 2046;
constexpr UINT32 TerminalPace = 25000; // baud: 50 bytes of ten bits in 20 ms

constinit EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = nullptr;
constinit UINT8 *Sent = nullptr;
constinit EFI_INPUT_KEY *Keys = nullptr;

// Reads key strokes every millisecond until nothing is left to arrive and none came for 100 ms.
// Typed text comes at line rate, or as fast as a small ring allows.
UINT32 ReadKeys(UINT32 Limit) {
  UINT32 Got = 0;
  UINT32 Quiet = 0;
  while (Quiet < 100 && Got < Limit) {
    Wait(1000);
    UINT32 Before = Got;
    while (Got < Limit && In->ReadKeyStroke(In, &Keys[Got]) == EFI_SUCCESS) {
      ++Got;
    }
    Quiet = Got == Before && EmuBytesToArrive() == 0 ? Quiet + 1 : 0;
  }
  return Got;
}

// The keys read must be the characters sent, one each, with no scan code.
bool ExpectText(const char *Name, UINT32 Got, UINT32 Want) {
  UINT32 Same = 0;
  while (Same < Got && Same < Want && Keys[Same].ScanCode == SCAN_NULL &&
         Keys[Same].UnicodeChar == Sent[Same]) {
    ++Same;
  }
  if (Same == Want && Got == Want) {
    return Pass(Name);
  }
  CountFailure();
  Line &L = FailLine(Name).D(Got).S(" keys, want ").D(Want);
  if (Same < Got && Same < Want) {
    L.S("; key ")
        .D(Same)
        .S(" is scan ")
        .X(Keys[Same].ScanCode)
        .S(" char ")
        .X(Keys[Same].UnicodeChar)
        .S(", want char ")
        .X(Sent[Same]);
  }
  L.Emit();
  return false;
}

UINT32 Feed(const char *Text) {
  UINT32 Count = 0;
  for (; Text[Count] != '\0'; ++Count) {
    Sent[Count] = static_cast<UINT8>(Text[Count]);
  }
  EmuFeed(Sent, Count, TerminalRate());
  return Count;
}

VOID CheckTypedLine() {
  UINT32 Count = Feed("typed into the console\r");
  (VOID) ExpectText("console-typed-line", ReadKeys(PasteBytes), Count);
}

VOID CheckPaste() {
  UINT32 Rate = RingCapacity() >= RingForLineRatePaste ? LineRate : TerminalPace;
  if (TerminalRate() < Rate) {
    Rate = TerminalRate();
  }
  static constexpr char Letters[] =
      "abcdefghijklmnopqrstuvwxyz0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  constexpr UINT32 Kinds = sizeof(Letters) - 1;
  for (UINT32 I = 0; I < PasteBytes; ++I) {
    Sent[I] = static_cast<UINT8>(Letters[(I * 7 + (I >> 6)) % Kinds]);
  }
  UINT32 Lost = EmuRxLost();
  UINT64 Start = EmuCounter();
  EmuFeed(Sent, PasteBytes, Rate);
  UINT32 Got = ReadKeys(PasteBytes + 1);
  (VOID) ExpectText("console-paste", Got, PasteBytes);
  Info()
      .S("console paste: ")
      .D(Got)
      .S(" keys of ")
      .D(PasteBytes)
      .S(" at ")
      .D(Rate)
      .S(" baud in ")
      .D(Divide((EmuCounter() - Start) * 1000, EmuCounterFrequency()))
      .S(" ms, UART lost ")
      .D(EmuRxLost() - Lost)
      .Emit();
}

// The four arrow keys as VT100 sequences, back to back at line rate (or as fast as a small ring
// allows).
VOID CheckArrowKeys() {
  UINT32 Count = Feed("\x1b[A\x1b[B\x1b[C\x1b[D");
  static constexpr UINT16 Scans[] = {SCAN_UP, SCAN_DOWN, SCAN_RIGHT, SCAN_LEFT};
  constexpr UINT32 Want = sizeof(Scans) / sizeof(Scans[0]);
  UINT32 Got = ReadKeys(Count);
  bool Ok = Got == Want;
  for (UINT32 I = 0; Ok && I < Want; ++I) {
    Ok = Keys[I].ScanCode == Scans[I] && Keys[I].UnicodeChar == 0;
  }
  if (Ok) {
    (VOID) Pass("console-arrow-keys");
    return;
  }
  CountFailure();
  Line &L = FailLine("console-arrow-keys").D(Got).S(" keys, want up down right left:");
  for (UINT32 I = 0; I < Got && I < 8; ++I) {
    L.S(" ").X(Keys[I].ScanCode).S("/").X(Keys[I].UnicodeChar);
  }
  L.Emit();
}

} // namespace

VOID CheckConsoleInput() {
  EFI_HANDLE Child = FindConsoleChild();
  VOID *Interface = nullptr;
  if (Child == nullptr || EFI_ERROR(Bs->HandleProtocol(
                              Child, GuidArg(EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID), &Interface))) {
    (VOID) Fail("console-input", "the terminal's console child has no text input");
    return;
  }
  In = static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(Interface);
  VOID *A = nullptr;
  VOID *B = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, PasteBytes, &A)) ||
      EFI_ERROR(
          Bs->AllocatePool(EfiBootServicesData, (PasteBytes + 1) * sizeof(EFI_INPUT_KEY), &B))) {
    (VOID) Fail("console-input", "no pool");
    return;
  }
  Sent = static_cast<UINT8 *>(A);
  Keys = static_cast<EFI_INPUT_KEY *>(B);
  // Key strokes left from the terminal's start-up are not ours.
  while (In->ReadKeyStroke(In, &Keys[0]) == EFI_SUCCESS) {
  }
  SerialProbeClearCounts();
  CheckTypedLine();
  CheckPaste();
  CheckArrowKeys();
  ReportCalls("terminal calls while the console was read");
  (VOID) Bs->FreePool(A);
  (VOID) Bs->FreePool(B);
}
