// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Interrupts.h"

constinit IRQ_MASK IrqMask;
