// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SerialFifo.h"

#include "firmware/Memory.h"
#include "firmware/Pool.h"

namespace {

// Elements of one byte, the serial ring's, move without a call.
[[gnu::always_inline]] inline VOID CopyElement(UINT8 *Dest, const UINT8 *Src, UINT32 ElementSize) {
  if (ElementSize == 1) {
    *Dest = *Src;
  } else {
    (VOID) MemCopy(Dest, Src, ElementSize);
  }
}

} // namespace

// Sets the pointers unmasked: no interrupt can reach the ring before this returns it.
LSD_NO_MASK_CHECK EFI_STATUS FifoCreate(UINT32 ElementSize, UINT32 ElementCount,
                                        SERIAL_FIFO **Fifo) {
  UINT64 StorageBytes = UINT64{ElementSize} * ElementCount;
  if (ElementSize == 0 || ElementCount < 2 || StorageBytes > 0xFFFFFFFFULL) {
    return EFI_INVALID_PARAMETER;
  }

  auto *Record = static_cast<SERIAL_FIFO *>(PoolAllocateZeroed(sizeof(SERIAL_FIFO)));
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record->Signature = SERIAL_FIFO_SIGNATURE;
  Record->ElementSize = ElementSize;
  Record->ElementCount = ElementCount;

  auto *Storage = static_cast<UINT8 *>(PoolAllocateZeroed(static_cast<UINTN>(StorageBytes)));
  if (Storage == nullptr) {
    PoolFree(Record);
    return EFI_OUT_OF_RESOURCES;
  }
  Record->Buffer = Storage;
  Record->LastSlot = Storage + (StorageBytes - ElementSize);
  Record->WritePtr = Storage;
  Record->ReadPtr = Storage;
  *Fifo = Record;
  return EFI_SUCCESS;
}

VOID FifoDestroy(SERIAL_FIFO *Fifo) {
  PoolFree(Fifo->Buffer);
  PoolFree(Fifo);
}

// Each reads the record's fields once, before the element's bytes move: a byte store could
// alias any of them and would otherwise force the fields to be read again.
EFI_STATUS FifoPut(SERIAL_FIFO *Fifo, const VOID *Element) {
  IRQS_MASKED Masked;
  UINT8 *Write = Fifo->WritePtr;
  UINT32 Size = Fifo->ElementSize;
  UINT8 *Next = Write + Size;
  if (Next == Fifo->LastSlot) {
    Next = Fifo->Buffer;
  }
  if (Next == Fifo->ReadPtr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyElement(Write, static_cast<const UINT8 *>(Element), Size);
  Fifo->WritePtr = Next;
  return EFI_SUCCESS;
}

EFI_STATUS FifoGet(SERIAL_FIFO *Fifo, VOID *Element) {
  IRQS_MASKED Masked;
  UINT8 *Read = Fifo->ReadPtr;
  if (Read == Fifo->WritePtr) {
    return EFI_NOT_READY;
  }
  UINT32 Size = Fifo->ElementSize;
  UINT8 *Next = Read + Size;
  if (Next == Fifo->LastSlot) {
    Next = Fifo->Buffer;
  }
  CopyElement(static_cast<UINT8 *>(Element), Read, Size);
  Fifo->ReadPtr = Next;
  return EFI_SUCCESS;
}

// A read without the mask: either pointer may move under it, so the answer is only a hint.
LSD_NO_MASK_CHECK BOOLEAN FifoIsEmpty(const SERIAL_FIFO *Fifo) {
  return Fifo->WritePtr == Fifo->ReadPtr ? TRUE : FALSE;
}
