#include "SerialFifo.h"

#include "firmware/Interrupts.h"
#include "firmware/Memory.h"
#include "firmware/Pool.h"

EFI_STATUS FifoCreate(UINT32 ElementSize, UINT32 ElementCount, SERIAL_FIFO **Fifo) {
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

EFI_STATUS FifoPut(SERIAL_FIFO *Fifo, const VOID *Element) {
  BOOLEAN State = InterruptsSaveAndDisable();
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  UINT8 *Next = Fifo->WritePtr + Fifo->ElementSize;
  if (Next == Fifo->LastSlot) {
    Next = Fifo->Buffer;
  }
  if (Next != Fifo->ReadPtr) {
    MemCopy(Fifo->WritePtr, Element, Fifo->ElementSize);
    Fifo->WritePtr = Next;
    Status = EFI_SUCCESS;
  }
  InterruptsRestore(State);
  return Status;
}

EFI_STATUS FifoGet(SERIAL_FIFO *Fifo, VOID *Element) {
  BOOLEAN State = InterruptsSaveAndDisable();
  EFI_STATUS Status = EFI_NOT_READY;
  if (Fifo->WritePtr != Fifo->ReadPtr) {
    MemCopy(Element, Fifo->ReadPtr, Fifo->ElementSize);
    Fifo->ReadPtr += Fifo->ElementSize;
    if (Fifo->ReadPtr == Fifo->LastSlot) {
      Fifo->ReadPtr = Fifo->Buffer;
    }
    Status = EFI_SUCCESS;
  }
  InterruptsRestore(State);
  return Status;
}

BOOLEAN FifoIsEmpty(const SERIAL_FIFO *Fifo) {
  return Fifo->WritePtr == Fifo->ReadPtr ? TRUE : FALSE;
}
