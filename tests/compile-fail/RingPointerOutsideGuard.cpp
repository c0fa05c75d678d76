// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ring's pointers change only while an IRQS_MASKED guard is alive: the same change without
// one is refused by clang's thread-safety analysis.
#include "LegacySerialDxe/SerialFifo.h"

VOID EmptyRingMasked(SERIAL_FIFO *Fifo) {
  IRQS_MASKED Masked;
  Fifo->WritePtr = Fifo->ReadPtr;
}

#ifdef LSD_COMPILE_FAIL
VOID EmptyRingUnmasked(SERIAL_FIFO *Fifo) {
  Fifo->WritePtr = Fifo->ReadPtr;
}
#endif
