// SPDX-License-Identifier: BSD-2-Clause-Patent
// Register block of one UART: its registers, with the access the driver has to each, and the bits
// the driver uses.
#pragma once

#include "RegisterWindow.h"

inline constexpr ReadOnlyRegister<0x04> UART_STATUS{};
inline constexpr WriteOnlyRegister<0x0C> UART_INT_CLEAR{};
inline constexpr ReadModifyWriteRegister<0x10> UART_INT_ENABLE{};
inline constexpr WriteOnlyRegister<0x14> UART_TX_DATA{};
inline constexpr ReadOnlyRegister<0x18> UART_RX_DATA{};

// UART_STATUS bits.
inline constexpr UINT32 TX_READY = 1U << 2;
inline constexpr UINT32 RX_EMPTY = 1U << 4;
inline constexpr UINT32 TX_FULL = 1U << 7;

// The interrupt causes the driver enables in UART_INT_ENABLE and clears in UART_INT_CLEAR, where
// they are the same bits. The platform's description of the UART gives them only together, as
// the mask 0x206 of bits 1, 2 and 9, and not what each one signals: they are named by position.
inline constexpr UINT32 UART_INT_BIT1 = 1U << 1;
inline constexpr UINT32 UART_INT_BIT2 = 1U << 2;
inline constexpr UINT32 UART_INT_BIT9 = 1U << 9;
inline constexpr UINT32 UART_INT_MASK = UART_INT_BIT1 | UART_INT_BIT2 | UART_INT_BIT9;
static_assert(UART_INT_MASK == 0x206);

inline constexpr UINT32 UartCount = 4;
