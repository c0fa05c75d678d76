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
constinit UINT32 RxEndOfInterruptSource = 0;

VOID EFIAPI RxInterruptHandler(HARDWARE_INTERRUPT_SOURCE /*Source*/,
                               EFI_SYSTEM_CONTEXT /*Context*/) {
  UartClearInterrupts();
  while (UartPoll() != FALSE) {
    UINT8 Byte;
    (VOID) UartRead(&Byte, 1);
    (VOID) FifoPut(RxFifo, &Byte);
  }
  // After the drain, so that the interrupt controller delivers the next interrupt only for a
  // byte that arrived since.
  if (SerialRxEndOfInterrupt != 0 && RxEndOfInterruptVia != nullptr) {
    (VOID) RxEndOfInterruptVia->EndOfInterrupt(RxEndOfInterruptVia, RxEndOfInterruptSource);
  }
}

VOID EFIAPI RxInterruptThunk() {
  RxInterruptHandler(0, EFI_SYSTEM_CONTEXT{nullptr});
}

EFI_STATUS DriverEntry(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  // The hardware interrupt interface when present, else the platform one.
  auto *Hardware = static_cast<EFI_HARDWARE_INTERRUPT_PROTOCOL *>(
      ProtocolLocate(EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID));
  auto *Platform = Hardware != nullptr ? nullptr
                                       : static_cast<PLATFORM_INTERRUPT_PROTOCOL *>(
                                             ProtocolLocate(PLATFORM_INTERRUPT_PROTOCOL_GUID));
  if (Hardware == nullptr && Platform == nullptr) {
    return EFI_NOT_FOUND;
  }

  UINT32 Irq = UartGetIrq();

  EFI_STATUS Status = FifoCreate(1, SerialRxBufferEntries, &RxFifo);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  bool Registered = false;
  if (Hardware != nullptr) {
    // Before the registration: the first interrupt may come at once.
    if (SerialRxEndOfInterrupt != 0) {
      RxEndOfInterruptVia = Hardware;
      RxEndOfInterruptSource = Irq;
    }
    Registered = !EFI_ERROR(Hardware->RegisterInterruptSource(Hardware, Irq, RxInterruptHandler));
  } else {
    (VOID) Platform->PrepareSource(Platform, Irq);
    (VOID) Platform->AttachHandler(Platform, Irq, RxInterruptThunk);
  }

  UartSetInterrupts(TRUE);

  if (Platform != nullptr) {
    (VOID) Platform->StartSource(Platform, Irq);
  }

  Status = BootServicesTable->InstallMultipleProtocolInterfaces(
      &SerialHandle, GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID), &SerialIo,
      GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &SerialDevicePath, nullptr);
  if (EFI_ERROR(Status)) {
    // The firmware unloads a driver whose entry fails: leave no interrupt leading into it. A
    // source whose registration was refused belongs to someone else and is left alone.
    if (Registered) {
      (VOID) Hardware->RegisterInterruptSource(Hardware, Irq, nullptr);
    }
    if (Registered || Platform != nullptr) {
      UartSetInterrupts(FALSE);
    }
  }
  return Status;
}
