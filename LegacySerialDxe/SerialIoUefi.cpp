// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SerialIoUefi.h"

#include "DriverEntry.h"
#include "SerialFifo.h"
#include "SerialIo.h"
#include "SerialLine.h"
#include "firmware/ServiceTables.h"
#include "platform/Uart.h"

constinit UINT32 UefiControl = 0;

namespace {

// One byte moved, or not yet: Read's from the ring, Write's to the transmitter or the ring.
using BYTE_MOVE = bool (*)(UINT8 *Byte);

// Tries Move(Byte) until it succeeds, with a Stall between tries, until Mode->Timeout
// microseconds of Stalls have passed. The count of Stalls bounds the wait, not the firmware's
// clock, so a Stall that returns at once ends it too.
bool WithinTimeout(BYTE_MOVE Move, UINT8 *Byte) {
  UINT32 Left = SerialIoMode.Timeout;
  while (!Move(Byte)) {
    if (Left == 0) {
      return false;
    }
    UINT32 Step = Left < UefiWaitStep ? Left : UefiWaitStep;
    (VOID) BootServicesTable->Stall(Step);
    Left -= Step;
  }
  return true;
}

// Moves the buffer's bytes in order, each within the timeout, and stops at the first that is
// not moved in time: EFI_SUCCESS when all were, else EFI_TIMEOUT; *BufferSize is the count moved.
EFI_STATUS MoveWithinTimeout(UINTN *BufferSize, VOID *Buffer, BYTE_MOVE Move) {
  if (!BufferArgsValid(BufferSize, Buffer)) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  UINTN Moved = 0;
  while (Moved != *BufferSize && WithinTimeout(Move, Bytes + Moved)) {
    ++Moved;
  }
  EFI_STATUS Status = Moved == *BufferSize ? EFI_SUCCESS : EFI_TIMEOUT;
  *BufferSize = Moved;
  return Status;
}

// The unmasked hint first, so that a wait costs no mask change until a byte is there; FifoGet
// decides, as a caller that pre-empts this one may take the byte after the hint.
bool TakeByte(UINT8 *Into) {
  return FifoIsEmpty(RxFifo) == FALSE && !EFI_ERROR(FifoGet(RxFifo, Into));
}

// In software loopback the byte goes into the receive ring as if it had arrived, and waits for
// room there as it would for the transmitter.
bool HandOver(UINT8 *Byte) {
  if ((UefiControl & EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE) != 0) {
    return !EFI_ERROR(FifoPut(RxFifo, Byte));
  }
  return UartTryWrite(*Byte) != FALSE;
}

} // namespace

EFI_STATUS EFIAPI UefiSerialReset(EFI_SERIAL_IO_PROTOCOL * /*This*/) {
  (VOID) UartInitialize();
  SerialIoMode.Timeout = UefiDefaultTimeout;
  UefiControl = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UefiSerialSetAttributes(EFI_SERIAL_IO_PROTOCOL * /*This*/, UINT64 BaudRate,
                                          UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                          EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                          EFI_STOP_BITS_TYPE StopBits) {
  if (!LineAsItIs(BaudRate, ReceiveFifoDepth, Parity, DataBits, StopBits)) {
    return EFI_INVALID_PARAMETER;
  }
  SerialIoMode.Timeout = Timeout != 0 ? Timeout : UefiDefaultTimeout;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UefiSerialSetControl(EFI_SERIAL_IO_PROTOCOL * /*This*/, UINT32 Control) {
  if ((Control & ~EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE) != 0) {
    return EFI_UNSUPPORTED;
  }
  UefiControl = Control;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UefiSerialWrite(EFI_SERIAL_IO_PROTOCOL * /*This*/, UINTN *BufferSize,
                                  VOID *Buffer) {
  return MoveWithinTimeout(BufferSize, Buffer, HandOver);
}

EFI_STATUS EFIAPI UefiSerialRead(EFI_SERIAL_IO_PROTOCOL * /*This*/, UINTN *BufferSize,
                                 VOID *Buffer) {
  return MoveWithinTimeout(BufferSize, Buffer, TakeByte);
}
