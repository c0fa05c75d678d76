// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's own entry: connects the serial UART's receive interrupt to the ring and publishes
// the Serial I/O service.
#pragma once

#include "SerialFifo.h"
#include "firmware/InterruptProtocols.h"

extern EFI_HANDLE SerialHandle;
extern SERIAL_FIFO *RxFifo;
// Set when the image is built to end its interrupt (LSD_SERIAL_RX_END_OF_INTERRUPT) and the
// handler is connected through the hardware interface; the platform interface has no such call.
extern EFI_HARDWARE_INTERRUPT_PROTOCOL *RxEndOfInterruptVia;

EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Interrupt context, IRQs masked. Moves every waiting byte into RxFifo; a byte that finds the
// ring full is dropped. Then, with RxEndOfInterruptVia set, ends the interrupt of Source.
VOID EFIAPI RxInterruptHandler(HARDWARE_INTERRUPT_SOURCE Source, EFI_SYSTEM_CONTEXT Context);
// The same, as the platform interrupt interface calls it.
VOID EFIAPI RxInterruptThunk();
