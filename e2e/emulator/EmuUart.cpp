// SPDX-License-Identifier: BSD-2-Clause-Patent
// The emulated registers: the serial UART, the device model the host simulation runs too,
// wrapped with the transmit capture and the interrupt line raised as an SGI; and the timer
// block, a bank of 64 plain words.
#include "EmulatorParts.h"
#include "devices/SerialUartModel.h"
#include "e2e/common/Boot.h"

// Answers trapped loads and stores for two devices. An address is first turned into a register by
// EmuLookup, then EmuPerform runs the access on the UART model or the timer bank and returns null
// or the reason it is refused. Bytes the model transmits come back through Capture into the
// record. Arrivals and accesses only change the model's state; EmuRaiseLine must run afterwards to
// turn a high line into an interrupt.
constinit EMU_CONFIG EmuSetup = {};

namespace {

constexpr UINTN GicdIspendr0 = 0x08000200;
constexpr UINTN GicdIsactiver0 = 0x08000300;
constexpr UINTN GicdSgir = 0x08000F00;
constexpr UINT32 SgiToSelf = 0x02000000;

UINT32 Gic(UINTN Address) {
  return *reinterpret_cast<volatile UINT32 *>(Address);
}

VOID RaiseSgi() {
  *reinterpret_cast<volatile UINT32 *>(GicdSgir) = SgiToSelf | EmuSetup.Irq;
}

constinit SERIAL_UART_MODEL Uart;
constinit UINT32 Raised = 0;

constexpr UINT32 TimerWords = 64;
constinit UINT32 TimerBank[TimerWords] = {};

// What UART_TX_DATA was given, the newest 64 KiB, and who is told of each byte.
constinit EMU_RECORD<UINT8, 0x10000> Tx;
constinit EMU_TX_WATCH TxWatch = nullptr;

// Recorded before the watcher runs, so EmuTxCount already includes this byte when the watcher
// asks.
VOID Capture(VOID * /*Context*/, UINT8 Byte) {
  Tx.Add(Byte);
  if (TxWatch != nullptr) {
    TxWatch(Byte);
  }
}

// What the boot is told of an access the model reports; null for those it counts, which the
// checks report (reads of an empty receive FIFO, stores while the transmitter is busy).
const char *Refusal(UINT32 Misuse, bool Write) {
  if ((Misuse & SerialUartNoRegister) != 0) {
    return "an access to no emulated register";
  }
  if ((Misuse & SerialUartWrongDirection) != 0) {
    return Write ? "a store to a register that is only read"
                 : "a load of a register that is only written";
  }
  if ((Misuse & SerialUartTxWide) != 0) {
    return "a store of more than a byte to UART_TX_DATA";
  }
  return nullptr;
}

} // namespace

// EmuSetup must be filled in first, since Timer40 is read here. The sink is set only once the pool
// exists, because Capture stores through it.
bool EmuAllocate() {
  if (!Tx.Allocate(Bs)) {
    return false;
  }
  Uart.SetTxSink(Capture, nullptr);
  TimerBank[0x40 / 4] = EmuSetup.Timer40;
  TimerBank[0xA0 / 4] = 0xFFFFFFFF;
  return true;
}

EMU_REGISTER EmuLookup(UINT32 Address) {
  // Unsigned subtraction makes one compare check both ends: an address below the block wraps to a
  // huge value. Offset 0xFC is the last word's, 0x100 is outside.
  if (Address - EmuSetup.TimerAddress < TimerWords * 4) {
    return EmuTimerWord;
  }
  switch (Address - EmuSetup.UartAddress) {
  case UART_STATUS.Offset:
    return EmuStatus;
  case UART_INT_CLEAR.Offset:
    return EmuIntClear;
  case UART_INT_ENABLE.Offset:
    return EmuIntEnable;
  case UART_TX_DATA.Offset:
    return EmuTxData;
  case UART_RX_DATA.Offset:
    return EmuRxData;
  default:
    return EmuRegisterCount;
  }
}

UINT32 EmuAddressOf(EMU_REGISTER Register) {
  // Indexed by EMU_REGISTER, so the order must follow that enumeration. The final 0 is never used:
  // EmuTimerWord is answered separately, with base + 63 * 4.
  constexpr UINT32 Offsets[EmuRegisterCount] = {UART_STATUS.Offset,     UART_INT_CLEAR.Offset,
                                                UART_INT_ENABLE.Offset, UART_TX_DATA.Offset,
                                                UART_RX_DATA.Offset,    0};
  return Register == EmuTimerWord ? EmuSetup.TimerAddress + (TimerWords - 1) * 4
                                  : EmuSetup.UartAddress + Offsets[Register];
}

const char *EmuPerform(EMU_REGISTER Register, UINT32 Address, bool Write, UINT32 *Value) {
  if (Register == EmuTimerWord) {
    UINT32 &Word = TimerBank[(Address - EmuSetup.TimerAddress) / 4];
    if (Write) {
      Word = *Value;
    } else {
      *Value = Word;
    }
    return nullptr;
  }
  UINT32 Offset = Address - EmuSetup.UartAddress;
  // The model has already carried out the access when its misuse bits are judged.
  return Refusal(Write ? Uart.Write(Offset, *Value) : Uart.Read(Offset, Value), Write);
}

VOID EmuUartArrive(UINT8 Byte) {
  Uart.Receive(Byte);
}

VOID EmuControllerHolds(bool *Pending, bool *Active) {
  // Only the first register of each bank is read, so the interrupt number must be below 32.
  UINT32 Bit = 1U << EmuSetup.Irq;
  *Pending = (Gic(GicdIspendr0) & Bit) != 0;
  *Active = (Gic(GicdIsactiver0) & Bit) != 0;
}

VOID EmuRaiseLine() {
  bool Pending = false;
  bool Active = false;
  EmuControllerHolds(&Pending, &Active);
  // An SGI is a single event while the line is a level. Skipping one that is pending or active
  // avoids a duplicate; if the line is still high later, the next call raises it again.
  if (Uart.InterruptLine() && !Pending && !Active) {
    RaiseSgi();
    __asm__ volatile("dsb" ::: "memory");
    ++Raised;
  }
}

// Ignores the line and the controller's state, and is not counted in Raised.
VOID EmuRaiseOnce() {
  RaiseSgi();
  __asm__ volatile("dsb\n\tisb" ::: "memory");
}

VOID EmuSetTxBusyReads(UINT32 Reads) {
  Uart.SetTxBusyPolls(Reads);
}
UINT32 EmuTxStoresWhileBusy() {
  return Uart.TxStoresWhileFull();
}
UINT32 EmuTxCount() {
  return Tx.Recorded();
}
// Zero also stands for an index not yet recorded or already overwritten: after 65537 bytes, index
// 0 is gone.
UINT8 EmuTxByte(UINT32 Index) {
  UINT8 Byte = 0;
  return Tx.At(Index, &Byte) ? Byte : 0;
}
VOID EmuWatchTx(EMU_TX_WATCH Watch) {
  TxWatch = Watch;
}

UINT32 EmuRxArrived() {
  return Uart.RxArrived();
}
UINT32 EmuRxWaiting() {
  return Uart.RxWaiting();
}
UINT32 EmuRxLost() {
  return Uart.RxLost();
}
UINT32 EmuRxEmptyReads() {
  return Uart.RxEmptyReads();
}
UINT32 EmuRxMostWaiting() {
  return Uart.RxMostWaiting();
}
UINT32 EmuRaised() {
  return Raised;
}

UINT32 EmuUartIntEnable() {
  return Uart.InterruptEnable();
}
// Raises nothing itself, even if a cause becomes enabled.
VOID EmuSetUartIntEnable(UINT32 Bits) {
  Uart.SetInterruptEnable(Bits);
}
UINT32 EmuUartPending() {
  return Uart.PendingCauses();
}
UINT32 EmuTimerRegister(UINT32 Offset) {
  // Offsets wrap at the block's 256 bytes: 0x104 / 4 is 65, which reads word 1.
  return TimerBank[(Offset / 4) % TimerWords];
}
