// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "DriverEntry.h"

#include "LegacySerialDxe/Settings.h"
#include "SerialIo.h"
#include "firmware/Guids.h"
#include "firmware/Protocols.h"
#include "firmware/ServiceTables.h"
#include "platform/Uart.h"

constinit EFI_HANDLE SerialHandle = nullptr;
constinit SERIAL_FIFO *RxFifo = nullptr;
constinit EFI_HARDWARE_INTERRUPT_PROTOCOL *RxEndOfInterruptVia = nullptr;

VOID EFIAPI RxInterruptHandler(HARDWARE_INTERRUPT_SOURCE Source, EFI_SYSTEM_CONTEXT /*Context*/) {
  UartClearInterrupts();
  while (UartPoll() != FALSE) {
    UINT8 Byte = UartReadByte();
    (VOID) FifoPut(RxFifo, &Byte);
  }
  // After the drain, so that the interrupt controller delivers the next interrupt only for a
  // byte that arrived since.
  if (SerialRxEndOfInterrupt != 0 && RxEndOfInterruptVia != nullptr) {
    (VOID) RxEndOfInterruptVia->EndOfInterrupt(RxEndOfInterruptVia, Source);
  }
}

VOID EFIAPI RxInterruptThunk() {
  RxInterruptHandler(0, EFI_SYSTEM_CONTEXT{nullptr});
}

namespace {

// Each way of connecting the receive interrupt has a connect, which reports whether the
// connection is the driver's own to withdraw, and that withdraw.
using RX_CONNECT = bool (*)(VOID *Interface, UINT32 Irq);
using RX_WITHDRAW = VOID (*)(VOID *Interface, UINT32 Irq);

// The handler goes in before the UART's enables are set. A source whose registration was
// refused belongs to someone else and is not withdrawn.
bool ConnectHardware(VOID *Interface, UINT32 Irq) {
  auto *Hardware = static_cast<EFI_HARDWARE_INTERRUPT_PROTOCOL *>(Interface);
  // Before the registration: the first interrupt may come at once.
  if (SerialRxEndOfInterrupt != 0) {
    RxEndOfInterruptVia = Hardware;
  }
  bool Registered =
      !EFI_ERROR(Hardware->RegisterInterruptSource(Hardware, Irq, RxInterruptHandler));
  UartSetInterrupts(TRUE);
  return Registered;
}

VOID WithdrawHardware(VOID *Interface, UINT32 Irq) {
  auto *Hardware = static_cast<EFI_HARDWARE_INTERRUPT_PROTOCOL *>(Interface);
  (VOID) Hardware->RegisterInterruptSource(Hardware, Irq, nullptr);
  UartSetInterrupts(FALSE);
}

// The source is prepared and the handler attached before the UART's enables are set, and the
// source started after them.
bool ConnectPlatform(VOID *Interface, UINT32 Irq) {
  auto *Platform = static_cast<PLATFORM_INTERRUPT_PROTOCOL *>(Interface);
  (VOID) Platform->PrepareSource(Platform, Irq);
  (VOID) Platform->AttachHandler(Platform, Irq, RxInterruptThunk);
  UartSetInterrupts(TRUE);
  (VOID) Platform->StartSource(Platform, Irq);
  return true;
}

// The platform interface has no detach: clearing the UART's enables stops the interrupt.
VOID WithdrawPlatform(VOID * /*Interface*/, UINT32 /*Irq*/) {
  UartSetInterrupts(FALSE);
}

// The steps after the interface is chosen: the ring, the connection, the install; a refused
// install undoes them in reverse.
template <RX_CONNECT Connect, RX_WITHDRAW Withdraw>
EFI_STATUS StartWith(VOID *Interface) {
  UINT32 Irq = UartGetIrq();

  EFI_STATUS Status = FifoCreate(1, SerialRxBufferEntries, &RxFifo);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  bool Connected = Connect(Interface, Irq);

  Status = BootServicesTable->InstallMultipleProtocolInterfaces(
      &SerialHandle, GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID), &SerialIo,
      GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &SerialDevicePath, nullptr);
  if (EFI_ERROR(Status)) {
    // The firmware unloads a driver whose entry fails: no interrupt may lead into its code and
    // no pool of its own may stay. The ring goes once nothing can fill it.
    if (Connected) {
      Withdraw(Interface, Irq);
    }
    FifoDestroy(RxFifo);
    RxFifo = nullptr;
  }
  return Status;
}

} // namespace

EFI_STATUS DriverEntry(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  // The hardware interrupt interface when present, else the platform one.
  if (VOID *Hardware = ProtocolLocate(EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID)) {
    return StartWith<ConnectHardware, WithdrawHardware>(Hardware);
  }
  if (VOID *Platform = ProtocolLocate(PLATFORM_INTERRUPT_PROTOCOL_GUID)) {
    return StartWith<ConnectPlatform, WithdrawPlatform>(Platform);
  }
  return EFI_NOT_FOUND;
}
