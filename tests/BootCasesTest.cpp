// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware boot's case runner (e2e/app/BootCases.h): a case whose prerequisite failed, or whose
// condition does not hold, is not run and is reported with the reason, its own dependants with
// the same reason; the cases that do not depend on it still run; each clean-up runs after its
// case whenever the case ran, and a failure in it fails the case.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "e2e/app/BootCases.h"

namespace {

// What the cases did, in order ("run NAME", "clean NAME"), which of them fail, and the
// condition that some of them need.
struct RECORD {
  std::set<std::string> Failing;
  bool Ready = true;
  std::vector<std::string> Events;
};

// The sink's side: the FAIL lines, as the boot prints them after "FAIL ", and their count.
std::vector<std::string> Lines;
UINT32 Failures = 0;

VOID NotRun(const char *Case, const char *Cause, bool CauseFailed) {
  ++Failures;
  Lines.push_back(std::string(Case) + ": not run: " + Cause + (CauseFailed ? " failed" : ""));
}

UINT32 FailuresSoFar() {
  return Failures;
}

constexpr CASE_SINK Sink = {NotRun, FailuresSoFar};

constexpr const char *Names[] = {"probe", "load",   "version", "second",
                                 "trace", "serial", "shell",   "console"};

// Case I: records its run and fails when the record says so, with a FAIL line of its own.
template <UINTN I>
VOID Runs(RECORD &Record) {
  Record.Events.push_back(std::string("run ") + Names[I]);
  if (Record.Failing.count(Names[I]) != 0) {
    ++Failures;
    Lines.push_back(std::string(Names[I]) + ": broken");
  }
}

// Case I's clean-up: records itself and fails when "clean NAME" is among the failing.
template <UINTN I>
VOID CleansUp(RECORD &Record) {
  std::string Event = std::string("clean ") + Names[I];
  Record.Events.push_back(Event);
  if (Record.Failing.count(Event) != 0) {
    ++Failures;
    Lines.push_back(Event + ": broken");
  }
}

constexpr CASE_CONDITION<RECORD> Ready = {"the port is not ready",
                                          [](const RECORD &Record) { return Record.Ready; }};

// Two chains (load, version, second; serial, shell), an independent case between them, and a
// case that needs both a case and the condition.
constexpr BOOT_CASE<RECORD> Table[] = {
    {"probe", Runs<0>, nullptr, nullptr, nullptr},
    {"load", Runs<1>, "probe", nullptr, nullptr},
    {"version", Runs<2>, "load", nullptr, nullptr},
    {"second", Runs<3>, "version", nullptr, nullptr},
    {"trace", Runs<4>, nullptr, nullptr, nullptr},
    {"serial", Runs<5>, nullptr, &Ready, CleansUp<5>},
    {"shell", Runs<6>, "serial", nullptr, nullptr},
    {"console", Runs<7>, "load", &Ready, CleansUp<7>},
};
static_assert(CasesWellFormed(Table));

struct SCENARIO {
  const char *What;
  std::set<std::string> Failing;
  bool Ready;
  std::vector<std::string> Events;
  std::vector<std::string> Lines;
};

// Built at the first call, not at start-up, where a throw could not be caught.
const std::vector<SCENARIO> &Scenarios() {
  static const std::vector<SCENARIO> All = {
      {"nothing fails",
       {},
       true,
       {"run probe", "run load", "run version", "run second", "run trace", "run serial",
        "clean serial", "run shell", "run console", "clean console"},
       {}},
      {"a failed case holds back its chain, with the first case's name",
       {"load"},
       true,
       {"run probe", "run load", "run trace", "run serial", "clean serial", "run shell"},
       {"load: broken", "version: not run: load failed", "second: not run: load failed",
        "console: not run: load failed"}},
      {"a failed case deep in a chain holds back only what comes after it",
       {"version"},
       true,
       {"run probe", "run load", "run version", "run trace", "run serial", "clean serial",
        "run shell", "run console", "clean console"},
       {"version: broken", "second: not run: version failed"}},
      {"a condition that does not hold: its reason, handed on down the chain",
       {},
       false,
       {"run probe", "run load", "run version", "run second", "run trace"},
       {"serial: not run: the port is not ready", "shell: not run: the port is not ready",
        "console: not run: the port is not ready"}},
      {"a failed case is still cleaned up",
       {"serial"},
       true,
       {"run probe", "run load", "run version", "run second", "run trace", "run serial",
        "clean serial", "run console", "clean console"},
       {"serial: broken", "shell: not run: serial failed"}},
      {"a failure in the clean-up fails the case",
       {"clean serial"},
       true,
       {"run probe", "run load", "run version", "run second", "run trace", "run serial",
        "clean serial", "run console", "clean console"},
       {"clean serial: broken", "shell: not run: serial failed"}},
      {"the case prerequisite is tested before the condition",
       {"load"},
       false,
       {"run probe", "run load", "run trace"},
       {"load: broken", "version: not run: load failed", "second: not run: load failed",
        "serial: not run: the port is not ready", "shell: not run: the port is not ready",
        "console: not run: load failed"}},
  };
  return All;
}

class BootCasesTest : public ::testing::Test {
protected:
  VOID SetUp() override {
    Lines.clear();
    Failures = 0;
  }
};

TEST_F(BootCasesTest, PrerequisitesHoldBackTheirDependants) {
  for (const SCENARIO &Scenario : Scenarios()) {
    SCOPED_TRACE(Scenario.What);
    Lines.clear();
    Failures = 0;
    RECORD Record;
    Record.Failing = Scenario.Failing;
    Record.Ready = Scenario.Ready;
    RunCases(Table, Record, Sink);
    EXPECT_EQ(Record.Events, Scenario.Events);
    EXPECT_EQ(Lines, Scenario.Lines);
    // Every line is a counted failure, so the boot's verdict is a failure too.
    EXPECT_EQ(Failures, Scenario.Lines.size());
  }
}

// A table whose prerequisite names a later case, one with a name twice and one with a case
// without a name are refused at compile time; run anyway, the first holds its case back.
constexpr BOOT_CASE<RECORD> Forward[] = {
    {"probe", Runs<0>, "load", nullptr, nullptr},
    {"load", Runs<1>, nullptr, nullptr, nullptr},
};
constexpr BOOT_CASE<RECORD> Twice[] = {
    {"probe", Runs<0>, nullptr, nullptr, nullptr},
    {"probe", Runs<1>, nullptr, nullptr, nullptr},
};
constexpr BOOT_CASE<RECORD> NoName[] = {
    {nullptr, Runs<0>, nullptr, nullptr, nullptr},
};
static_assert(!CasesWellFormed(Forward) && !CasesWellFormed(Twice) && !CasesWellFormed(NoName));

TEST_F(BootCasesTest, APrerequisiteThatIsNoEarlierCaseHoldsItsCaseBack) {
  RECORD Record;
  RunCases(Forward, Record, Sink);
  EXPECT_EQ(Record.Events, std::vector<std::string>{"run load"});
  EXPECT_EQ(Lines, std::vector<std::string>{"probe: not run: its prerequisite is no earlier case"});
  EXPECT_EQ(Failures, 1U);
}

} // namespace
