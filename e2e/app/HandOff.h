// SPDX-License-Identifier: BSD-2-Clause-Patent
// The hand-off to an operating system: a boot loader on our port starts a kernel whose EFI stub
// calls ExitBootServices. An event of that call reports what the firmware leaves behind for the
// runner to compare with what the operating system finds.
#pragma once

#include "Typist.h"

// From ExitBootServices on, in this order: what the interrupt controller holds for the UART's
// interrupt (checked: neither pending nor active), the UART's enables and what the driver
// received, the trace buffer's header as the configuration table gives it, what our transmitter
// sent since Typist started, under Client, and the DONE line. The lines go straight to the
// machine's PL011, which the kernel's console takes over after them. False, with a FAIL line,
// when the event cannot be made.
bool ReportAtHandOff(const char *Client, const TYPIST *Typist);
