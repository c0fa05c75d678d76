// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform timer block, whose free-running counter is the performance counter.
#pragma once

#include "RegisterWindow.h"

extern UINT32 TimerBase;

inline constexpr UINT32 TimerInputClockHz = 200000000;
inline constexpr UINT32 TimerTickHz = 1000000;

// Timer block registers, offsets from TimerBase. The platform names none but the prescaler, so
// the others are named by offset; the driver writes them the platform's fixed values in the
// platform's order (PlatformTimerStart). The block answers reads of +0x40 and +0xA0 only: the
// others are write-only to the driver.

inline constexpr WriteOnlyRegister<0x00> TIMER_PRESCALER{};
inline constexpr WriteOnlyRegister<0x08> TIMER_REG_08{};
inline constexpr WriteOnlyRegister<0x0C> TIMER_REG_0C{};
inline constexpr ReadModifyWriteRegister<0x40> TIMER_REG_40{};
inline constexpr WriteOnlyRegister<0x44> TIMER_REG_44{};
inline constexpr WriteOnlyRegister<0x48> TIMER_REG_48{};
inline constexpr WriteOnlyRegister<0x60> TIMER_REG_60{};
inline constexpr WriteOnlyRegister<0x64> TIMER_REG_64{};
inline constexpr WriteOnlyRegister<0x68> TIMER_REG_68{};
inline constexpr ReadModifyWriteRegister<0xA0> TIMER_REG_A0{};
inline constexpr WriteOnlyRegister<0xA8> TIMER_REG_A8{};

// Bit 0 of TIMER_REG_40 set: the block is already running and is left alone.
inline constexpr UINT32 TIMER_STARTED = 1U << 0;

EFI_STATUS PlatformTimerStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Counter range and rate; either pointer may be null.
UINT64 PerformanceCounterProperties(UINT64 *StartValue, UINT64 *EndValue);
