#include "DriverEntry.h"

#include "LegacySerialDxe/Settings.h"
#include "SerialIo.h"
#include "firmware/Guids.h"
#include "firmware/ServiceTables.h"
#include "platform/Uart.h"

constinit EFI_HANDLE SerialHandle = nullptr;
constinit SERIAL_FIFO *RxFifo = nullptr;

VOID EFIAPI RxInterruptHandler(HARDWARE_INTERRUPT_SOURCE /*Source*/,
                               EFI_SYSTEM_CONTEXT /*Context*/) {
  UartClearInterrupts();
  while (UartPoll() != FALSE) {
    UINT8 Byte;
    (VOID) UartRead(&Byte, 1);
    (VOID) FifoPut(RxFifo, &Byte);
  }
}

VOID EFIAPI RxInterruptThunk() { RxInterruptHandler(0, EFI_SYSTEM_CONTEXT{nullptr}); }

namespace {

// The interrupt interface in use: the hardware one when present, else the platform one.
struct INTERRUPT_LINK {
  EFI_HARDWARE_INTERRUPT_PROTOCOL *Hardware;
  PLATFORM_INTERRUPT_PROTOCOL *Platform;
};

EFI_STATUS FindInterruptInterface(INTERRUPT_LINK *Link) {
  VOID *Interface = nullptr;
  if (!EFI_ERROR(BootServicesTable->LocateProtocol(GuidArg(EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID),
                                                   nullptr, &Interface))) {
    Link->Hardware = static_cast<EFI_HARDWARE_INTERRUPT_PROTOCOL *>(Interface);
    return EFI_SUCCESS;
  }
  if (!EFI_ERROR(BootServicesTable->LocateProtocol(GuidArg(PLATFORM_INTERRUPT_PROTOCOL_GUID),
                                                   nullptr, &Interface))) {
    Link->Platform = static_cast<PLATFORM_INTERRUPT_PROTOCOL *>(Interface);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

} // namespace

EFI_STATUS DriverEntry(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  INTERRUPT_LINK Link = {nullptr, nullptr};
  EFI_STATUS Status = FindInterruptInterface(&Link);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINT32 Irq = UartGetIrq();

  Status = FifoCreate(1, SerialRxBufferEntries, &RxFifo);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  bool Registered = false;
  if (Link.Hardware != nullptr) {
    Registered = !EFI_ERROR(
        Link.Hardware->RegisterInterruptSource(Link.Hardware, Irq, RxInterruptHandler));
  } else {
    (VOID) Link.Platform->PrepareSource(Link.Platform, Irq);
    (VOID) Link.Platform->AttachHandler(Link.Platform, Irq, RxInterruptThunk);
  }

  UartSetInterrupts(TRUE);

  if (Link.Platform != nullptr) {
    (VOID) Link.Platform->StartSource(Link.Platform, Irq);
  }

  Status = BootServicesTable->InstallMultipleProtocolInterfaces(
      &SerialHandle, GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID), &SerialIo,
      GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &SerialDevicePath, nullptr);
  if (EFI_ERROR(Status)) {
    // The firmware unloads a driver whose entry fails: leave no interrupt leading into it.
    if (Link.Hardware != nullptr) {
      if (Registered) {
        (VOID) Link.Hardware->RegisterInterruptSource(Link.Hardware, Irq, nullptr);
        UartSetInterrupts(FALSE);
      }
    } else {
      UartSetInterrupts(FALSE);
    }
  }
  return Status;
}
