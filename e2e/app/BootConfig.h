// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot's config file, \E2E.CFG on the boot disk: "timer40=N", the preset of the timer's
// +0x40, and then "load=volume" when the firmware's dispatcher is to start the driver from its
// firmware volume, or "client=NAME" when the boot runs that boot loader after the driver instead
// of the checks. A line "compare=0xPL011,0xALIAS" after those makes the boot the comparison of
// the consoles after the start-up (with 0 for the PL011: of our console alone). A last line
// "gdb=hold" has the application wait after loading the driver, for a debugger. A line
// "conform=1" makes the boot the conformance table of our Serial I/O and the stock one.
#pragma once

#include "Checks.h"

struct BOOT_CONFIG {
  // +0x40 of the timer before the first load.
  UINT32 TimerPreset;
  bool DriverFromVolume;
  // The boot loader run after the driver, or null.
  const CLIENT *Client;
  bool CompareMode;
  UINT32 Pl011Address;
  UINT32 Pl011Alias;
  bool GdbHold;
  bool ConformMode;
};

// Reads the file into Config, with an INFO line of what it chose and the PASS or FAIL line of
// "config"; false when it cannot be read or holds what this application does not know.
bool ReadConfig(BOOT_CONFIG *Config);
