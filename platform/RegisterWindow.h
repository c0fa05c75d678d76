// Every device register is reached at its bus address plus RegisterWindowOffset.
#pragma once

#include "firmware/Uefi.h"

extern UINT32 RegisterWindowOffset;

UINT32 RegRead32(UINT32 Address);
UINT32 RegWrite32(UINT32 Address, UINT32 Value);
