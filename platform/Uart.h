// SPDX-License-Identifier: BSD-2-Clause-Patent
// Byte-level operations on the serial UART, polled; only UartTryWrite returns without the byte.
#pragma once

#include "UartRegisters.h"

extern const UINT32 UartBaseTable[UartCount];

// Bus address of the serial UART's register block.
UINT32 UartBase();

UINT32 UartInitialize();
// Blocks without limit: polls the status before each byte until the transmitter takes it. Each
// poll that finds room stores the byte with IRQs masked across the check and the store, so a
// nested UartWrite (from an interrupt or a pre-empting caller) never stores into a transmitter
// that has no room; the bytes of two nested calls may interleave, none is lost.
UINT32 UartWrite(const UINT8 *Buffer, UINT32 Count);
// One try of UartWrite's: stores Byte, with the same masked check, if the transmitter has room.
BOOLEAN UartTryWrite(UINT8 Byte);
// Blocks without limit: polls the status until each byte arrives; call it for bytes UartPoll saw.
UINT32 UartRead(UINT8 *Buffer, UINT32 Count);
// UartRead of one byte, as the receive handler takes them: the same status wait and data read.
UINT8 UartReadByte();
// TRUE when a received byte waits.
BOOLEAN UartPoll();
VOID UartClearInterrupts();
VOID UartSetInterrupts(BOOLEAN Enable);
// The serial UART's interrupt number, or 0 when the platform table has none.
UINT32 UartGetIrq();
