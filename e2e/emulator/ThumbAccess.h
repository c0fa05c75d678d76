// SPDX-License-Identifier: BSD-2-Clause-Patent
// Decodes the Thumb load or store that faulted on a trapped page, so that the device emulator can
// perform it and resume after it: the forms the driver image contains, 16- and 32-bit, immediate
// and register offsets, pre- and post-indexed with writeback.
#pragma once

#include "firmware/Uefi.h"

struct THUMB_ACCESS {
  bool Load;
  UINT8 Size;     // bytes: 1, 2 or 4
  UINT8 Length;   // bytes of the instruction: 2 or 4
  UINT8 Rt;       // register loaded or stored
  UINT8 Rn;       // base register
  bool WriteBack; // Rn takes NewBase after the access
  UINT32 Address; // what the instruction addresses
  UINT32 NewBase;
};

// Registers as the abort handler saved them: R0-R12, SP, LR, PC (the faulting instruction).
// False for an instruction this decoder does not know, or one based on PC.
bool ThumbDecodeAccess(UINT16 First, UINT16 Second, const UINT32 *Regs, THUMB_ACCESS *Out);

// The same for an ARM-state instruction (the firmware's own code): LDR, STR, LDRB, STRB with an
// immediate or an LSL-shifted register offset, LDRH and STRH, offset, pre- and post-indexed.
bool ArmDecodeAccess(UINT32 Instruction, const UINT32 *Regs, THUMB_ACCESS *Out);

// The IT state of CPSR moved on by one instruction, as the processor does after each one in an IT
// block.
UINT32 ThumbAdvanceIt(UINT32 Cpsr);
