// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware boot's model of the machine's own UART, the PL011: its registers after reset and
// as written, the receive FIFO at both depths with its overrun, the error and interrupt bits, and
// the transmitter on and off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/Pl011Model.h"

namespace {

// Drives a PL011_MODEL from both sides, through its register offsets as a driver would and through
// Receive and LineIdle as the line would, and checks what each side then sees. Received bytes
// enter by Arrive or Receive and leave by reads of UARTDR; bytes written to UARTDR come out
// through the transmit sink into Sent. The reset and register-width tests use a bare PL011_MODEL,
// because the Pl011 wrapper's constructor already writes UARTLCR_H and UARTCR. Tests share no
// state: each builds its own model.
constexpr UINT32 Enabled = PL011_CR_UARTEN | PL011_CR_TXE | PL011_CR_RXE;

// A PL011 as a firmware leaves it: enabled, FIFOs on, 8 bits, what it transmits kept.
struct Pl011 {
  PL011_MODEL Model;
  std::string Sent;

  // The sink keeps this object's address as its context, so the wrapper must stay where it was
  // built for as long as the model can transmit.
  explicit Pl011(UINT32 Depth, bool Fifos = true) : Model(Depth) {
    Model.SetTxSink([](VOID *Context, UINT8 Byte) { static_cast<Pl011 *>(Context)->Sent += Byte; },
                    this);
    // Line control goes in before the enable, the order a PL011 asks for. 0x60 sets both
    // word-length bits, which is 8 data bits.
    Put(UARTLCR_H, (Fifos ? PL011_LCR_H_FEN : 0) | 0x60);
    Put(UARTCR, Enabled);
  }
  UINT32 Get(UINT32 Offset) {
    // A refused read leaves this value behind, so the caller's comparison fails too instead of
    // matching a stray zero.
    UINT32 Value = 0xDEADBEEF;
    EXPECT_TRUE(Model.Read(Offset, &Value)) << "read of " << Offset;
    return Value;
  }
  VOID Put(UINT32 Offset, UINT32 Value) {
    EXPECT_TRUE(Model.Write(Offset, Value)) << "write of " << Offset;
  }
  // Sends Count consecutive values starting at First, so a test can tell from the value alone
  // which arrival it is reading back.
  VOID Arrive(UINT32 Count, UINT8 First = 'a') {
    for (UINT32 I = 0; I < Count; ++I) {
      Model.Receive(static_cast<UINT8>(First + I));
    }
  }
};

TEST(Pl011ModelTest, ResetValuesAndIdentification) {
  PL011_MODEL Model(16);
  // UARTCR comes up as 0x0300, TXE and RXE set but UARTEN clear, so nothing runs until it is
  // enabled. UARTIFLS 0x12 is 2 in both three-bit fields, the half-full level.
  const struct {
    UINT32 Offset;
    UINT32 Want;
  } Cases[] = {
      {UARTRSR, 0},
      {UARTFR, PL011_FR_TXFE | PL011_FR_RXFE},
      {UARTILPR, 0},
      {UARTIBRD, 0},
      {UARTFBRD, 0},
      {UARTLCR_H, 0},
      {UARTCR, 0x0300},
      {UARTIFLS, 0x12},
      {UARTIMSC, 0},
      {UARTRIS, 0},
      {UARTMIS, 0},
      {UARTDMACR, 0},
      {UARTPeriphID0, 0x11},
      {UARTPeriphID0 + 4, 0x10},
      {UARTPeriphID0 + 8, 0x34},
      {UARTPeriphID0 + 12, 0x00},
      {UARTPCellID0, 0x0D},
      {UARTPCellID0 + 4, 0xF0},
      {UARTPCellID0 + 8, 0x05},
      {UARTPCellID0 + 12, 0xB1},
  };
  for (const auto &Case : Cases) {
    // Reset for each case, so a register that should read 0 has to be written as 0 by the model.
    UINT32 Value = 0xDEADBEEF;
    ASSERT_TRUE(Model.Read(Case.Offset, &Value)) << "offset " << Case.Offset;
    EXPECT_EQ(Value, Case.Want) << "offset " << Case.Offset;
  }
}

TEST(Pl011ModelTest, RefusesAccessesWithNoRegisterAndChangesNothing) {
  Pl011 Uart(16);
  // One byte waits during all the refused accesses, so a refusal that popped or cleared the FIFO
  // would show in the checks at the end.
  Uart.Arrive(1);
  const UINT32 NotRead[] = {UARTICR, 0x008, 0x014, 0x01C, 0x04C, 0xFDC, 0xFE2, 0x1000};
  for (UINT32 Offset : NotRead) {
    UINT32 Value = 0x1234;
    EXPECT_FALSE(Uart.Model.Read(Offset, &Value)) << "read of " << Offset;
    EXPECT_EQ(Value, 0x1234U) << "read of " << Offset;
  }
  // Registers that can be read but not written, then offsets with no register. All ones are
  // written so that any bit let through would be visible.
  const UINT32 NotWritten[] = {UARTFR, UARTRIS, UARTMIS, UARTPeriphID0, UARTPCellID0 + 12,
                               0x008,  0x01C,   0x04C,   0xFDC};
  for (UINT32 Offset : NotWritten) {
    EXPECT_FALSE(Uart.Model.Write(Offset, 0xFFFFFFFF)) << "write of " << Offset;
  }
  EXPECT_EQ(Uart.Get(UARTFR), PL011_FR_TXFE);
  // The reset UARTIFLS puts the level at 8 of 16 entries, and only one byte waits.
  EXPECT_EQ(Uart.Get(UARTRIS), 0U) << "below the trigger level, no receive interrupt";
  EXPECT_EQ(Uart.Get(UARTDR), UINT32{'a'});
}

TEST(Pl011ModelTest, RegistersKeepTheirDefinedBits) {
  PL011_MODEL Model(16);
  const struct {
    UINT32 Offset;
    UINT32 Want;
  } Cases[] = {{UARTILPR, 0xFF}, {UARTIBRD, 0xFFFF}, {UARTFBRD, 0x3F},  {UARTLCR_H, 0xFF},
               {UARTCR, 0xFF87}, {UARTIFLS, 0x3F},   {UARTIMSC, 0x7FF}, {UARTDMACR, 0x7}};
  // Writing all ones and reading back shows which bits are held. UARTCR gives 0xFF87, so its bits
  // 3 to 6 stay zero.
  for (const auto &Case : Cases) {
    ASSERT_TRUE(Model.Write(Case.Offset, 0xFFFFFFFF));
    UINT32 Value = 0;
    ASSERT_TRUE(Model.Read(Case.Offset, &Value));
    EXPECT_EQ(Value, Case.Want) << "offset " << Case.Offset;
  }
}

class Pl011DepthTest : public ::testing::TestWithParam<UINT32> {};

TEST_P(Pl011DepthTest, FillsToItsDepthAndGivesTheBytesBackInOrder) {
  const UINT32 Depth = GetParam();
  Pl011 Uart(Depth);
  // One short of full, neither the empty nor the full flag is set.
  Uart.Arrive(Depth - 1);
  EXPECT_EQ(Uart.Get(UARTFR) & (PL011_FR_RXFE | PL011_FR_RXFF), 0U);
  // Carries on the run from where the first Arrive stopped: at depth 16 the last byte is 'a' + 15,
  // which is 'p'.
  Uart.Arrive(1, static_cast<UINT8>('a' + Depth - 1));
  EXPECT_EQ(Uart.Get(UARTFR) & (PL011_FR_RXFE | PL011_FR_RXFF), PL011_FR_RXFF);
  for (UINT32 I = 0; I < Depth; ++I) {
    EXPECT_EQ(Uart.Get(UARTDR), 'a' + I) << "entry " << I;
  }
  EXPECT_EQ(Uart.Get(UARTFR) & (PL011_FR_RXFE | PL011_FR_RXFF), PL011_FR_RXFE);
  EXPECT_EQ(Uart.Model.RxLost(), 0U);
  // The high-water mark outlives the draining above.
  EXPECT_EQ(Uart.Model.RxMostWaiting(), Depth);
}

TEST_P(Pl011DepthTest, OverrunDropsTheNewBytesSetsOeAndFlagsTheNextOneKept) {
  const UINT32 Depth = GetParam();
  Pl011 Uart(Depth);
  // At depth 16 this sends 19 bytes: 'a' to 'p' are kept and the last three are lost.
  Uart.Arrive(Depth + 3);
  EXPECT_EQ(Uart.Model.RxWaiting(), Depth);
  EXPECT_EQ(Uart.Model.RxLost(), 3U);
  EXPECT_EQ(Uart.Get(UARTRSR), PL011_RSR_OE);
  EXPECT_NE(Uart.Get(UARTRIS) & PL011_INT_OE, 0U);

  // The kept bytes are the first ones and carry no error; the next one that finds room does.
  EXPECT_EQ(Uart.Get(UARTDR), UINT32{'a'});
  // Reading 'a' freed one entry, so 'Z' fits behind the other kept bytes and is the frame that
  // carries the overrun.
  Uart.Model.Receive('Z');
  for (UINT32 I = 1; I < Depth; ++I) {
    EXPECT_EQ(Uart.Get(UARTDR), 'a' + I) << "entry " << I;
  }
  EXPECT_EQ(Uart.Get(UARTDR), 'Z' | PL011_DR_OE);
  Uart.Model.Receive('y');
  EXPECT_EQ(Uart.Get(UARTDR), UINT32{'y'}) << "one frame carries the overrun";

  // UARTRSR's OE stays until UARTECR is written, the interrupt until UARTICR clears it.
  EXPECT_EQ(Uart.Get(UARTRSR), PL011_RSR_OE);
  // The write itself clears the error, whatever its value. The raw interrupt is a separate latch
  // and survives it.
  Uart.Put(UARTECR, 0);
  EXPECT_EQ(Uart.Get(UARTRSR), 0U);
  EXPECT_NE(Uart.Get(UARTRIS) & PL011_INT_OE, 0U);
  Uart.Put(UARTICR, PL011_INT_OE);
  EXPECT_EQ(Uart.Get(UARTRIS) & PL011_INT_OE, 0U);
}

INSTANTIATE_TEST_SUITE_P(Depths, Pl011DepthTest, ::testing::Values(16U, 32U));

TEST(Pl011ModelTest, WithFifosOffItHoldsOneByte) {
  // Built with depth 32 but without FEN, so one holding entry takes the FIFO's place and the
  // second of two bytes is lost.
  Pl011 Uart(32, false);
  Uart.Arrive(2);
  EXPECT_EQ(Uart.Get(UARTFR) & PL011_FR_RXFF, PL011_FR_RXFF);
  EXPECT_EQ(Uart.Model.RxLost(), 1U);
  EXPECT_EQ(Uart.Get(UARTDR), UINT32{'a'});
  // Reading the clean byte 'a' does not clear the overrun.
  EXPECT_EQ(Uart.Get(UARTRSR), PL011_RSR_OE);
}

TEST(Pl011ModelTest, ReceivesNothingUnlessEnabledWithRxe) {
  // UARTEN missing, RXE missing, and everything off. Each of the two bits is needed.
  const UINT32 Controls[] = {0x0300, PL011_CR_UARTEN | PL011_CR_TXE, 0};
  for (UINT32 Control : Controls) {
    Pl011 Uart(16);
    Uart.Put(UARTCR, Control);
    Uart.Arrive(3);
    // Bytes that come while reception is off are counted as ignored.
    EXPECT_EQ(Uart.Model.RxIgnored(), 3U) << "UARTCR " << Control;
    EXPECT_EQ(Uart.Get(UARTFR) & PL011_FR_RXFE, PL011_FR_RXFE) << "UARTCR " << Control;
  }
}

TEST(Pl011ModelTest, ErrorBitsTravelWithTheirFrame) {
  Pl011 Uart(16);
  Uart.Model.Receive('b', PL011_DR_BE | PL011_DR_FE);
  Uart.Model.Receive('p', PL011_DR_PE);
  Uart.Model.Receive('k');
  // The error interrupts are raised on arrival, before any frame has been read.
  EXPECT_EQ(Uart.Get(UARTRIS) & (PL011_INT_FE | PL011_INT_PE | PL011_INT_BE),
            PL011_INT_FE | PL011_INT_PE | PL011_INT_BE);
  EXPECT_EQ(Uart.Get(UARTDR), 'b' | PL011_DR_BE | PL011_DR_FE);
  // UARTRSR follows the frame last read from UARTDR, so it changes with each read below and ends
  // at 0 after the clean 'k'.
  EXPECT_EQ(Uart.Get(UARTRSR), 0x5U); // FE bit 0, BE bit 2
  EXPECT_EQ(Uart.Get(UARTDR), 'p' | PL011_DR_PE);
  EXPECT_EQ(Uart.Get(UARTRSR), 0x2U);
  EXPECT_EQ(Uart.Get(UARTDR), UINT32{'k'});
  EXPECT_EQ(Uart.Get(UARTRSR), 0U);
}

TEST(Pl011ModelTest, ReceiveInterruptAtEachTriggerLevel) {
  // UARTIFLS RXIFLSEL and the entries that raise RXRIS at each depth.
  const struct {
    UINT32 Select;
    UINT32 At16;
    // The levels are 1/8, 1/4, 1/2, 3/4 and 7/8 of the depth: select 4 gives 14 of 16 or 28 of 32.
    UINT32 At32;
  } Levels[] = {{0, 2, 4}, {1, 4, 8}, {2, 8, 16}, {3, 12, 24}, {4, 14, 28}};
  for (const auto &Level : Levels) {
    for (UINT32 Depth : {16U, 32U}) {
      SCOPED_TRACE(::testing::Message() << "RXIFLSEL " << Level.Select << ", depth " << Depth);
      const UINT32 At = Depth == 16 ? Level.At16 : Level.At32;
      Pl011 Uart(Depth);
      // The receive select is bits 5 to 3; select 2 writes 0x10 and leaves the transmit select at
      // 0.
      Uart.Put(UARTIFLS, Level.Select << 3);
      Uart.Put(UARTIMSC, PL011_INT_RX);
      Uart.Arrive(At - 1);
      EXPECT_EQ(Uart.Get(UARTRIS) & PL011_INT_RX, 0U);
      EXPECT_FALSE(Uart.Model.InterruptLine());
      Uart.Arrive(1);
      EXPECT_EQ(Uart.Get(UARTMIS), PL011_INT_RX);
      EXPECT_TRUE(Uart.Model.InterruptLine());
      (VOID) Uart.Get(UARTDR);
      // One read takes the count from the level to one below it, which drops the interrupt without
      // a UARTICR write.
      EXPECT_EQ(Uart.Get(UARTRIS) & PL011_INT_RX, 0U) << "below the level again";
      EXPECT_FALSE(Uart.Model.InterruptLine());
    }
  }
}

TEST(Pl011ModelTest, ReceiveTimeoutUntilTheFifoEmpties) {
  Pl011 Uart(16);
  Uart.Put(UARTIMSC, PL011_INT_RT);
  Uart.Model.LineIdle();
  EXPECT_FALSE(Uart.Model.InterruptLine()) << "no timeout with nothing waiting";
  Uart.Arrive(2);
  Uart.Model.LineIdle();
  EXPECT_EQ(Uart.Get(UARTMIS), PL011_INT_RT);
  (VOID) Uart.Get(UARTDR);
  // One of the two bytes is still waiting, so the timeout holds; the next read empties the FIFO
  // and ends it.
  EXPECT_EQ(Uart.Get(UARTMIS), PL011_INT_RT);
  (VOID) Uart.Get(UARTDR);
  EXPECT_EQ(Uart.Get(UARTMIS), 0U);
  Uart.Arrive(1);
  Uart.Model.LineIdle();
  // The byte is left unread, so here it is the write and not an empty FIFO that clears the
  // interrupt.
  Uart.Put(UARTICR, PL011_INT_RT);
  EXPECT_EQ(Uart.Get(UARTRIS) & PL011_INT_RT, 0U) << "cleared by UARTICR";
}

TEST(Pl011ModelTest, TransmitsAtOnceWhileEnabled) {
  Pl011 Uart(16);
  for (char C : std::string("hi\r\n")) {
    Uart.Put(UARTDR, static_cast<UINT8>(C) | 0xF00); // bits above the byte are not sent
    // Each byte has gone by the time its write returns: the transmitter is empty again and not
    // busy.
    EXPECT_EQ(Uart.Get(UARTFR) & (PL011_FR_TXFE | PL011_FR_BUSY | PL011_FR_TXFF), PL011_FR_TXFE);
  }
  EXPECT_EQ(Uart.Sent, "hi\r\n");
  EXPECT_NE(Uart.Get(UARTRIS) & PL011_INT_TX, 0U);
  Uart.Put(UARTICR, PL011_INT_TX);
  EXPECT_EQ(Uart.Get(UARTRIS) & PL011_INT_TX, 0U);
}

TEST(Pl011ModelTest, HoldsTransmitsWhileDisabledAndSendsThemOnEnable) {
  // Everything off, TXE missing, and UARTEN missing.
  const UINT32 Stopped[] = {0, PL011_CR_UARTEN | PL011_CR_RXE, PL011_CR_TXE | PL011_CR_RXE};
  for (UINT32 Control : Stopped) {
    SCOPED_TRACE(::testing::Message() << "UARTCR " << Control);
    Pl011 Uart(16);
    Uart.Put(UARTCR, Control);
    Uart.Put(UARTDR, 'x');
    // A held byte counts as busy even though the transmitter is stopped.
    EXPECT_EQ(Uart.Get(UARTFR) & (PL011_FR_TXFE | PL011_FR_BUSY | PL011_FR_TXFF), PL011_FR_BUSY);
    // Fifteen more after 'x', 'b' to 'p', fill the 16 entries.
    for (UINT32 I = 1; I < 16; ++I) {
      Uart.Put(UARTDR, 'a' + I);
    }
    EXPECT_EQ(Uart.Get(UARTFR) & PL011_FR_TXFF, PL011_FR_TXFF);
    // The seventeenth byte finds no room and is dropped, so '!' is missing from what is sent
    // later.
    Uart.Put(UARTDR, '!');
    EXPECT_EQ(Uart.Model.TxDropped(), 1U);
    EXPECT_TRUE(Uart.Sent.empty());
    // The held bytes go out, oldest first, within this one register write.
    Uart.Put(UARTCR, Enabled);
    EXPECT_EQ(Uart.Sent, "xbcdefghijklmnop");
    EXPECT_EQ(Uart.Get(UARTFR) & (PL011_FR_TXFE | PL011_FR_BUSY), PL011_FR_TXFE);
  }
}

} // namespace
