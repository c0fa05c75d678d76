// SPDX-License-Identifier: BSD-2-Clause-Patent
// Result lines on the firmware console. Every line starts with "E2E: " so that the runner can
// pick them out of the firmware's own output.
#pragma once

#include "firmware/Uefi.h"

VOID ReportInit(EFI_SYSTEM_TABLE *SystemTable);
// Lines go to Console from here on: for a moment when the system table's console may no longer
// be called.
VOID ReportTo(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console);
// For a driver that runs before the consoles are connected: lines are held from here on, up to
// 16 KiB of them, and printed on the console that ReportRelease finds.
VOID ReportHold();
VOID ReportRelease(EFI_SYSTEM_TABLE *SystemTable);

// The line being built, piece by piece, and printed by Emit. Text past the buffer is dropped.
// There is one, owned by this module: build one line at a time.
struct Line {
  Line &S(const char *Ascii);
  Line &W(const CHAR16 *Wide);
  Line &X(UINT64 Value);          // 0x-prefixed hex
  Line &D(UINT64 Value);          // decimal
  Line &Status(EFI_STATUS Value); // name of a known status, hex otherwise
  VOID Emit();

  CHAR16 Text[240] = {};
  UINTN Length = 0;
};

// "E2E: STEP what": the last one printed tells the runner where a hang or crash happened.
VOID Step(const char *What);
// "E2E: INFO ..." lines start with this.
Line &Info();

// Each prints one PASS or FAIL line and counts it; they return whether the check passed.
bool Pass(const char *Name);
bool Fail(const char *Name, const char *Detail);
bool Check(const char *Name, bool Ok, const char *Detail);
bool Expect(const char *Name, UINT64 Got, UINT64 Want);
bool ExpectStatus(const char *Name, EFI_STATUS Got, EFI_STATUS Want);
// A FAIL line whose detail the caller appends before Emit.
Line &FailLine(const char *Name);
// A further detail of a failure already printed, not counted: "E2E: MORE name: ...".
Line &MoreLine(const char *Name);
// Counts a failure whose lines the caller has printed.
VOID CountFailure();
// The failures counted so far.
UINT32 FailureCount();

// One check of several fields: a FAIL line for the first that differs, MORE lines for the rest.
struct FIELD {
  const char *What;
  UINT64 Got;
  UINT64 Want;
};
bool ExpectFields(const char *Name, const FIELD *Fields, UINTN Count);

// "E2E: DONE n passed, m failed".
VOID ReportDone();
