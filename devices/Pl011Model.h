// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PrimeCell UART (PL011) as a device model: its register block as the bus sees it, a receive
// FIFO of 16 or 32 entries whose depth is a parameter, and a transmitter whose bytes go to a sink.
// Freestanding: the firmware boot wraps it with its trap decoder, the host tests call it directly.
//
// Receive: with UARTEN and RXE set in UARTCR a frame enters the receive FIFO (one entry deep
// while LCR_H.FEN is clear). A frame that finds the FIFO full is dropped; UARTRSR.OE and the
// overrun interrupt are set, and the next frame that finds room carries OE (bit 11) in UARTDR.
// Break, framing and parity errors travel with their frame as UARTDR bits 10, 8 and 9; UARTRSR
// shows those of the frame last read from UARTDR, and any write to UARTECR clears UARTRSR.
// Transmit: with UARTEN and TXE set a byte written to UARTDR leaves at once; otherwise it waits
// in the transmit FIFO (UARTFR: TXFE clear, BUSY set, TXFF once full, further bytes dropped)
// until both are set. The modem inputs are not connected: CTS, DSR, DCD and RI read as 0.
// Interrupts: RXRIS while the receive FIFO holds its trigger level (UARTIFLS) or more, RTRIS
// when the line goes idle with data waiting (LineIdle) until the FIFO empties, TXRIS when a
// byte has left and the transmit FIFO is at or below its trigger level, until the next write;
// FE/PE/BE/OE on an arrival with that condition. UARTICR clears any of them, UARTMIS is
// UARTRIS & UARTIMSC, and the interrupt line is high while UARTMIS is not zero.
#pragma once

#include "DeviceFifo.h"

// Register offsets in the block, as the PL011's manual names them.
inline constexpr UINT32 UARTDR = 0x000;
inline constexpr UINT32 UARTRSR = 0x004; // read; UARTECR when written
inline constexpr UINT32 UARTECR = 0x004;
inline constexpr UINT32 UARTFR = 0x018;
inline constexpr UINT32 UARTILPR = 0x020;
inline constexpr UINT32 UARTIBRD = 0x024;
inline constexpr UINT32 UARTFBRD = 0x028;
inline constexpr UINT32 UARTLCR_H = 0x02C;
inline constexpr UINT32 UARTCR = 0x030;
inline constexpr UINT32 UARTIFLS = 0x034;
inline constexpr UINT32 UARTIMSC = 0x038;
inline constexpr UINT32 UARTRIS = 0x03C;
inline constexpr UINT32 UARTMIS = 0x040;
inline constexpr UINT32 UARTICR = 0x044;
inline constexpr UINT32 UARTDMACR = 0x048;
inline constexpr UINT32 UARTPeriphID0 = 0xFE0; // to UARTPeriphID3 at 0xFEC
inline constexpr UINT32 UARTPCellID0 = 0xFF0;  // to UARTPCellID3 at 0xFFC

// UARTDR's error bits above the data byte; UARTRSR has the same four from bit 0.
inline constexpr UINT32 PL011_DR_FE = 1U << 8;
inline constexpr UINT32 PL011_DR_PE = 1U << 9;
inline constexpr UINT32 PL011_DR_BE = 1U << 10;
inline constexpr UINT32 PL011_DR_OE = 1U << 11;
inline constexpr UINT32 PL011_RSR_OE = 1U << 3;

// UARTFR.
inline constexpr UINT32 PL011_FR_BUSY = 1U << 3;
inline constexpr UINT32 PL011_FR_RXFE = 1U << 4;
inline constexpr UINT32 PL011_FR_TXFF = 1U << 5;
inline constexpr UINT32 PL011_FR_RXFF = 1U << 6;
inline constexpr UINT32 PL011_FR_TXFE = 1U << 7;

inline constexpr UINT32 PL011_LCR_H_FEN = 1U << 4;
inline constexpr UINT32 PL011_CR_UARTEN = 1U << 0;
inline constexpr UINT32 PL011_CR_TXE = 1U << 8;
inline constexpr UINT32 PL011_CR_RXE = 1U << 9;

// Interrupt bits of UARTIMSC, UARTRIS, UARTMIS and UARTICR.
inline constexpr UINT32 PL011_INT_RX = 1U << 4;
inline constexpr UINT32 PL011_INT_TX = 1U << 5;
inline constexpr UINT32 PL011_INT_RT = 1U << 6;
inline constexpr UINT32 PL011_INT_FE = 1U << 7;
inline constexpr UINT32 PL011_INT_PE = 1U << 8;
inline constexpr UINT32 PL011_INT_BE = 1U << 9;
inline constexpr UINT32 PL011_INT_OE = 1U << 10;
inline constexpr UINT32 PL011_INT_ALL = 0x7FF;

inline constexpr UINT32 Pl011MaxFifoDepth = 32;

using PL011_TX_SINK = DEVICE_TX_SINK;

class PL011_MODEL {
public:
  // The state after reset, with FIFOs of FifoDepth entries (16 or 32; at most 32).
  constexpr explicit PL011_MODEL(UINT32 FifoDepth = 16) { Reset(FifoDepth); }
  // The sink stays.
  constexpr VOID Reset(UINT32 FifoDepth) {
    Rx.Reset(FifoDepth);
    Tx.Reset(FifoDepth);
    Rsr = 0;
    OverrunPending = false;
    Ilpr = 0;
    Ibrd = 0;
    Fbrd = 0;
    LcrH = 0;
    Cr = PL011_CR_TXE | PL011_CR_RXE;
    Ifls = 0x12; // both trigger levels at half full
    Imsc = 0;
    Raw = 0;
    Dmacr = 0;
    Ignored = 0;
    Sent = 0;
  }
  VOID SetTxSink(PL011_TX_SINK Sink, VOID *Context) { TxOut = {Sink, Context}; }

  // ---- The bus side. False for an offset with no register of that direction (reserved space,
  // a read of UARTICR, a write of UARTFR, UARTRIS, UARTMIS or an ID register); nothing changes.
  bool Read(UINT32 Offset, UINT32 *Value);
  bool Write(UINT32 Offset, UINT32 Value);

  // ---- The line side. A frame arrives, with any of PL011_DR_FE, PL011_DR_PE and PL011_DR_BE.
  VOID Receive(UINT8 Byte, UINT32 Errors = 0);
  // The line stays idle for 32 bit periods: the receive timeout.
  VOID LineIdle();

  bool InterruptLine() const { return Masked() != 0; }
  UINT32 RxWaiting() const { return Rx.Waiting(); }
  UINT32 RxArrived() const { return Rx.ArrivedCount(); } // frames that reached the FIFO's door
  UINT32 RxLost() const { return Rx.LostCount(); }       // dropped to overrun
  UINT32 RxIgnored() const { return Ignored; }           // arrived with the receiver off
  UINT32 RxMostWaiting() const { return Rx.MostWaitingCount(); }
  UINT32 TxSent() const { return Sent; }
  UINT32 TxDropped() const { return Tx.LostCount(); } // written to a full transmit FIFO
  UINT32 FifoDepth() const { return Rx.DepthOf(); }

private:
  UINT32 Masked() const { return Raw & Imsc; }
  UINT32 Depth() const { return (LcrH & PL011_LCR_H_FEN) != 0 ? Rx.DepthOf() : 1; }
  // Entries of a FIFO for the trigger level selected by a 3-bit UARTIFLS field.
  UINT32 Level(UINT32 Select) const;
  UINT32 Flags() const;
  UINT32 TakeData();
  VOID UpdateRxLevel();
  VOID Transmit(UINT8 Byte);
  VOID DrainTx();

  DEVICE_FIFO<UINT16, Pl011MaxFifoDepth> Rx;
  DEVICE_FIFO<UINT8, Pl011MaxFifoDepth> Tx;
  UINT32 Rsr = 0;
  bool OverrunPending = false;
  UINT32 Ilpr = 0;
  UINT32 Ibrd = 0;
  UINT32 Fbrd = 0;
  UINT32 LcrH = 0;
  UINT32 Cr = 0;
  UINT32 Ifls = 0;
  UINT32 Imsc = 0;
  UINT32 Raw = 0;
  UINT32 Dmacr = 0;
  UINT32 Ignored = 0;
  UINT32 Sent = 0;
  DEVICE_TX_OUT TxOut;
};
