// SPDX-License-Identifier: BSD-2-Clause-Patent
// The serial UART and the platform timer block, emulated inside the firmware. Their register
// pages fault on every access; the data-abort handler performs the access on the emulated device,
// records it and resumes after the instruction.
//
// The UART is the device model the host simulation runs too (devices/SerialUartModel.h): a
// 16-byte receive FIFO that overruns, latched causes (bit 1 for an arrival, bit 9 for a byte
// lost to a full FIFO) that UART_INT_CLEAR clears, UART_INT_ENABLE a plain register, UART_TX_DATA
// captured, the transmitter busy for a chosen number of UART_STATUS reads after each byte. Its
// interrupt line is high while a latched cause is enabled, and is raised as the UART's interrupt
// number (an SGI) whenever it is high and the interrupt controller holds that interrupt neither
// pending nor active. The timer block is a bank of 64 plain words. Any other access (another
// register, a size other than 32 bits, a read of a write-only register or the reverse, a store
// of more than a byte to UART_TX_DATA, an address outside the two blocks) fails the boot with
// one line naming the address and the PC; reads of UART_RX_DATA while empty and stores to
// UART_TX_DATA while busy are counted, for the checks to report.
//
// Bytes arrive at a line rate timed by the architected counter: a generic timer that the firmware
// does not use interrupts at each arrival, so bytes arrive whatever code runs.
#pragma once

#include "devices/SerialUartModel.h"
#include "e2e/common/E2eUefi.h"

enum EMU_REGISTER : UINT8 {
  EmuStatus,
  EmuIntClear,
  EmuIntEnable,
  EmuTxData,
  EmuRxData,
  EmuTimerWord,
  EmuRegisterCount
};

struct EMU_ACCESS {
  UINT32 Address; // the CPU address accessed
  UINT32 Value;   // read or written
  UINT32 Pc;      // of the instruction
  EMU_REGISTER Register;
  bool Write;
};

struct EMU_CONFIG {
  UINT32 UartAddress;  // CPU address of the serial UART's block
  UINT32 TimerAddress; // CPU address of the timer block
  UINT32 Timer40;      // what the timer's +0x40 holds at the start
  UINT32 Irq;          // the UART's interrupt number
  EFI_HARDWARE_INTERRUPT_PROTOCOL *Interrupts;
};

inline constexpr UINT32 EmuRxFifoDepth = SerialUartDefaultRxDepth;
inline constexpr UINT32 EmuRxCause = SerialUartRxCause;
inline constexpr UINT32 EmuOverrunCause = SerialUartOverrunCause;

// Traps the two pages and starts the arrival timer. False, with Why set, when that fails.
bool EmuStart(const EMU_CONFIG &Config, const char **Why);

// Names a loaded image, so that a failing access's PC is reported by its offset in it.
VOID EmuNameImage(const char *Name, UINTN Base, UINTN Size);

// ---- Receive side
// Count bytes arrive at Baud (8N1: ten bits each) after those already queued; the first one
// frame after the call or after the previous bytes. Bytes must stay valid until they arrived.
// At most 16 feeds wait at once; a further one fails the boot's checks and is dropped.
VOID EmuFeed(const UINT8 *Bytes, UINT32 Count, UINT32 Baud);
// Where fed bytes arrive instead of the serial UART's FIFO (null: there again): another
// emulated device's receiver, called from the arrival interrupt with interrupts masked.
using EMU_RECEIVER = VOID (*)(UINT8 Byte);
VOID EmuRouteArrivals(EMU_RECEIVER Receiver);
// Count copies of Byte, one arriving just before each of the next Count accesses to Register.
VOID EmuArriveBefore(EMU_REGISTER Register, UINT8 Byte, UINT32 Count = 1);
UINT32 EmuBytesToArrive(); // queued, not yet arrived
UINT32 EmuRxArrived();     // arrived since the start
UINT32 EmuRxWaiting();     // in the receive FIFO now
UINT32 EmuRxLost();        // lost to a full FIFO since the start
UINT32 EmuRxEmptyReads();  // reads of UART_RX_DATA with the FIFO empty
UINT32 EmuRxMostWaiting(); // the most bytes that ever waited in the FIFO
UINT32 EmuRaised();        // times the line was raised to the interrupt controller
// Whether the interrupt controller holds the UART's interrupt pending, and active.
VOID EmuControllerHolds(bool *Pending, bool *Active);
// Raises the UART's interrupt once, whatever the line: a delivery with no cause pending.
VOID EmuRaiseOnce();
// Delivers the bytes that are due and raises the line if it is high: for code that waits with
// interrupts masked, or after ending an interrupt.
VOID EmuService();

// ---- Another caller at a chosen point: Call runs from the emulator's timer interrupt, with the
// interrupt ended, as the firmware's timer runs its tick (it may raise the TPL and signal an
// event, whose notify then runs as the interrupt returns to a lower TPL). At the counter value
// Counter, or as soon as IRQs are unmasked after the Nth access to Register from now.
using EMU_PREEMPT = VOID (*)();
VOID EmuPreemptAt(UINT64 Counter, EMU_PREEMPT Call);
VOID EmuPreemptAfter(EMU_REGISTER Register, UINT32 Nth, EMU_PREEMPT Call);
// Drops a pre-emption that has not come.
VOID EmuPreemptCancel();
// ---- Another device's page, trapped as well: each load or store on it, of any size, is handed
// to Access (with interrupts masked; no firmware service may be called), which performs it, a
// load's result in *Value, and returns false for one the device does not have: that fails the
// boot like any other unmodelled access. One such page at a time; Untrap maps it again.
using EMU_PAGE_ACCESS = bool (*)(UINT32 Address, UINT32 Size, bool Write, UINT32 *Value);
bool EmuTrapPage(UINT32 Address, EMU_PAGE_ACCESS Access, const char **Why);
VOID EmuUntrapPage();

// ---- Transmit side: every byte written to UART_TX_DATA, the last 64 KiB kept.
// After each byte the transmitter is busy for this many reads of UART_STATUS (TX_READY clear,
// TX_FULL set); 0, as at the start, has it take every byte at once.
VOID EmuSetTxBusyReads(UINT32 Reads);
// Bytes written to UART_TX_DATA while the transmitter was busy: each one lost on real hardware.
UINT32 EmuTxStoresWhileBusy();
UINT32 EmuTxCount();
UINT8 EmuTxByte(UINT32 Index); // the byte numbered Index from 0; 0 once no longer kept
// Called after each transmitted byte, from the abort handler (interrupts masked, no firmware
// service may be called): for a reader that answers what it sees, such as a typist at a prompt.
using EMU_TX_WATCH = VOID (*)(UINT8 Byte);
VOID EmuWatchTx(EMU_TX_WATCH Watch);

// ---- The access record, every access in order; the last 8192 are kept.
UINT32 EmuAccessCount();
bool EmuAccessAt(UINT32 Sequence, EMU_ACCESS *Out);
// Called with each access as it is recorded, from the abort handler: for a record kept where
// something outside the machine can read it.
using EMU_ACCESS_WATCH = VOID (*)(const EMU_ACCESS &Access, UINT32 Count);
VOID EmuWatchAccesses(EMU_ACCESS_WATCH Watch);

// Register state, for checks.
UINT32 EmuUartIntEnable();
// As a firmware that had set the enables, or cleared them, before the driver ran.
VOID EmuSetUartIntEnable(UINT32 Bits);
UINT32 EmuUartPending();
UINT32 EmuTimerRegister(UINT32 Offset);

// Guest instructions that one emulated access of a register costs beyond the same access to
// plain memory, measured with the cycle counter (instructions under QEMU's -icount shift=0).
UINT32 EmuTrapCost(EMU_REGISTER Register, bool Write);
// Cycles the abort handler has spent, from its first instruction to the end of the emulation,
// on every recorded access since the start: the part of a trap's cost that varies with the
// access. The rest, from the fault to that first instruction and back, is the same each time.
UINT32 EmuTrapInside();

// Counter ticks per second and the counter now, as the arrivals are timed.
UINT64 EmuCounterFrequency();
UINT64 EmuCounter();
