// SPDX-License-Identifier: BSD-2-Clause-Patent
// A ring of fixed-size elements between one producer in interrupt context and one consumer.
// Every change to its pointers is made with IRQs masked, which the compiler checks. The slot at
// LastSlot is never used, so a ring of ElementCount entries holds ElementCount - 2 elements.
#pragma once

#include "firmware/Interrupts.h"
#include "firmware/Uefi.h"

inline constexpr UINT32 SERIAL_FIFO_SIGNATURE = 0x6F666966; // "fifo"

struct SERIAL_FIFO {
  UINT32 Signature;
  UINT32 ElementSize;
  UINT32 ElementCount;
  UINT8 *Buffer;
  UINT8 *LastSlot;
  UINT8 *WritePtr IRQ_GUARDED;
  UINT8 *ReadPtr IRQ_GUARDED;
};
static_assert(sizeof(VOID *) != 4 || sizeof(SERIAL_FIFO) == 7 * sizeof(UINT32));

// EFI_INVALID_PARAMETER for a zero element size, fewer than 2 entries or storage beyond 32 bits;
// EFI_OUT_OF_RESOURCES when pool is short. *Fifo is written only on success.
EFI_STATUS FifoCreate(UINT32 ElementSize, UINT32 ElementCount, SERIAL_FIFO **Fifo);
// Returns the record and storage of a ring that nothing puts into or gets from any more.
VOID FifoDestroy(SERIAL_FIFO *Fifo);
// Any context; runs with IRQs masked and restores the caller's mask state. EFI_OUT_OF_RESOURCES
// when full: the new element is the one dropped.
EFI_STATUS FifoPut(SERIAL_FIFO *Fifo, const VOID *Element);
// Any context; runs with IRQs masked and restores the caller's mask state. EFI_NOT_READY when
// empty, leaving *Element untouched.
EFI_STATUS FifoGet(SERIAL_FIFO *Fifo, VOID *Element);
// Unmasked read: a hint that FifoGet confirms.
BOOLEAN FifoIsEmpty(const SERIAL_FIFO *Fifo);
