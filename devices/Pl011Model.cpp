// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Pl011Model.h"

namespace {

// The identification registers, UARTPeriphID0-3 then UARTPCellID0-3: part 0x011, designer 0x41
// (ARM), revision 3, and the PrimeCell identification.
constexpr UINT8 IdBytes[8] = {0x11, 0x10, 0x34, 0x00, 0x0D, 0xF0, 0x05, 0xB1};

// Eighths of the FIFO for each UARTIFLS selection: 1/8, 1/4, 1/2, 3/4, 7/8.
constexpr UINT32 LevelEighths[8] = {1, 2, 4, 6, 7, 4, 4, 4};

constexpr UINT32 ErrorBits = PL011_DR_FE | PL011_DR_PE | PL011_DR_BE;

} // namespace

// Eighths of the current depth, rounded down but never below one. Select 2 at depth 16 gives (16 *
// 4) >> 3 = 8; at depth 1 the product shifts to 0 and becomes 1. A level of 0 would hold the
// receive interrupt up on an empty FIFO. The mask lets Transmit pass UARTIFLS unshifted.
UINT32 PL011_MODEL::Level(UINT32 Select) const {
  UINT32 Entries = (Depth() * LevelEighths[Select & 7]) >> 3;
  return Entries == 0 ? 1 : Entries;
}

UINT32 PL011_MODEL::Flags() const {
  UINT32 Flags = 0;
  if (Rx.Waiting() == 0) {
    Flags |= PL011_FR_RXFE;
  }
  // At or above, because clearing FEN drops Depth() to 1 while earlier entries stay queued.
  if (Rx.Waiting() >= Depth()) {
    Flags |= PL011_FR_RXFF;
  }
  if (Tx.Waiting() == 0) {
    Flags |= PL011_FR_TXFE;
  } else {
    Flags |= PL011_FR_BUSY;
  }
  if (Tx.Waiting() >= Depth()) {
    Flags |= PL011_FR_TXFF;
  }
  return Flags;
}

// Derives the receive interrupt afresh from the count and trigger level, so it has to run after a
// change to either. The timeout interrupt is only cleared here; LineIdle raises it.
VOID PL011_MODEL::UpdateRxLevel() {
  if (Rx.Waiting() >= Level(Ifls >> 3)) {
    Raw |= PL011_INT_RX;
  } else {
    Raw &= ~PL011_INT_RX;
  }
  if (Rx.Waiting() == 0) {
    Raw &= ~PL011_INT_RT;
  }
}

// An empty FIFO yields 0, which leaves only the overrun bit in Rsr. A break entry, 0x400, shifts
// down to 0x4.
UINT32 PL011_MODEL::TakeData() {
  UINT32 Entry = Rx.Take(0);
  // UARTRSR keeps an overrun until UARTECR is written; the other three follow the frame read.
  Rsr = (Rsr & PL011_RSR_OE) | ((Entry & ErrorBits) >> 8);
  UpdateRxLevel();
  return Entry;
}

VOID PL011_MODEL::Transmit(UINT8 Byte) {
  ++Sent;
  TxOut.Send(Byte);
  // The byte has already been taken out of Tx, so the count covers only those still behind it.
  if (Tx.Waiting() <= Level(Ifls)) {
    Raw |= PL011_INT_TX;
  }
}

VOID PL011_MODEL::DrainTx() {
  constexpr UINT32 Sending = PL011_CR_UARTEN | PL011_CR_TXE;
  while ((Cr & Sending) == Sending && Tx.Waiting() != 0) {
    Transmit(Tx.Take(0));
  }
}

bool PL011_MODEL::Read(UINT32 Offset, UINT32 *Value) {
  switch (Offset) {
  case UARTDR:
    *Value = TakeData();
    return true;
  case UARTRSR:
    *Value = Rsr;
    return true;
  case UARTFR:
    *Value = Flags();
    return true;
  case UARTILPR:
    *Value = Ilpr;
    return true;
  case UARTIBRD:
    *Value = Ibrd;
    return true;
  case UARTFBRD:
    *Value = Fbrd;
    return true;
  case UARTLCR_H:
    *Value = LcrH;
    return true;
  case UARTCR:
    *Value = Cr;
    return true;
  case UARTIFLS:
    *Value = Ifls;
    return true;
  case UARTIMSC:
    *Value = Imsc;
    return true;
  case UARTRIS:
    *Value = Raw;
    return true;
  case UARTMIS:
    *Value = Masked();
    return true;
  case UARTDMACR:
    *Value = Dmacr;
    return true;
  default:
    break;
  }
  if (Offset >= UARTPeriphID0 && Offset <= UARTPCellID0 + 0xC && (Offset & 3) == 0) {
    *Value = IdBytes[(Offset - UARTPeriphID0) >> 2];
    return true;
  }
  return false;
}

bool PL011_MODEL::Write(UINT32 Offset, UINT32 Value) {
  switch (Offset) {
  case UARTDR:
    // Cleared before draining, since Transmit may raise it again for this very byte; the other
    // order would lose that interrupt.
    Raw &= ~PL011_INT_TX;
    (VOID) Tx.Arrive(static_cast<UINT8>(Value), Depth());
    DrainTx();
    return true;
  case UARTECR:
    Rsr = 0;
    return true;
  case UARTILPR:
    Ilpr = Value & 0xFF;
    return true;
  case UARTIBRD:
    Ibrd = Value & 0xFFFF;
    return true;
  case UARTFBRD:
    Fbrd = Value & 0x3F;
    return true;
  case UARTLCR_H:
    LcrH = Value & 0xFF;
    // Changing FEN moves the trigger level: with UARTIFLS at 0x12 and depth 16, one waiting byte
    // is below level 8 but meets level 1 once FEN is clear.
    UpdateRxLevel();
    return true;
  case UARTCR:
    Cr = Value & 0xFF87; // bits 6:3 are reserved
    DrainTx();
    return true;
  case UARTIFLS:
    Ifls = Value & 0x3F;
    UpdateRxLevel();
    return true;
  case UARTIMSC:
    Imsc = Value & PL011_INT_ALL;
    return true;
  case UARTICR:
    // The level is not looked at again here, so a cleared receive interrupt stays down, even with
    // the FIFO above its trigger, until the next UpdateRxLevel.
    Raw &= ~(Value & PL011_INT_ALL);
    return true;
  case UARTDMACR:
    Dmacr = Value & 0x7;
    return true;
  default:
    return false;
  }
}

VOID PL011_MODEL::Receive(UINT8 Byte, UINT32 Errors) {
  constexpr UINT32 Receiving = PL011_CR_UARTEN | PL011_CR_RXE;
  if ((Cr & Receiving) != Receiving) {
    ++Ignored;
    return;
  }
  // OverrunPending outlives further dropped frames and is cleared only once an entry carrying the
  // mark has been stored.
  UINT32 Entry = Byte | (Errors & ErrorBits) | (OverrunPending ? PL011_DR_OE : 0);
  if (!Rx.Arrive(static_cast<UINT16>(Entry), Depth())) {
    Rsr |= PL011_RSR_OE;
    Raw |= PL011_INT_OE;
    OverrunPending = true;
    return;
  }
  OverrunPending = false;
  Raw |= ((Errors & PL011_DR_FE) != 0 ? PL011_INT_FE : 0) |
         ((Errors & PL011_DR_PE) != 0 ? PL011_INT_PE : 0) |
         ((Errors & PL011_DR_BE) != 0 ? PL011_INT_BE : 0);
  UpdateRxLevel();
}

VOID PL011_MODEL::LineIdle() {
  if (Rx.Waiting() != 0) {
    Raw |= PL011_INT_RT;
  }
}
