#include "Interrupts.h"

constinit IRQ_MASK IrqMask;
