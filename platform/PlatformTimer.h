// The platform timer block, whose free-running counter is the performance counter.
#pragma once

#include "firmware/Uefi.h"

extern UINT32 TimerBase;

inline constexpr UINT32 TimerInputClockHz = 200000000;
inline constexpr UINT32 TimerTickHz = 1000000;

// Timer block registers, offsets from TimerBase. Only the prescaler's role is known to the
// driver; the others are named by offset and programmed with the platform's fixed values.
inline constexpr UINT32 TIMER_PRESCALER = 0x00;
inline constexpr UINT32 TIMER_REG_08 = 0x08;
inline constexpr UINT32 TIMER_REG_0C = 0x0C;
inline constexpr UINT32 TIMER_REG_40 = 0x40;
inline constexpr UINT32 TIMER_REG_44 = 0x44;
inline constexpr UINT32 TIMER_REG_48 = 0x48;
inline constexpr UINT32 TIMER_REG_60 = 0x60;
inline constexpr UINT32 TIMER_REG_64 = 0x64;
inline constexpr UINT32 TIMER_REG_68 = 0x68;
inline constexpr UINT32 TIMER_REG_A0 = 0xA0;
inline constexpr UINT32 TIMER_REG_A8 = 0xA8;

// Bit 0 of TIMER_REG_40 set: the block is already running and is left alone.
inline constexpr UINT32 TIMER_STARTED = 1U << 0;

EFI_STATUS PlatformTimerStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Counter range and rate; either pointer may be null.
UINT64 PerformanceCounterProperties(UINT64 *StartValue, UINT64 *EndValue);
