// SPDX-License-Identifier: BSD-2-Clause-Patent
// The device interrupt table: which interrupt each device base raises, and how it is searched.
#include <string>
#include <vector>

#include "MachineFixture.h"
#include "StatusAssertions.h"
#include "platform/DeviceIrq.h"
#include "platform/RegisterWindow.h"
#include "platform/Uart.h"

namespace {

class DeviceIrqTest : public MachineTest {
protected:
  ~DeviceIrqTest() override { DeviceIrqTable = Saved; }
  IRQ_MAP_ENTRY &Row(UINT32 I) { return DeviceIrqTable.Rows[I]; }
  // The serial UART's row and bus base; row 0 is the device before the four UARTs.
  static constexpr UINT32 SerialRow = SerialUart + 1;
  static constexpr UINT32 SerialBase = 0x00370000 + SerialUart * 0x400;
  const DEVICE_IRQ_TABLE Saved = DeviceIrqTable;
};

// Each UART's base, as the driver reaches it through the register window, is the board's UART of
// that index, and the table gives it the interrupt line that UART raises on the board.
TEST_F(DeviceIrqTest, EachUartAnswersAtItsBaseWithTheInterruptItRaises) {
  for (UINT32 Index = 0; Index < UartCount; ++Index) {
    SCOPED_TRACE("UART" + std::to_string(Index));
    const UINT32 Base = UartBaseTable[Index];
    M.Uart[Index].Receive(0x41);
    EXPECT_EQ(RegRead32(Base + 0x04) & sim::UartModel::RxEmpty, 0u);
    EXPECT_EQ(RegRead32(Base + 0x18), 0x41u);
    EXPECT_NE(RegRead32(Base + 0x04) & sim::UartModel::RxEmpty, 0u);
    UINT32 Irq = 0xDEAD;
    EXPECT_STATUS(DeviceGetIrq(Base, &Irq), EFI_SUCCESS);
    EXPECT_EQ(Irq, sim::Machine::FirstUartIrq + Index);
  }
  EXPECT_EQ(UartBase(), UartBaseTable[SerialUart]);
  EXPECT_EQ(UartGetIrq(), SerialIrq);
}

TEST_F(DeviceIrqTest, AddressesWithoutARowAreNotFound) {
  // Inside a device block but not its base, the window address of a base, and past the table.
  for (UINT32 Base : {0x00000000u, 0x00370004u, 0x00370401u, 0xBD370400u, 0x00374000u, 0x00373C00u,
                      0xFFFFFFFFu}) {
    SCOPED_TRACE(sim::Hex(Base));
    EXPECT_EQ(DeviceIrqLookup(Base), nullptr);
    UINT32 Irq = 0;
    EXPECT_STATUS(DeviceGetIrq(Base, &Irq), EFI_NOT_FOUND);
  }
}

TEST_F(DeviceIrqTest, OnlyTheFirstCountRowsAreSearched) {
  DeviceIrqTable.Count = SerialRow;
  EXPECT_EQ(DeviceIrqLookup(Row(SerialRow - 1).Base), &Row(SerialRow - 1));
  EXPECT_EQ(DeviceIrqLookup(SerialBase), nullptr);
  EXPECT_EQ(DeviceIrqLookup(0x00373800), nullptr);
  EXPECT_EQ(UartGetIrq(), 0u);
}

TEST_F(DeviceIrqTest, FirstMatchingRowDecides) {
  Row(5) = {SerialBase, 1, 9};
  EXPECT_EQ(DeviceIrqLookup(SerialBase), &Row(SerialRow));
  UINT32 Irq = 0;
  EXPECT_STATUS(DeviceGetIrq(SerialBase, &Irq), EFI_SUCCESS);
  EXPECT_EQ(Irq, SerialIrq);

  // A zero interrupt in the first match is not skipped over for a later row.
  Row(SerialRow).Irq = 0;
  Irq = 0xDEAD;
  EXPECT_STATUS(DeviceGetIrq(SerialBase, &Irq), EFI_UNSUPPORTED);
  EXPECT_EQ(Irq, 0xDEADu);
  EXPECT_EQ(UartGetIrq(), 0u);
}

TEST_F(DeviceIrqTest, RowWithoutAnInterruptIsUnsupportedAndWritesNothing) {
  Row(SerialRow).Irq = 0;
  EXPECT_EQ(DeviceIrqLookup(SerialBase), &Row(SerialRow));
  UINT32 Irq = 0xDEAD;
  EXPECT_STATUS(DeviceGetIrq(SerialBase, &Irq), EFI_UNSUPPORTED);
  EXPECT_EQ(Irq, 0xDEADu);
  EXPECT_EQ(UartGetIrq(), 0u);
}

TEST_F(DeviceIrqTest, SerialUartWithoutARowHasNoInterrupt) {
  Row(SerialRow).Base = SerialBase + 4;
  EXPECT_EQ(UartGetIrq(), 0u);
  Row(SerialRow).Base = SerialBase;
  EXPECT_EQ(UartGetIrq(), SerialIrq);
}

} // namespace
