// SPDX-License-Identifier: BSD-2-Clause-Patent
// The serial UART's device model, which the host simulation and the firmware boot both wrap: its
// register directions, the receive FIFO with its overrun and counts, the latched causes and the
// interrupt line, and the transmitter's FIFO and busy polls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/SerialUartModel.h"

namespace {

// Drives the UART model directly through its register offsets, with no driver or processor in
// between. A small wrapper owns the model and records each byte handed to its transmit sink; the
// tests feed in received bytes, access registers and compare status bits, latched causes, counts
// and the recorded bytes. The model's Read and Write return 0 for a proper access and misuse bits
// otherwise, so the wrapper's register helpers demand 0 and a test that expects misuse calls the
// model itself. Each table row builds a new wrapper, so no state passes between rows.
constexpr UINT32 Status = UART_STATUS.Offset, IntClear = UART_INT_CLEAR.Offset,
                 IntEnable = UART_INT_ENABLE.Offset, TxData = UART_TX_DATA.Offset,
                 RxData = UART_RX_DATA.Offset;

// The sink's context is this object's address, so a Uart must stay where it was built: a copy's
// model would still report to the original.
struct Uart {
  SERIAL_UART_MODEL Model;
  std::vector<UINT8> Sent;

  explicit Uart(UINT32 Depth = SerialUartDefaultRxDepth) : Model(Depth) {
    Model.SetTxSink(
        [](VOID *Context, UINT8 Byte) { static_cast<Uart *>(Context)->Sent.push_back(Byte); },
        this);
  }
  UINT32 Get(UINT32 Offset) {
    // The filler makes a read that reports success but stores nothing show up in the caller's
    // comparison.
    UINT32 Value = 0xDEADBEEF;
    EXPECT_EQ(Model.Read(Offset, &Value), 0U) << "read of " << Offset;
    return Value;
  }
  VOID Put(UINT32 Offset, UINT32 Value) {
    EXPECT_EQ(Model.Write(Offset, Value), 0U) << "write of " << Offset;
  }
  VOID Arrive(UINT32 Count, UINT8 First = 'a') {
    for (UINT32 I = 0; I < Count; ++I) {
      Model.Receive(static_cast<UINT8>(First + I));
    }
  }
};

// The misuse bits expected from a read and a write at an offset; 0 means the access is proper.
struct DirectionCase {
  UINT32 Offset;
  UINT32 ReadMisuse;
  UINT32 WriteMisuse;
};

TEST(SerialUartModelTest, EachOffsetHasTheDirectionsOfTheDriversRegisterTable) {
  const DirectionCase Cases[] = {
      {0x00, SerialUartNoRegister, SerialUartNoRegister},
      {Status, 0, SerialUartWrongDirection},
      {0x08, SerialUartNoRegister, SerialUartNoRegister},
      {IntClear, SerialUartWrongDirection, 0},
      {IntEnable, 0, 0},
      {TxData, SerialUartWrongDirection, 0},
      {RxData, 0, SerialUartWrongDirection},
      {0x1C, SerialUartNoRegister, SerialUartNoRegister},
      {0x3FC, SerialUartNoRegister, SerialUartNoRegister},
  };
  for (const DirectionCase &C : Cases) {
    SCOPED_TRACE("offset " + std::to_string(C.Offset));
    Uart U;
    U.Arrive(1, 'x');
    U.Put(IntEnable, UART_INT_MASK);
    UINT32 Value = 0;
    // The read comes before the refused write, so at RxData it has already taken the one byte:
    // that row expects 0 waiting, the others 1. The receive cause stays pending either way, since
    // draining does not clear it.
    EXPECT_EQ(U.Model.Read(C.Offset, &Value), C.ReadMisuse);
    // A write the block does not take changes nothing: the byte still waits, the cause is kept.
    if (C.WriteMisuse != 0) {
      EXPECT_EQ(U.Model.Write(C.Offset, 0x206), C.WriteMisuse);
      EXPECT_EQ(U.Model.RxWaiting(), C.Offset == RxData && C.ReadMisuse == 0 ? 0U : 1U);
      EXPECT_EQ(U.Model.PendingCauses(), SerialUartRxCause);
      EXPECT_EQ(U.Model.InterruptEnable(), UART_INT_MASK);
      EXPECT_TRUE(U.Sent.empty());
    }
  }
}

TEST(SerialUartModelTest, TheReceiveFifoOverrunsAtItsDepthAndCountsWhatItDrops) {
  for (UINT32 Depth : {1U, 4U, SerialUartDefaultRxDepth, SerialUartMaxRxDepth}) {
    SCOPED_TRACE("depth " + std::to_string(Depth));
    Uart U(Depth);
    EXPECT_EQ(U.Model.RxDepth(), Depth);
    EXPECT_NE(U.Get(Status) & RX_EMPTY, 0U);
    U.Arrive(Depth);
    EXPECT_EQ(U.Model.PendingCauses(), SerialUartRxCause) << "no overrun while there is room";
    // Capitals tell dropped bytes from kept ones. At depth 4, "abcd" stays and "ABC" is dropped: 7
    // arrived, 3 lost, 4 waiting.
    U.Arrive(3, 'A');
    EXPECT_EQ(U.Model.PendingCauses(), SerialUartRxCause | SerialUartOverrunCause);
    EXPECT_EQ(U.Model.RxArrived(), Depth + 3);
    EXPECT_EQ(U.Model.RxLost(), 3U);
    EXPECT_EQ(U.Model.RxWaiting(), Depth);
    for (UINT32 I = 0; I < Depth; ++I) {
      EXPECT_EQ(U.Get(Status) & RX_EMPTY, 0U);
      EXPECT_EQ(U.Get(RxData), 'a' + I) << "the kept bytes in order, the newest dropped";
    }
    EXPECT_NE(U.Get(Status) & RX_EMPTY, 0U);
    EXPECT_EQ(U.Model.RxMostWaiting(), Depth);
    EXPECT_EQ(U.Model.RxEmptyReads(), 0U);
    UINT32 Value = 0xDEADBEEF;
    EXPECT_EQ(U.Model.Read(RxData, &Value), SerialUartRxWhileEmpty);
    EXPECT_EQ(Value, 0U);
    EXPECT_EQ(U.Model.RxEmptyReads(), 1U);
  }
}

// The line after a sequence: enables written, bytes arrived (past a FIFO of 2), a clear written.
struct LineCase {
  const char *Name;
  UINT32 Enable;
  UINT32 Arrivals;
  UINT32 Clear; // 0: none written
  bool Read;    // the waiting bytes are read after the clear
  // These arrive after the clear but before the waiting bytes are read.
  UINT32 Arrivals2;
  bool Line;
  UINT32 Pending;
};

// Causes latch on arrival, enabled or not, and do not follow the FIFO's level: a drain without a
// clear leaves the line high, and a clear with a byte still waiting leaves it low. A handler
// therefore has to clear first and drain second; a clear after the drain could wipe the cause of a
// byte that had just arrived.
TEST(SerialUartModelTest, TheLineIsHighWhileALatchedCauseIsEnabled) {
  constexpr UINT32 Both = SerialUartRxCause | SerialUartOverrunCause;
  const LineCase Cases[] = {
      {"nothing arrived", UART_INT_MASK, 0, 0, false, 0, false, 0},
      {"an arrival, disabled", 0, 1, 0, false, 0, false, SerialUartRxCause},
      {"an arrival, enabled", UART_INT_MASK, 1, 0, false, 0, true, SerialUartRxCause},
      {"an arrival, bit 1 alone enabled", UART_INT_BIT1, 1, 0, false, 0, true, SerialUartRxCause},
      {"an arrival, bit 9 alone enabled", UART_INT_BIT9, 1, 0, false, 0, false, SerialUartRxCause},
      {"an overrun, bit 9 alone enabled", UART_INT_BIT9, 3, 0, false, 0, true, Both},
      {"enables outside the mask", ~UART_INT_MASK, 3, 0, false, 0, false, Both},
      {"cleared, data still waiting", UART_INT_MASK, 1, UART_INT_MASK, false, 0, false, 0},
      {"bit 1 cleared, the overrun kept", UART_INT_MASK, 3, UART_INT_BIT1, false, 0, true,
       SerialUartOverrunCause},
      {"drained without a clear", UART_INT_MASK, 1, 0, true, 0, true, SerialUartRxCause},
      {"an arrival after the clear, drained", UART_INT_MASK, 1, UART_INT_MASK, true, 1, true,
       SerialUartRxCause},
  };
  for (const LineCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Uart U(2);
    U.Put(IntEnable, C.Enable);
    U.Arrive(C.Arrivals);
    if (C.Clear != 0) {
      U.Put(IntClear, C.Clear);
    }
    U.Arrive(C.Arrivals2, 'z');
    if (C.Read) {
      while ((U.Get(Status) & RX_EMPTY) == 0) {
        (VOID) U.Get(RxData);
      }
    }
    EXPECT_EQ(U.Model.InterruptLine(), C.Line);
    EXPECT_EQ(U.Model.PendingCauses(), C.Pending);
    // The register reads back all it was given, even bits outside the mask that cannot raise the
    // line.
    EXPECT_EQ(U.Get(IntEnable), C.Enable);
  }
}

// What UART_STATUS shows around three bytes written back to back, for a FIFO depth and busy polls.
struct TxCase {
  UINT32 Depth;
  // How many status reads find a byte still in the FIFO before it leaves.
  UINT32 BusyPolls;
  // The transmit bits of each status read after the three writes, until idle (R: TX_READY,
  // F: TX_FULL, -: neither).
  const char *After;
};

// Depth 3 with 2 polls gives "FF----R": three bytes fill the FIFO, two reads see it full until the
// first byte leaves, four more cover the other two bytes, and the seventh finds it idle.
TEST(SerialUartModelTest, EachByteLeavesTheTransmitFifoAfterItsBusyPolls) {
  const TxCase Cases[] = {
      {1, 0, "R"}, {4, 0, "R"}, {4, 1, "---R"}, {4, 2, "------R"}, {3, 2, "FF----R"},
  };
  for (const TxCase &C : Cases) {
    SCOPED_TRACE("depth " + std::to_string(C.Depth) + ", busy polls " +
                 std::to_string(C.BusyPolls));
    Uart U;
    U.Model.SetTxDepth(C.Depth);
    U.Model.SetTxBusyPolls(C.BusyPolls);
    for (UINT8 Byte : {0x00, 0x7F, 0xFF}) {
      U.Put(TxData, Byte);
    }
    // Checked before any status read: the sink gets a byte when it is stored, not when it leaves
    // the FIFO.
    EXPECT_EQ(U.Sent, (std::vector<UINT8>{0x00, 0x7F, 0xFF}));
    std::string Seen;
    for (size_t I = 0; I < std::string(C.After).size(); ++I) {
      UINT32 Bits = U.Get(Status);
      Seen += (Bits & TX_READY) != 0 ? 'R' : (Bits & TX_FULL) != 0 ? 'F' : '-';
    }
    EXPECT_EQ(Seen, C.After);
    EXPECT_EQ(U.Model.TxWaitingCount(), 0U);
    EXPECT_EQ(U.Model.TxStoresWhileFull(), 0U);
  }
}

// The transmit FIFO is one deep here, so 'b' finds it full behind 'a'. The sink and the sent count
// still include such a byte, which is why all four stores appear at the end.
TEST(SerialUartModelTest, AStoreWhileFullIsCapturedButLostAndAWideOneKeepsItsLowByte) {
  Uart U;
  U.Model.SetTxBusyPolls(2);
  U.Put(TxData, 'a');
  EXPECT_EQ(U.Model.Write(TxData, 'b'), SerialUartTxWhileFull);
  EXPECT_EQ(U.Model.TxStoresWhileFull(), 1U);
  EXPECT_EQ(U.Model.TxWaitingCount(), 1U) << "the FIFO does not take the byte";
  // The first byte's polls end as before: the lost byte restarted nothing.
  EXPECT_EQ(U.Get(Status) & TX_FULL, TX_FULL);
  EXPECT_EQ(U.Get(Status) & TX_FULL, TX_FULL);
  EXPECT_EQ(U.Get(Status) & TX_READY, TX_READY);
  // The FIFO is empty again, so only the width is reported; this byte then fills it, and the next
  // store is both wide and too early.
  EXPECT_EQ(U.Model.Write(TxData, 0x1C3), SerialUartTxWide);
  EXPECT_EQ(U.Model.Write(TxData, 0x100), SerialUartTxWide | SerialUartTxWhileFull);
  EXPECT_EQ(U.Sent, (std::vector<UINT8>{'a', 'b', 0xC3, 0x00}));
  EXPECT_EQ(U.Model.TxSentCount(), 4U);
}

TEST(SerialUartModelTest, ResetForgetsEverythingButTheSink) {
  Uart U(4);
  U.Put(IntEnable, UART_INT_MASK);
  U.Model.SetTxBusyPolls(3);
  U.Put(TxData, 'a');
  // Six arrivals in a FIFO of 4 leave both causes latched and two bytes lost, so the reset has
  // nonzero counts to wipe.
  U.Arrive(6);
  UINT32 Value = 0;
  (VOID) U.Model.Read(RxData, &Value);
  U.Model.Reset();
  // The depth returns to the default, not to the 4 given at construction.
  EXPECT_EQ(U.Model.RxDepth(), SerialUartDefaultRxDepth);
  EXPECT_EQ(U.Model.RxWaiting() + U.Model.RxArrived() + U.Model.RxLost() + U.Model.RxMostWaiting(),
            0U);
  EXPECT_EQ(U.Model.PendingCauses() | U.Model.InterruptEnable(), 0U);
  EXPECT_FALSE(U.Model.InterruptLine());
  EXPECT_EQ(U.Get(Status), TX_READY | RX_EMPTY);
  U.Put(TxData, 'b');
  EXPECT_EQ(U.Get(Status), TX_READY | RX_EMPTY) << "busy polls back to 0";
  EXPECT_EQ(U.Sent, (std::vector<UINT8>{'a', 'b'}));
}

} // namespace
