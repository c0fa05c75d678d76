// SPDX-License-Identifier: BSD-2-Clause-Patent
// The timer block's start-up, as the accesses the emulated block saw, in order.
#include "Checks.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"
#include "e2e/emulator/DeviceEmulator.h"

namespace {

struct TIMER_ACCESS {
  bool Write;
  UINT32 Offset;
  UINT32 Value; // written; the two reads and the +0xA0 write are checked against the block
};

// The +0x40 check is first (it reads what the block holds); then the prescaler and the eleven
// writes, with +0xA0 read just before its write, which clears ClearedA0 in what was read.
constexpr UINT32 ClearedA0 = 6;
constexpr TIMER_ACCESS Programmed[] = {
    {false, 0x40, 0},         {true, 0x00, 199},        {true, 0x40, 6},
    {true, 0x44, 0x000FFFFF}, {true, 0x48, 0x000FFFFF}, {true, 0x60, 0x0E},
    {true, 0x64, 0xFFFFFFFF}, {true, 0x68, 0xFFFFFFFF}, {false, 0xA0, 0},
    {true, 0xA0, 0},          {true, 0x08, 0},          {true, 0x0C, 0},
    {true, 0xA8, 6},          {true, 0x08, 1},
};

} // namespace

VOID CheckTimerStartup(const char *Name, UINT32 FromAccess, UINT32 Found40) {
  UINTN Want = (Found40 & 1) != 0 ? 1 : sizeof(Programmed) / sizeof(Programmed[0]);
  UINTN Seen = 0;
  UINT32 ReadA0 = 0;
  EMU_ACCESS Access = {};
  for (UINT32 Sequence = FromAccess; EmuAccessAt(Sequence, &Access); ++Sequence) {
    if (Access.Register != EmuTimerWord) {
      continue;
    }
    UINT32 Offset = Access.Address - TimerAddress;
    if (Seen == Want) {
      CountFailure();
      FailLine(Name).S("an access beyond the ").D(Want).S(": +").X(Offset).Emit();
      return;
    }
    const TIMER_ACCESS &W = Programmed[Seen];
    UINT32 WantValue = W.Value;
    if (Seen == 0) {
      WantValue = Found40;
    } else if (!W.Write && W.Offset == 0xA0) {
      ReadA0 = Access.Value;
      WantValue = Access.Value;
    } else if (W.Write && W.Offset == 0xA0) {
      WantValue = ReadA0 & ~ClearedA0;
    }
    if (Access.Write != W.Write || Offset != W.Offset || Access.Value != WantValue) {
      CountFailure();
      FailLine(Name)
          .S("access ")
          .D(Seen + 1)
          .S(" is a ")
          .S(Access.Write ? "write of " : "read of ")
          .X(Access.Value)
          .S(" at +")
          .X(Offset)
          .S("; want a ")
          .S(W.Write ? "write of " : "read of ")
          .X(WantValue)
          .S(" at +")
          .X(W.Offset)
          .Emit();
      return;
    }
    ++Seen;
  }
  if (Seen != Want) {
    CountFailure();
    FailLine(Name).D(Seen).S(" accesses to the timer block, want ").D(Want).Emit();
    return;
  }
  (VOID) Pass(Name);
}
