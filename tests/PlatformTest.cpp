// Register window, serial UART operations, the device interrupt table and the platform timer.
#include <cstring>
#include <string>
#include <vector>

#include "DriverState.h"
#include "platform/DeviceIrq.h"
#include "platform/PlatformTimer.h"
#include "platform/RegisterWindow.h"
#include "platform/Uart.h"

namespace {

using sim::ReadOf;
using sim::WriteOf;
using Accesses = std::vector<sim::BusAccess>;

// ---- register window ----

class RegisterWindowTest : public MachineTest {
protected:
  // Plain memory low in the address space, reached only when the window address wraps.
  sim::RamModel Ram{0x100};
  static constexpr UINT32 RamBase = 0x00001000;
  // The tests reach this RAM through 0x43000000 + RamBase: adding the window offset 0xBD000000
  // gives 2^32 + RamBase, and the carry is lost.
  RegisterWindowTest() { M.Memory.Map(RamBase, 0x100, Ram, "low RAM"); }
};

TEST_F(RegisterWindowTest, AccessesLandAtTheAddressPlusTheWindowOffsetModulo32Bits) {
  EXPECT_EQ(RegisterWindowOffset, 0xBD000000u);
  struct CASE {
    UINT32 Address;
    UINT32 Bus;
  };
  // The last case is the wrap: 0x43001008 + 0xBD000000 is 0x100001008, which leaves bus address
  // 0x1008.
  const CASE Cases[] = {{0x00370410, 0xBD370410},
                        {0x00373800, 0xBD373800},
                        {0x00373800 + 0xFC, 0xBD3738FC},
                        {0x43000000 + RamBase + 8, RamBase + 8}};
  for (const CASE &C : Cases) {
    SCOPED_TRACE(sim::Hex(C.Address));
    M.Memory.ClearAccesses();
    // The shift binds before the OR, so 0x00370410 gives 0xA5003704. The value is nonzero for
    // every case and so differs from cleared storage.
    const UINT32 Value = 0xA5000000u | C.Address >> 8;
    EXPECT_EQ(RegWrite32(C.Address, Value), Value);
    EXPECT_EQ(RegRead32(C.Address), Value);
    // Comparing the whole log shows exactly one bus write and one bus read per pair of calls, with
    // no extra access. Read values are stripped, so ReadOf needs only an address.
    EXPECT_EQ(sim::WithoutReadValues(M.Memory.Accesses()),
              (Accesses{WriteOf(C.Bus, Value), ReadOf(C.Bus)}));
  }
}

// ---- UART ----

// The serial UART's registers on the bus (0xBD370400 + offset for the default port, UART1).
constexpr UINT32 Status = SerialRegister(0x04), IntClear = SerialRegister(0x0C),
                 IntEnable = SerialRegister(0x10), TxData = SerialRegister(0x14),
                 RxData = SerialRegister(0x18);

class UartTest : public MachineTest {
protected:
  // The model behind the port the driver uses; tests act through it as the far end of the line.
  sim::UartModel &Port() { return M.Uart[SerialUart]; }
  // Everything on the bus since the last ClearAccesses, in order, with read values stripped for
  // comparison against ReadOf.
  Accesses Seen() const { return sim::WithoutReadValues(M.Memory.Accesses()); }
};

TEST_F(UartTest, WritePollsStatusUntilReadyForEachByte) {
  // Includes zero and bytes with the top bit set, so stopping at a terminator or altering high
  // values would show.
  const std::vector<UINT8> Bytes = {0x00, 0x41, 0x7F, 0x80, 0xFF};
  for (unsigned BusyPolls : {0u, 1u, 3u}) {
    SCOPED_TRACE("busy polls " + std::to_string(BusyPolls));
    Port().ClearTransmitted();
    Port().SetTxBusyPolls(BusyPolls);
    M.Memory.ClearAccesses();

    EXPECT_EQ(UartWrite(Bytes.data(), static_cast<UINT32>(Bytes.size())), Bytes.size());
    EXPECT_EQ(Port().Transmitted(), Bytes);
    // With 3 busy polls the log is one status read and a write for the first byte, then four
    // status reads and a write for each of the other four.
    Accesses Expected;
    for (size_t I = 0; I < Bytes.size(); ++I) {
      // The first byte finds the transmitter idle; each later one waits out the busy polls.
      for (unsigned P = 0; P < (I == 0 ? 1 : BusyPolls + 1); ++P) {
        Expected.push_back(ReadOf(Status));
      }
      Expected.push_back(WriteOf(TxData, Bytes[I]));
    }
    EXPECT_EQ(Seen(), Expected);
    // The transmitter was left busy by the last byte; let it drain before the next round.
    for (unsigned P = 0; P < BusyPolls; ++P) {
      (VOID) M.Memory.Read32(Status);
    }
  }
}

TEST_F(UartTest, ZeroCountsTouchNoRegister) {
  UINT8 Byte = 0x33;
  EXPECT_EQ(UartWrite(&Byte, 0), 0u);
  // A byte is left waiting so that a zero-count read that went to the device would have something
  // to take; the last check finds it still there.
  Port().Receive(0x44);
  EXPECT_EQ(UartRead(&Byte, 0), 0u);
  EXPECT_EQ(Byte, 0x33);
  // UartInitialize is held to the same rule: it reports 0 and makes no access.
  EXPECT_EQ(UartInitialize(), 0u);
  EXPECT_TRUE(M.Memory.Accesses().empty());
  EXPECT_TRUE(Port().Transmitted().empty());
  EXPECT_EQ(Port().Waiting(), 1u);
}

TEST_F(UartTest, ReadWaitsWhileReceiveIsEmptyThenTakesEachByte) {
  const std::vector<UINT8> Line = {0x00, 0xFF, 0x41, 0x80};
  // Each byte arrives after the driver has seen the receiver empty twice.
  size_t Next = 0;
  unsigned EmptyPolls = 0;
  // Plays the sender. The hook runs after each bus access and counts status reads that showed the
  // receiver empty; on the second it delivers the next byte, so the third read finds data.
  M.Memory.AfterAccess = [&](const sim::BusAccess &A) {
    if (!A.IsWrite && A.Address == Status && (A.Value & sim::UartModel::RxEmpty) != 0 &&
        ++EmptyPolls == 2) {
      EmptyPolls = 0;
      if (Next < Line.size()) {
        Port().Receive(Line[Next++]);
      }
    }
  };
  UINT8 Buffer[8];
  // The fill pattern differs from every expected byte, so a write beyond the count is visible.
  std::memset(Buffer, 0xEE, sizeof Buffer);
  EXPECT_EQ(UartRead(Buffer, static_cast<UINT32>(Line.size())), Line.size());
  // The hook refers to locals of this test, so it is detached before they go out of scope.
  M.Memory.AfterAccess = nullptr;

  EXPECT_EQ(std::vector<UINT8>(Buffer, Buffer + Line.size()), Line);
  for (size_t I = Line.size(); I < sizeof Buffer; ++I) {
    EXPECT_EQ(Buffer[I], 0xEE) << "byte " << I << " is beyond the count";
  }
  // Two empty polls, one that sees data, then the data read, for each of the four bytes.
  Accesses Expected;
  for (size_t I = 0; I < Line.size(); ++I) {
    Expected.insert(Expected.end(),
                    {ReadOf(Status), ReadOf(Status), ReadOf(Status), ReadOf(RxData)});
  }
  EXPECT_EQ(Seen(), Expected);
}

TEST_F(UartTest, PollReportsWaitingDataWithoutTakingIt) {
  EXPECT_EQ(UartPoll(), FALSE);
  Port().Receive(0x41);
  EXPECT_EQ(UartPoll(), TRUE);
  EXPECT_EQ(UartPoll(), TRUE);
  EXPECT_EQ(Port().Waiting(), 1u);
  // One status read per call and no read of the data register, which is what leaves the byte
  // waiting.
  EXPECT_EQ(Seen(), (Accesses{ReadOf(Status), ReadOf(Status), ReadOf(Status)}));
}

TEST_F(UartTest, ClearInterruptsWritesTheCauseBitsOnce) {
  UartClearInterrupts();
  // 0x206 is bits 1, 2 and 9. Accesses made on the way, such as a read first, would fail the
  // comparison.
  EXPECT_EQ(Seen(), Accesses{WriteOf(IntClear, 0x206)});
  EXPECT_EQ(Port().ClearWrites(), std::vector<uint32_t>{0x206});
}

TEST_F(UartTest, SetInterruptsChangesOnlyTheCauseBits) {
  // Covers none, all and only the cause bits, everything but them (0xFFFFFDF9), and mixtures. From
  // 0x208, enabling gives 0x20E and disabling gives 0x008.
  for (UINT32 Before : {0x00000000u, 0x00000206u, 0xFFFFFFFFu, 0xFFFFFDF9u, 0x80000001u,
                        0x00000004u, 0x00000208u}) {
    for (BOOLEAN Enable : {TRUE, FALSE}) {
      SCOPED_TRACE(sim::Hex(Before) + (Enable ? " enable" : " disable"));
      Port().SetInterruptEnable(Before);
      M.Memory.ClearAccesses();
      const UINT32 After = Enable ? Before | 0x206 : Before & ~0x206u;
      UartSetInterrupts(Enable);
      EXPECT_EQ(Port().InterruptEnable(), After);
      // One read and one write are expected even when the bits already have the wanted state.
      EXPECT_EQ(Seen(), (Accesses{ReadOf(IntEnable), WriteOf(IntEnable, After)}));
    }
  }
}

// ---- device interrupt table ----

class DeviceIrqTest : public MachineTest {
protected:
  // DeviceIrqTable is global and the tests edit it in place, so each one puts it back. Saved is
  // still alive here, since members are destroyed after the destructor body.
  ~DeviceIrqTest() override { DeviceIrqTable = Saved; }
  // Returns the live row, so assigning through it changes what the driver's lookup finds.
  IRQ_MAP_ENTRY &Row(UINT32 I) { return DeviceIrqTable.Rows[I]; }
  // The serial UART's row and bus base; row 0 is the device before the four UARTs.
  static constexpr UINT32 SerialRow = SerialUart + 1;
  // The UARTs' bases are 0x400 apart, so port 1 is at 0x00370400. This is the platform address,
  // without the window offset.
  static constexpr UINT32 SerialBase = 0x00370000 + SerialUart * 0x400;
  // Copied when the fixture is built, before a test body can change the table.
  const DEVICE_IRQ_TABLE Saved = DeviceIrqTable;
};

TEST_F(DeviceIrqTest, TableMapsEachDeviceBaseToItsInterrupt) {
  // Base, Aux and Irq of each row, in table order; the order matters because the lookup result is
  // compared with the row's address.
  const IRQ_MAP_ENTRY Expected[] = {{0x00360000, 1, 13}, {0x00370000, 1, 2}, {0x00370400, 1, 3},
                                    {0x00370800, 1, 4},  {0x00370C00, 1, 5}, {0x00373800, 1, 6}};
  ASSERT_EQ(DeviceIrqTable.Count, 6u);
  for (UINT32 I = 0; I < 6; ++I) {
    const IRQ_MAP_ENTRY &E = Expected[I];
    SCOPED_TRACE(sim::Hex(E.Base));
    EXPECT_EQ(Row(I).Base, E.Base);
    EXPECT_EQ(Row(I).Aux, E.Aux);
    EXPECT_EQ(Row(I).Irq, E.Irq);
    EXPECT_EQ(DeviceIrqLookup(E.Base), &Row(I));
    // A value no row holds, so the check below shows that DeviceGetIrq stored its result.
    UINT32 Irq = 0xDEAD;
    EXPECT_EQ(DeviceGetIrq(E.Base, &Irq), EFI_SUCCESS);
    EXPECT_EQ(Irq, E.Irq);
  }
  EXPECT_EQ(UartGetIrq(), SerialIrq);
  // Lookups work from the table alone and touch no register.
  EXPECT_TRUE(M.Memory.Accesses().empty());
}

TEST_F(DeviceIrqTest, AddressesWithoutARowAreNotFound) {
  // Inside a device block but not its base, the window address of a base, and past the table.
  for (UINT32 Base : {0x00000000u, 0x00370004u, 0x00370401u, 0xBD370400u, 0x00374000u, 0x00373C00u,
                      0xFFFFFFFFu}) {
    SCOPED_TRACE(sim::Hex(Base));
    EXPECT_EQ(DeviceIrqLookup(Base), nullptr);
    UINT32 Irq = 0;
    // A missing row gives EFI_NOT_FOUND, distinct from the EFI_UNSUPPORTED of a row whose
    // interrupt is 0.
    EXPECT_EQ(DeviceGetIrq(Base, &Irq), EFI_NOT_FOUND);
  }
}

TEST_F(DeviceIrqTest, OnlyTheFirstCountRowsAreSearched) {
  // The rows stay in memory; only the count is cut. With SerialRow 2, rows 0 and 1 are searched,
  // so the row just before the UART's is still found.
  DeviceIrqTable.Count = SerialRow;
  EXPECT_EQ(DeviceIrqLookup(Row(SerialRow - 1).Base), &Row(SerialRow - 1));
  EXPECT_EQ(DeviceIrqLookup(SerialBase), nullptr);
  EXPECT_EQ(DeviceIrqLookup(0x00373800), nullptr);
  // UartGetIrq has no status to return, so 0 stands for no interrupt.
  EXPECT_EQ(UartGetIrq(), 0u);
}

TEST_F(DeviceIrqTest, FirstMatchingRowDecides) {
  // Gives the last row the serial UART's base with a different interrupt, so the result shows
  // which of the two rows was used.
  Row(5) = {SerialBase, 1, 9};
  EXPECT_EQ(DeviceIrqLookup(SerialBase), &Row(SerialRow));
  UINT32 Irq = 0;
  EXPECT_EQ(DeviceGetIrq(SerialBase, &Irq), EFI_SUCCESS);
  EXPECT_EQ(Irq, SerialIrq);

  // A zero interrupt in the first match is not skipped over for a later row.
  Row(SerialRow).Irq = 0;
  Irq = 0xDEAD;
  EXPECT_EQ(DeviceGetIrq(SerialBase, &Irq), EFI_UNSUPPORTED);
  EXPECT_EQ(Irq, 0xDEADu);
  EXPECT_EQ(UartGetIrq(), 0u);
}

TEST_F(DeviceIrqTest, RowWithoutAnInterruptIsUnsupportedAndWritesNothing) {
  Row(SerialRow).Irq = 0;
  // The row itself is still found; it is DeviceGetIrq that rejects it, leaving the caller's
  // variable alone.
  EXPECT_EQ(DeviceIrqLookup(SerialBase), &Row(SerialRow));
  UINT32 Irq = 0xDEAD;
  EXPECT_EQ(DeviceGetIrq(SerialBase, &Irq), EFI_UNSUPPORTED);
  EXPECT_EQ(Irq, 0xDEADu);
  EXPECT_EQ(UartGetIrq(), 0u);
}

TEST_F(DeviceIrqTest, SerialUartWithoutARowHasNoInterrupt) {
  // Bases are matched exactly, so an offset of 4 is enough to hide the row.
  Row(SerialRow).Base = SerialBase + 4;
  EXPECT_EQ(UartGetIrq(), 0u);
  Row(SerialRow).Base = SerialBase;
  // Restoring the base brings the interrupt back, so the table is consulted on each call and no
  // earlier failure is remembered.
  EXPECT_EQ(UartGetIrq(), SerialIrq);
}

// ---- platform timer ----

constexpr UINT32 Timer = 0xBD373800;

class PlatformTimerTest : public MachineTest {
protected:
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
  for (const CASE &C : Cases) {
    SCOPED_TRACE("+0x40 " + sim::Hex(C.Reg40) + ", +0xA0 " + sim::Hex(C.RegA0));
    M.Timer.Preset(0x40, C.Reg40);
    M.Timer.Preset(0xA0, C.RegA0);
    // Cleared for each case, so the log holds only what this start does.
    M.Memory.ClearAccesses();

    EXPECT_EQ(PlatformTimerStart(Image(), System()), EFI_SUCCESS);
    // The order is part of the check: +0x08 is written 0 before the last set-up writes and 1 only
    // at the end. +0x40 is replaced with 6 whatever it held, while +0xA0 is read first and loses
    // only bits 1 and 2, so 0x1234567F becomes 0x12345679.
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
  // Bit 0 alone, with its neighbours, and with everything set: bit 0 by itself decides that the
  // timer is running.
  for (UINT32 Reg40 : {0x1u, 0x7u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("+0x40 " + sim::Hex(Reg40));
    M.Timer.Preset(0x40, Reg40);
    // All ones, so clearing bits 1 and 2 as the full sequence does would be seen.
    M.Timer.Preset(0xA0, 0xFFFFFFFF);
    M.Memory.ClearAccesses();

    EXPECT_EQ(PlatformTimerStart(Image(), System()), EFI_SUCCESS);
    EXPECT_EQ(Seen(), Accesses{ReadOf(Timer + 0x40)});
    EXPECT_EQ(M.Timer.Register(0x40), Reg40);
    EXPECT_EQ(M.Timer.Register(0xA0), 0xFFFFFFFFu);
  }
}

TEST_F(PlatformTimerTest, CounterPropertiesFillWhatIsAskedForAndTouchNoDevice) {
  // Neither expected result equals this value, so both outputs must have been stored.
  UINT64 Start = 0xDEAD, End = 0xDEAD;
  EXPECT_EQ(PerformanceCounterProperties(&Start, &End), 1000000u);
  EXPECT_EQ(Start, 0u);
  EXPECT_EQ(End, 0xFFFFFFFFu);

  Start = End = 0xDEAD;
  // Either output pointer may be null; the other is still filled and the frequency is still
  // returned.
  EXPECT_EQ(PerformanceCounterProperties(&Start, nullptr), 1000000u);
  EXPECT_EQ(Start, 0u);
  EXPECT_EQ(PerformanceCounterProperties(nullptr, &End), 1000000u);
  EXPECT_EQ(End, 0xFFFFFFFFu);
  EXPECT_EQ(PerformanceCounterProperties(nullptr, nullptr), 1000000u);
  EXPECT_TRUE(M.Memory.Accesses().empty());
}

} // namespace
