// SPDX-License-Identifier: BSD-2-Clause-Patent
// The serial UART (the block the driver runs, platform/UartRegisters.h) as a device model: its
// register block as the bus sees it, a receive FIFO that overruns, latched interrupt causes and a
// transmitter whose bytes go to a sink. Freestanding and free of division, like the PL011 model
// beside it: the host simulation and the firmware boot wrap the same model, each with its own
// bus and its own way of failing a run.
//
// Receive: a byte that finds room in the receive FIFO (16 entries unless chosen otherwise)
// latches cause bit 1; one that finds it full is dropped, counted as lost, and latches cause
// bit 9. UART_STATUS shows RX_EMPTY while the FIFO is empty; UART_RX_DATA takes the oldest byte.
// Interrupts: UART_INT_ENABLE is a plain register; a write of UART_INT_CLEAR clears the latched
// causes it names; the interrupt line is high while a latched cause is enabled (0x206).
//   The line follows latched causes, not "data waiting": a cause stays set until the handler
// clears it, however many bytes it drains, and a byte that arrives after the clear raises the
// line again even when the same drain takes it, so the handler then finds the FIFO empty, as on
// the board. An overrun is an event with no level to follow; only a latched cause can report it.
// A line that fell when the FIFO emptied would hide both from the driver's tests.
// Transmit: each byte written to UART_TX_DATA goes to the sink at once and, when the busy polls
// are not 0, stays in a transmit FIFO of the chosen depth until that many reads of UART_STATUS
// have passed (one byte at a time, oldest first). UART_STATUS shows TX_READY while that FIFO is
// empty and TX_FULL while it holds its depth; with depth 1 the two are the same condition.
#pragma once

#include "DeviceFifo.h"
#include "platform/UartRegisters.h"

inline constexpr UINT32 SerialUartRxCause = UART_INT_BIT1;
inline constexpr UINT32 SerialUartOverrunCause = UART_INT_BIT9;
inline constexpr UINT32 SerialUartDefaultRxDepth = 16;
inline constexpr UINT32 SerialUartMaxRxDepth = 64;
inline constexpr UINT32 SerialUartBlockSize = 0x400;

// What was wrong with an access, as bits; 0 for none. The first two leave the model unchanged;
// with the others the access still happens as the hardware would do it.
inline constexpr UINT32 SerialUartNoRegister = 1U << 0;     // no register at that offset
inline constexpr UINT32 SerialUartWrongDirection = 1U << 1; // a read of a write-only register
                                                            // or a write of a read-only one
inline constexpr UINT32 SerialUartRxWhileEmpty = 1U << 2;   // UART_RX_DATA read empty: reads 0
inline constexpr UINT32 SerialUartTxWhileFull = 1U << 3;    // UART_TX_DATA written while full:
                                                            // captured, then lost
inline constexpr UINT32 SerialUartTxWide = 1U << 4;         // UART_TX_DATA given more than a
                                                            // byte: the low byte is sent

class SERIAL_UART_MODEL {
public:
  constexpr explicit SERIAL_UART_MODEL(UINT32 RxDepth = SerialUartDefaultRxDepth) {
    Rx.Reset(RxDepth);
  }
  // As out of reset, with a receive FIFO of RxDepth entries (1 to 64): nothing received, sent or
  // latched, interrupts disabled, the transmitter taking every byte at once. The sink stays.
  constexpr VOID Reset(UINT32 RxDepth = SerialUartDefaultRxDepth) {
    DEVICE_TX_OUT Out = TxOut;
    *this = SERIAL_UART_MODEL(RxDepth);
    TxOut = Out;
  }
  VOID SetTxSink(DEVICE_TX_SINK Sink, VOID *Context) { TxOut = {Sink, Context}; }
  // Each transmitted byte waits for this many reads of UART_STATUS; 0 sends it at once.
  constexpr VOID SetTxBusyPolls(UINT32 Polls) {
    TxBusyPolls = Polls;
    TxWaiting = 0;
    TxBusyLeft = 0;
  }
  // Bytes the transmit FIFO holds (from 1).
  constexpr VOID SetTxDepth(UINT32 Depth) { TxDepth = Depth == 0 ? 1 : Depth; }

  // ---- The bus side: a 32-bit access at an offset in the block; the misuse bits, 0 for none.
  UINT32 Read(UINT32 Offset, UINT32 *Value);
  UINT32 Write(UINT32 Offset, UINT32 Value);

  // ---- The line side: a byte arrives.
  constexpr VOID Receive(UINT8 Byte) {
    Pending |= Rx.Arrive(Byte) ? SerialUartRxCause : SerialUartOverrunCause;
  }

  constexpr bool InterruptLine() const { return (Pending & Enable & UART_INT_MASK) != 0; }
  constexpr UINT32 InterruptEnable() const { return Enable; }
  constexpr VOID SetInterruptEnable(UINT32 Bits) { Enable = Bits; }
  constexpr UINT32 PendingCauses() const { return Pending; }

  constexpr UINT32 RxWaiting() const { return Rx.Waiting(); }
  constexpr UINT32 RxArrived() const { return Rx.ArrivedCount(); }
  constexpr UINT32 RxLost() const { return Rx.LostCount(); }
  constexpr UINT32 RxMostWaiting() const { return Rx.MostWaitingCount(); }
  constexpr UINT32 RxEmptyReads() const { return EmptyReads; }
  constexpr UINT32 RxDepth() const { return Rx.DepthOf(); }
  constexpr UINT32 TxWaitingCount() const { return TxWaiting; }
  constexpr UINT32 TxSentCount() const { return TxSent; }
  constexpr UINT32 TxStoresWhileFull() const { return TxWhileFull; }

private:
  UINT32 Status();
  UINT32 Transmit(UINT32 Value);

  DEVICE_FIFO<UINT8, SerialUartMaxRxDepth> Rx;
  UINT32 Enable = 0;
  UINT32 Pending = 0;
  UINT32 EmptyReads = 0;
  UINT32 TxDepth = 1;
  UINT32 TxBusyPolls = 0;
  UINT32 TxWaiting = 0;
  UINT32 TxBusyLeft = 0;
  UINT32 TxSent = 0;
  UINT32 TxWhileFull = 0;
  DEVICE_TX_OUT TxOut;
};
