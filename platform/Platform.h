// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform, described once: the window through which the CPU reaches the device registers,
// the register blocks of the four UARTs and of the timer block, and the table from a block to its
// interrupt number. The driver's own tables are made from these values; the simulation's bus map
// and the firmware boot's trapped pages derive from them too.
#pragma once

#include "DeviceIrq.h"
#include "UartRegisters.h"

// Added to a bus address to give the address at which the CPU reaches it.
inline constexpr UINT32 PlatformWindowOffset = 0xBD000000;
// Bus addresses of the UARTs' register blocks, 0x400 bytes each, and of the timer block.
inline constexpr UINT32 PlatformUartBases[UartCount] = {0x00370000, 0x00370400, 0x00370800,
                                                        0x00370C00};
inline constexpr UINT32 PlatformTimerBase = 0x00373800;
// Each block's interrupt number: UART n raises 2 + n.
inline constexpr IRQ_MAP_ENTRY PlatformIrqRows[DeviceIrqRows] = {
    {0x00360000, 1, 13},          {PlatformUartBases[0], 1, 2}, {PlatformUartBases[1], 1, 3},
    {PlatformUartBases[2], 1, 4}, {PlatformUartBases[3], 1, 5}, {PlatformTimerBase, 1, 6}};

// The interrupt number of the block at Base, as the table gives it; 0 without a row.
constexpr UINT32 PlatformIrqOf(UINT32 Base) {
  for (const IRQ_MAP_ENTRY &Row : PlatformIrqRows) {
    if (Row.Base == Base) {
      return Row.Irq;
    }
  }
  return 0;
}
