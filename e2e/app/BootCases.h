// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot as tables of named cases, run in the order of their rows. A case may need an earlier
// case of its table to have passed, and a condition on the boot's state to hold; when either
// fails the case is not run, and one FAIL line says so and why, so that the boot still fails and
// its log still shows which case held which back. A case passes when neither its run nor its
// clean-up counted a failure. The clean-up runs after the case whenever the case ran, whatever
// its checks found, so that the cases after it find the machine as they expect.
// Freestanding and free of the firmware: the host tests run the same tables.
#pragma once

#include "firmware/Uefi.h"

template <typename CONTEXT>
struct CASE_CONDITION {
  // The reason on the not-run line of a case when the condition does not hold.
  const char *Unmet;
  bool (*Holds)(const CONTEXT &Context);
};

template <typename CONTEXT>
struct BOOT_CASE {
  const char *Name;
  VOID (*Run)(CONTEXT &Context);
  // An earlier case of the same table that must have passed; null: none.
  const char *After;
  // A condition that must hold when the case's turn comes; null: none.
  const CASE_CONDITION<CONTEXT> *Needs;
  // Run after the case; null: none.
  VOID (*CleanUp)(CONTEXT &Context);
};

// Where the runner's own lines go, and where it learns whether a case failed.
struct CASE_SINK {
  // Prints and counts one FAIL line "Case: not run: Cause", with " failed" after a Cause that is
  // the name of a case that failed.
  VOID (*NotRun)(const char *Case, const char *Cause, bool CauseFailed);
  // The failures counted so far, by the cases and by NotRun.
  UINT32 (*Failures)();
};

namespace boot_cases {

constexpr bool SameName(const char *A, const char *B) {
  for (; *A != '\0' && *A == *B; ++A, ++B) {
  }
  return *A == *B;
}

// The row before Before whose name is Name; Before when there is none.
template <typename CONTEXT>
constexpr UINTN Earlier(const BOOT_CASE<CONTEXT> *Cases, UINTN Before, const char *Name) {
  for (UINTN I = 0; I < Before; ++I) {
    if (SameName(Cases[I].Name, Name)) {
      return I;
    }
  }
  return Before;
}

// What a case's dependants learn of it: whether it passed; if not, the cause they give.
struct OUTCOME {
  bool Passed;
  const char *Cause;
  bool CauseFailed;
};

} // namespace boot_cases

// Every case has a name, no two share one, and each After names an earlier row. (Whether Run is
// set cannot be asked here: g++ with its sanitizers does not compare a function's address with
// null in a constant expression.)
template <typename CONTEXT, UINTN N>
constexpr bool CasesWellFormed(const BOOT_CASE<CONTEXT> (&Cases)[N]) {
  for (UINTN I = 0; I < N; ++I) {
    if (Cases[I].Name == nullptr || boot_cases::Earlier(Cases, I, Cases[I].Name) != I ||
        (Cases[I].After != nullptr && boot_cases::Earlier(Cases, I, Cases[I].After) == I)) {
      return false;
    }
  }
  return true;
}

template <typename CONTEXT, UINTN N>
VOID RunCases(const BOOT_CASE<CONTEXT> (&Cases)[N], CONTEXT &Context, const CASE_SINK &Sink) {
  static_assert(N != 0);
  boot_cases::OUTCOME Outcomes[N] = {};
  for (UINTN I = 0; I < N; ++I) {
    const BOOT_CASE<CONTEXT> &Case = Cases[I];
    boot_cases::OUTCOME &Outcome = Outcomes[I];
    if (Case.After != nullptr) {
      UINTN Prior = boot_cases::Earlier(Cases, I, Case.After);
      if (Prior == I) {
        Outcome = {false, "its prerequisite is no earlier case", false};
      } else if (!Outcomes[Prior].Passed) {
        Outcome = {false, Outcomes[Prior].Cause, Outcomes[Prior].CauseFailed};
      }
    }
    if (Outcome.Cause == nullptr && Case.Needs != nullptr && !Case.Needs->Holds(Context)) {
      Outcome = {false, Case.Needs->Unmet, false};
    }
    if (Outcome.Cause != nullptr) {
      Sink.NotRun(Case.Name, Outcome.Cause, Outcome.CauseFailed);
      continue;
    }
    UINT32 Before = Sink.Failures();
    Case.Run(Context);
    if (Case.CleanUp != nullptr) {
      Case.CleanUp(Context);
    }
    Outcome = Sink.Failures() == Before ? boot_cases::OUTCOME{true, nullptr, false}
                                        : boot_cases::OUTCOME{false, Case.Name, true};
  }
}
