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

// Flattened: every call it makes to the driver's own code is inlined, whatever else calls it
// (FifoPut has a second caller in the UEFI profile's loopback).
[[gnu::flatten]] VOID EFIAPI RxInterruptHandler(HARDWARE_INTERRUPT_SOURCE Source,
                                                EFI_SYSTEM_CONTEXT /*Context*/) {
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

// Each way of connecting the receive interrupt has a connect, whose failure is the entry's, and
// the withdraw that undoes a connect that succeeded.
using RX_CONNECT = EFI_STATUS (*)(VOID *Interface, UINT32 Irq);
using RX_WITHDRAW = VOID (*)(VOID *Interface, UINT32 Irq);

// The handler goes in before the UART's enables are set. A refused registration means the source
// has another handler: the UART's enables stay clear, since its interrupts would go there.
EFI_STATUS ConnectHardware(VOID *Interface, UINT32 Irq) {
  auto *Hardware = static_cast<EFI_HARDWARE_INTERRUPT_PROTOCOL *>(Interface);
  // Before the registration: the first interrupt may come at once.
  if (SerialRxEndOfInterrupt != 0) {
    RxEndOfInterruptVia = Hardware;
  }
  EFI_STATUS Status = Hardware->RegisterInterruptSource(Hardware, Irq, RxInterruptHandler);
  if (EFI_ERROR(Status)) {
    RxEndOfInterruptVia = nullptr;
    return Status;
  }
  UartSetInterrupts(TRUE);
  return EFI_SUCCESS;
}

VOID WithdrawHardware(VOID *Interface, UINT32 Irq) {
  auto *Hardware = static_cast<EFI_HARDWARE_INTERRUPT_PROTOCOL *>(Interface);
  (VOID) Hardware->RegisterInterruptSource(Hardware, Irq, nullptr);
  UartSetInterrupts(FALSE);
}

// The source is prepared and the handler attached before the UART's enables are set, and the
// source started after them. The interface reports nothing that could be looked at.
EFI_STATUS ConnectPlatform(VOID *Interface, UINT32 Irq) {
  auto *Platform = static_cast<PLATFORM_INTERRUPT_PROTOCOL *>(Interface);
  (VOID) Platform->PrepareSource(Platform, Irq);
  (VOID) Platform->AttachHandler(Platform, Irq, RxInterruptThunk);
  UartSetInterrupts(TRUE);
  (VOID) Platform->StartSource(Platform, Irq);
  return EFI_SUCCESS;
}

// The platform interface has no detach: clearing the UART's enables stops the interrupt.
VOID WithdrawPlatform(VOID * /*Interface*/, UINT32 /*Irq*/) {
  UartSetInterrupts(FALSE);
}

// The steps after the interface is chosen: the ring, the connection, the install. A refused
// connection or install undoes what came before it, in reverse.
template <RX_CONNECT Connect, RX_WITHDRAW Withdraw>
EFI_STATUS StartWith(VOID *Interface) {
  UINT32 Irq = UartGetIrq();

  EFI_STATUS Status = FifoCreate(1, SerialRxBufferEntries, &RxFifo);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Status = Connect(Interface, Irq);
  if (!EFI_ERROR(Status)) {
    Status = BootServicesTable->InstallMultipleProtocolInterfaces(
        &SerialHandle, GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID), &SerialIo,
        GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &SerialDevicePath, nullptr);
    if (EFI_ERROR(Status)) {
      Withdraw(Interface, Irq);
    }
  }
  if (EFI_ERROR(Status)) {
    // The firmware unloads a driver whose entry fails: no interrupt may lead into its code and
    // no pool of its own may stay. The ring goes once nothing can fill it.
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
