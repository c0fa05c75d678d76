// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Report.h"

#include "E2eUefi.h"
#include "firmware/StatusNames.h"

namespace {

// Builds one result line at a time in a shared buffer and sends it to the firmware console, or to
// a memory buffer while lines are held. A prefix function starts the line, the chained Line
// methods append to it, and Emit closes and outputs it; starting another line before Emit discards
// the unfinished one. The pass and fail counters are kept apart from the output, so the totals
// include results whose lines were not shown.
constinit EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = nullptr;
constinit UINT32 Passed = 0;
constinit UINT32 Failed = 0;
constinit Line Current;
constinit bool Holding = false;
constexpr UINTN HeldCapacity = 8192;
constinit CHAR16 Held[HeldCapacity] = {};
constinit UINTN HeldLength = 0;

// Powers of ten for decimal output without division.
constexpr UINT64 Tens[] = {10000000000000000000ULL,
                           1000000000000000000ULL,
                           100000000000000000ULL,
                           10000000000000000ULL,
                           1000000000000000ULL,
                           100000000000000ULL,
                           10000000000000ULL,
                           1000000000000ULL,
                           100000000000ULL,
                           10000000000ULL,
                           1000000000ULL,
                           100000000ULL,
                           10000000ULL,
                           1000000ULL,
                           100000ULL,
                           10000ULL,
                           1000ULL,
                           100ULL,
                           10ULL,
                           1ULL};

constexpr UINTN LineCapacity = sizeof(Line::Text) / sizeof(CHAR16);

Line &Prefixed(const char *Kind) {
  Current.Length = 0;
  return Current.S("E2E: ").S(Kind);
}

} // namespace

// Takes the ConOut pointer as it is now; a later change in the system table is not followed until
// ReportRelease reads it again.
VOID ReportInit(EFI_SYSTEM_TABLE *SystemTable) {
  Console = SystemTable->ConOut;
}

VOID ReportTo(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *To) {
  Console = To;
}

VOID ReportHold() {
  Holding = true;
}

VOID ReportRelease(EFI_SYSTEM_TABLE *SystemTable) {
  Holding = false;
  Console = SystemTable->ConOut;
  // Always in range: Emit keeps HeldLength below HeldCapacity, which leaves a place for this NUL.
  Held[HeldLength] = 0;
  if (Console != nullptr && HeldLength != 0) {
    (VOID) Console->OutputString(Console, Held);
  }
  HeldLength = 0;
}

Line &Line::S(const char *Ascii) {
  // Two places stay free for the closing CR LF, one for the terminating NUL.
  for (; *Ascii != '\0' && Length + 3 < LineCapacity; ++Ascii) {
    // Through UINT8 first, because char may be signed: byte 0x80 would otherwise widen to 0xFF80.
    Text[Length++] = static_cast<CHAR16>(static_cast<UINT8>(*Ascii));
  }
  return *this;
}

Line &Line::W(const CHAR16 *Wide) {
  for (; *Wide != 0 && Length + 3 < LineCapacity; ++Wide) {
    Text[Length++] = *Wide;
  }
  return *this;
}

Line &Line::X(UINT64 Value) {
  // Two for the prefix, sixteen nibbles and the NUL.
  char Digits[19];
  UINTN N = 0;
  Digits[N++] = '0';
  Digits[N++] = 'x';
  bool Started = false;
  for (int Shift = 60; Shift >= 0; Shift -= 4) {
    UINT32 Nibble = static_cast<UINT32>(Value >> Shift) & 0xF;
    // Skips leading zeros but always prints the last nibble: 0x1A0 gives "0x1A0" and 0 gives
    // "0x0".
    if (Nibble != 0 || Started || Shift == 0) {
      Started = true;
      Digits[N++] = static_cast<char>(Nibble < 10 ? '0' + Nibble : 'A' + (Nibble - 10));
    }
  }
  Digits[N] = '\0';
  return S(Digits);
}

Line &Line::D(UINT64 Value) {
  // The largest UINT64 has 20 decimal digits, plus the NUL.
  char Digits[21];
  UINTN N = 0;
  for (UINT64 Ten : Tens) {
    char Digit = '0';
    // Each digit is the number of times its power can be subtracted, at most nine. For 305, 100
    // goes three times, 10 not at all (printed, since a digit precedes it) and 1 five times.
    while (Value >= Ten) {
      Value -= Ten;
      ++Digit;
    }
    if (Digit != '0' || N != 0 || Ten == 1) {
      Digits[N++] = Digit;
    }
  }
  Digits[N] = '\0';
  return S(Digits);
}

Line &Line::Status(EFI_STATUS Value) {
  for (const EFI_STATUS_NAME &Known : EfiStatusNames) {
    if (Known.Status == Value) {
      return S(Known.Name);
    }
  }
  return S("status ").X(Value);
}

// Appending stops at 237 characters, so CR, LF and NUL take at most places 237 to 239 of the 240.
// With no console and no hold the line is lost, but the buffer is still emptied for the next one.
VOID Line::Emit() {
  Text[Length++] = u'\r';
  Text[Length++] = u'\n';
  Text[Length] = 0;
  if (Holding) {
    // A line that does not fit whole is dropped: the DONE count then shows the loss.
    if (HeldLength + Length < HeldCapacity) {
      for (UINTN I = 0; I < Length; ++I) {
        Held[HeldLength++] = Text[I];
      }
    }
  } else if (Console != nullptr) {
    (VOID) Console->OutputString(Console, Text);
  }
  Length = 0;
}

VOID Step(const char *What) {
  Prefixed("STEP ").S(What).Emit();
}

Line &Info() {
  return Prefixed("INFO ");
}

bool Pass(const char *Name) {
  ++Passed;
  Prefixed("PASS ").S(Name).Emit();
  return true;
}

Line &MoreLine(const char *Name) {
  return Prefixed("MORE ").S(Name).S(": ");
}

// Starts the line without counting it: a caller that uses it directly must also call CountFailure,
// or the totals miss the failure.
Line &FailLine(const char *Name) {
  return Prefixed("FAIL ").S(Name).S(": ");
}

VOID CountFailure() {
  ++Failed;
}

UINT32 FailureCount() {
  return Failed;
}

bool Fail(const char *Name, const char *Detail) {
  CountFailure();
  FailLine(Name).S(Detail).Emit();
  return false;
}

bool Check(const char *Name, bool Ok, const char *Detail) {
  return Ok ? Pass(Name) : Fail(Name, Detail);
}

// Compares as 64-bit values, so a negative signed argument is sign-extended and matches only if
// both sides were widened alike.
bool Expect(const char *Name, UINT64 Got, UINT64 Want) {
  if (Got == Want) {
    return Pass(Name);
  }
  CountFailure();
  FailLine(Name).S("got ").X(Got).S(", want ").X(Want).Emit();
  return false;
}

bool ExpectStatus(const char *Name, EFI_STATUS Got, EFI_STATUS Want) {
  if (Got == Want) {
    return Pass(Name);
  }
  CountFailure();
  FailLine(Name).S("got ").Status(Got).S(", want ").Status(Want).Emit();
  return false;
}

VOID ReportDone() {
  Prefixed("DONE ").D(Passed).S(" passed, ").D(Failed).S(" failed").Emit();
}

// However many fields differ, the check counts once. If the second and third of three differ, it
// prints one FAIL and one MORE line and adds one failure. A Count of 0 passes.
bool ExpectFields(const char *Name, const FIELD *Fields, UINTN Count) {
  bool Ok = true;
  for (UINTN I = 0; I < Count; ++I) {
    if (Fields[I].Got != Fields[I].Want) {
      (Ok ? FailLine(Name) : MoreLine(Name))
          .S(Fields[I].What)
          .S(" ")
          .X(Fields[I].Got)
          .S(", want ")
          .X(Fields[I].Want)
          .Emit();
      Ok = false;
    }
  }
  if (Ok) {
    return Pass(Name);
  }
  CountFailure();
  return false;
}
