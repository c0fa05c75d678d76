// The CPU port: the control field (bits 0-7) of the program status register.
#pragma once

#include "Uefi.h"

UINT32 CpuReadControl();
VOID CpuWriteControl(UINT32 Control);
