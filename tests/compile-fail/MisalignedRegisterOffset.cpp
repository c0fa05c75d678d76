// SPDX-License-Identifier: BSD-2-Clause-Patent
// A register's offset is that of an aligned 32-bit word: a mistyped offset is refused where the
// register is declared.
#include "platform/RegisterWindow.h"

inline constexpr ReadModifyWriteRegister<0x44> Aligned{};

#ifdef LSD_COMPILE_FAIL
inline constexpr ReadModifyWriteRegister<0x46> Misaligned{};
#endif
