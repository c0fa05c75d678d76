// SPDX-License-Identifier: BSD-2-Clause-Patent
// The serial UART's operations, seen as the accesses they make to its registers.
#include <cstring>
#include <string>
#include <vector>

#include "MachineFixture.h"
#include "platform/Uart.h"

namespace {

using sim::ReadOf;
using sim::WriteOf;
using Accesses = std::vector<sim::BusAccess>;

// The serial UART's registers on the bus (0xBD370400 + offset for the default port, UART1).
constexpr UINT32 Status = SerialRegister(0x04), IntClear = SerialRegister(0x0C),
                 IntEnable = SerialRegister(0x10), TxData = SerialRegister(0x14),
                 RxData = SerialRegister(0x18);

// Seen() drops the values that reads returned, so an expected list needs only the address of each
// read and the address and value of each write. Tests compare whole lists, in order, which makes
// one access too many as much a failure as a missing one.
class UartTest : public MachineTest {
protected:
  sim::UartModel &Port() { return M.Uart[SerialUart]; }
  Accesses Seen() const { return sim::WithoutReadValues(M.Memory.Accesses()); }
};

TEST_F(UartTest, WritePollsStatusUntilReadyForEachByte) {
  // Includes 0x00, which must not end the write, and values with the top bit set, which must reach
  // the register without sign extension.
  const std::vector<UINT8> Bytes = {0x00, 0x41, 0x7F, 0x80, 0xFF};
  for (unsigned BusyPolls : {0u, 1u, 3u}) {
    SCOPED_TRACE("busy polls " + std::to_string(BusyPolls));
    Port().ClearTransmitted();
    Port().SetTxBusyPolls(BusyPolls);
    M.Memory.ClearAccesses();

    EXPECT_EQ(UartWrite(Bytes.data(), static_cast<UINT32>(Bytes.size())), Bytes.size());
    EXPECT_EQ(Port().Transmitted(), Bytes);
    Accesses Expected;
    for (size_t I = 0; I < Bytes.size(); ++I) {
      // The first byte finds the transmitter idle; each later one waits out the busy polls.
      for (unsigned P = 0; P < (I == 0 ? 1 : BusyPolls + 1); ++P) {
        Expected.push_back(ReadOf(Status));
      }
      Expected.push_back(WriteOf(TxData, Bytes[I]));
    }
    // With 3 busy polls the first byte takes one read and one write, and each of the other four
    // takes four reads and one write: 2 + 4 * 5 = 22 accesses.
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
  // A byte is waiting, so a read that ignored the zero count would replace the 0x33 in Byte and
  // lower the number waiting.
  Port().Receive(0x44);
  EXPECT_EQ(UartRead(&Byte, 0), 0u);
  EXPECT_EQ(Byte, 0x33);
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
  // UartRead does not return until it has its bytes, so they have to arrive from inside its own
  // polling. The hook counts the status reads that show an empty receiver and delivers a byte on
  // the second.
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
  std::memset(Buffer, 0xEE, sizeof Buffer);
  EXPECT_EQ(UartRead(Buffer, static_cast<UINT32>(Line.size())), Line.size());
  // The hook refers to locals of this test by reference, while the machine belongs to the fixture
  // and outlives them.
  M.Memory.AfterAccess = nullptr;

  EXPECT_EQ(std::vector<UINT8>(Buffer, Buffer + Line.size()), Line);
  for (size_t I = Line.size(); I < sizeof Buffer; ++I) {
    EXPECT_EQ(Buffer[I], 0xEE) << "byte " << I << " is beyond the count";
  }
  Accesses Expected;
  for (size_t I = 0; I < Line.size(); ++I) {
    // Two reads find the receiver empty, the third sees the byte and the fourth access takes it.
    // The queue is then empty again, so the pattern repeats for each byte.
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
  // Each poll is a single status read, and the data register, whose read would take the byte, is
  // not touched.
  EXPECT_EQ(Seen(), (Accesses{ReadOf(Status), ReadOf(Status), ReadOf(Status)}));
}

TEST_F(UartTest, ClearInterruptsWritesTheCauseBitsOnce) {
  UartClearInterrupts();
  EXPECT_EQ(Seen(), Accesses{WriteOf(IntClear, 0x206)});
  EXPECT_EQ(Port().ClearWrites(), std::vector<uint32_t>{0x206});
}

TEST_F(UartTest, SetInterruptsChangesOnlyTheCauseBits) {
  for (UINT32 Before : {0x00000000u, 0x00000206u, 0xFFFFFFFFu, 0xFFFFFDF9u, 0x80000001u,
                        0x00000004u, 0x00000208u}) {
    for (BOOLEAN Enable : {TRUE, FALSE}) {
      SCOPED_TRACE(sim::Hex(Before) + (Enable ? " enable" : " disable"));
      Port().SetInterruptEnable(Before);
      M.Memory.ClearAccesses();
      // For 0x208 enabling gives 0x20E and disabling gives 0x008: bit 0x8 is not a cause bit and
      // survives both. 0xFFFFFDF9 has every bit except the causes, so disabling leaves it as it
      // is.
      const UINT32 After = Enable ? Before | 0x206 : Before & ~0x206u;
      UartSetInterrupts(Enable);
      EXPECT_EQ(Port().InterruptEnable(), After);
      // The register is written back even when its value already fits; there is no shortcut that
      // skips the write.
      EXPECT_EQ(Seen(), (Accesses{ReadOf(IntEnable), WriteOf(IntEnable, After)}));
    }
  }
}

} // namespace
