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
    UINT8 Byte = UartReadByte();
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

namespace {

// One way of connecting the receive interrupt: the interface it needs, a connect that reports
// whether the connection is the driver's own to withdraw, and that withdraw.
struct RX_INTERFACE {
  const EFI_GUID *Guid;
  bool (*Connect)(VOID *Interface, UINT32 Irq);
  VOID (*Withdraw)(VOID *Interface, UINT32 Irq);
};

// The handler goes in before the UART's enables are set. A source whose registration was
// refused belongs to someone else and is not withdrawn.
bool ConnectHardware(VOID *Interface, UINT32 Irq) {
  auto *Hardware = static_cast<EFI_HARDWARE_INTERRUPT_PROTOCOL *>(Interface);
  // Before the registration: the first interrupt may come at once.
  if (SerialRxEndOfInterrupt != 0) {
    RxEndOfInterruptVia = Hardware;
    RxEndOfInterruptSource = Irq;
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

// In order of preference: the hardware interrupt interface when present, else the platform one.
constexpr RX_INTERFACE RxInterfaces[] = {
    {&EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID, ConnectHardware, WithdrawHardware},
    {&PLATFORM_INTERRUPT_PROTOCOL_GUID, ConnectPlatform, WithdrawPlatform},
};

} // namespace

EFI_STATUS DriverEntry(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  const RX_INTERFACE *Kind = nullptr;
  VOID *Interface = nullptr;
  for (const RX_INTERFACE &Candidate : RxInterfaces) {
    Interface = ProtocolLocate(*Candidate.Guid);
    if (Interface != nullptr) {
      Kind = &Candidate;
      break;
    }
  }
  if (Kind == nullptr) {
    return EFI_NOT_FOUND;
  }

  UINT32 Irq = UartGetIrq();

  EFI_STATUS Status = FifoCreate(1, SerialRxBufferEntries, &RxFifo);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  bool Connected = Kind->Connect(Interface, Irq);

  Status = BootServicesTable->InstallMultipleProtocolInterfaces(
      &SerialHandle, GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID), &SerialIo,
      GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &SerialDevicePath, nullptr);
  if (EFI_ERROR(Status)) {
    // The firmware unloads a driver whose entry fails: undo in reverse, so no interrupt leads
    // into its code and no pool of its own is left. The ring goes once nothing can fill it.
    if (Connected) {
      Kind->Withdraw(Interface, Irq);
    }
    FifoDestroy(RxFifo);
    RxFifo = nullptr;
  }
  return Status;
}
