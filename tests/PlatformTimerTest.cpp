// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform timer's start-up sequence, and the counter properties it reports.
#include <string>
#include <vector>

#include "MachineFixture.h"
#include "StatusAssertions.h"
#include "platform/PlatformTimer.h"

namespace {

using sim::ReadOf;
using sim::WriteOf;
using Accesses = std::vector<sim::BusAccess>;

// The timer's bus address: platform address 0x00373800 plus the register window's 0xBD000000.
// Expected accesses are written as offsets from it.
constexpr UINT32 Timer = 0xBD373800;

class PlatformTimerTest : public MachineTest {
protected:
  // Drops the values that reads returned, so the log can be compared with ReadOf entries that name
  // only an address.
  Accesses Seen() const { return sim::WithoutReadValues(M.Memory.Accesses()); }
};

TEST_F(PlatformTimerTest, StoppedTimerIsProgrammedInOrder) {
  struct CASE {
    UINT32 Reg40;
    UINT32 RegA0;
  };
  // Bit 0 of +0x40 clear, whatever else is set; +0xA0 presets that show which bits are cleared.
  const CASE Cases[] = {{0x00000000, 0xFFFFFFFF},
                        {0x00000000, 0x1234567F},
                        {0xFFFFFFFE, 0x00000006},
                        {0x00000006, 0x00000000}};
  // The cases share one machine, so both registers are preset and the log is cleared each time
  // round; otherwise the 6 left in +0x40 and earlier accesses would carry over.
  for (const CASE &C : Cases) {
    SCOPED_TRACE("+0x40 " + sim::Hex(C.Reg40) + ", +0xA0 " + sim::Hex(C.RegA0));
    M.Timer.Preset(0x40, C.Reg40);
    M.Timer.Preset(0xA0, C.RegA0);
    M.Memory.ClearAccesses();

    EXPECT_STATUS(PlatformTimerStart(Image(), System()), EFI_SUCCESS);
    // A complete log, so an extra, missing or moved access fails. Only the +0xA0 write depends on
    // the preset: 0xFFFFFFFF becomes 0xFFFFFFF9, and 0x00000006 becomes 0.
    const Accesses Expected = {
        ReadOf(Timer + 0x40),
        WriteOf(Timer + 0x00, 199),
        WriteOf(Timer + 0x40, 6),
        WriteOf(Timer + 0x44, 0x000FFFFF),
        WriteOf(Timer + 0x48, 0x000FFFFF),
        WriteOf(Timer + 0x60, 0x0E),
        WriteOf(Timer + 0x64, 0xFFFFFFFF),
        WriteOf(Timer + 0x68, 0xFFFFFFFF),
        ReadOf(Timer + 0xA0),
        WriteOf(Timer + 0xA0, C.RegA0 & ~6u),
        WriteOf(Timer + 0x08, 0),
        WriteOf(Timer + 0x0C, 0),
        WriteOf(Timer + 0xA8, 6),
        WriteOf(Timer + 0x08, 1),
    };
    EXPECT_EQ(Seen(), Expected);
  }
}

TEST_F(PlatformTimerTest, RunningTimerIsLeftAlone) {
  for (UINT32 Reg40 : {0x1u, 0x7u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("+0x40 " + sim::Hex(Reg40));
    M.Timer.Preset(0x40, Reg40);
    M.Timer.Preset(0xA0, 0xFFFFFFFF);
    M.Memory.ClearAccesses();

    // Finding the timer already running is a success, not an error.
    EXPECT_STATUS(PlatformTimerStart(Image(), System()), EFI_SUCCESS);
    // The single read that finds bit 0 set is the whole exchange.
    EXPECT_EQ(Seen(), Accesses{ReadOf(Timer + 0x40)});
    EXPECT_EQ(M.Timer.Register(0x40), Reg40);
    EXPECT_EQ(M.Timer.Register(0xA0), 0xFFFFFFFFu);
  }
}

TEST_F(PlatformTimerTest, CounterPropertiesFillWhatIsAskedForAndTouchNoDevice) {
  UINT64 Start = 0xDEAD, End = 0xDEAD;
  EXPECT_EQ(PerformanceCounterProperties(&Start, &End), 1000000u);
  EXPECT_EQ(Start, 0u);
  EXPECT_EQ(End, 0xFFFFFFFFu);

  // Both are reset so the one-pointer calls below cannot pass on results left from the first call.
  Start = End = 0xDEAD;
  EXPECT_EQ(PerformanceCounterProperties(&Start, nullptr), 1000000u);
  EXPECT_EQ(Start, 0u);
  EXPECT_EQ(PerformanceCounterProperties(nullptr, &End), 1000000u);
  EXPECT_EQ(End, 0xFFFFFFFFu);
  EXPECT_EQ(PerformanceCounterProperties(nullptr, nullptr), 1000000u);
  // The properties are fixed answers, given without reading the timer.
  EXPECT_TRUE(M.Memory.Accesses().empty());
}

} // namespace
