// Register block of one UART: offsets from its base, and the bits the driver uses.
#pragma once

#include "firmware/Uefi.h"

inline constexpr UINT32 UART_STATUS = 0x04;
inline constexpr UINT32 UART_INT_CLEAR = 0x0C;
inline constexpr UINT32 UART_INT_ENABLE = 0x10;
inline constexpr UINT32 UART_TX_DATA = 0x14;
inline constexpr UINT32 UART_RX_DATA = 0x18;

// UART_STATUS bits.
inline constexpr UINT32 TX_READY = 1U << 2;
inline constexpr UINT32 RX_EMPTY = 1U << 4;
inline constexpr UINT32 TX_FULL = 1U << 7;

// Interrupt causes, the same bits for clearing and enabling.
inline constexpr UINT32 UART_INT_MASK = 0x206;

inline constexpr UINT32 UartCount = 4;
