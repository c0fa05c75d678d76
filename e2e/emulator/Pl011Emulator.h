// SPDX-License-Identifier: BSD-2-Clause-Patent
// The machine's own UART, a PL011, taken over by the PL011 model inside the firmware: its page
// faults on every access and the device emulator hands each one to the model, which starts from
// the registers the firmware had programmed into the real device. What the firmware transmits is
// counted and passed on to the real PL011 through a second mapping of its page, so the firmware's
// log still shows it. Bytes fed with EmuFeed arrive at the model's receiver while it is the
// feed's target. The model's interrupt line is not wired: the firmware polls this UART.
#pragma once

#include "e2e/common/E2eUefi.h"

// Takes over the PL011 at Address with a receive FIFO of FifoDepth entries; Alias is an unused
// page that becomes the way to the real device. False, with Why set, when that fails.
bool Pl011EmuStart(UINT32 Address, UINT32 Alias, UINT32 FifoDepth, const char **Why);
// Another FIFO depth, the programmed registers kept; what waits in the FIFO is dropped.
VOID Pl011EmuSetDepth(UINT32 FifoDepth);
// Fed bytes arrive at the PL011 (true) or at the serial UART (false).
VOID Pl011EmuFeedTarget(bool Pl011);
// The real device back, as it was before the start.
VOID Pl011EmuStop();

UINT32 Pl011EmuLost();        // frames dropped to overrun since the depth was set
UINT32 Pl011EmuMostWaiting(); // the most frames that waited in the FIFO since then
UINT32 Pl011EmuTxCount();     // bytes the firmware transmitted since the start
