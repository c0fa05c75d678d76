// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated platform: firmware, CPU, bus with the four UARTs and the timer block, and both
// interrupt controllers, wired as on the board. The live machine backs the driver's two ports.
#pragma once

#include <cstdint>
#include <memory>

#include "Bus.h"
#include "Cpu.h"
#include "Firmware.h"
#include "InterruptControllers.h"
#include "Journal.h"
#include "UartModel.h"
#include "platform/Platform.h"

namespace sim {

struct MachineOptions {
  // Which interrupt interfaces the firmware publishes.
  bool HardwareInterrupt = true;
  bool PlatformInterrupt = false;
  // What the journal and the bus keep: by default the newest quarter million entries and
  // accesses at least, so that a run that goes on and on stays within memory; a test that needs
  // more raises the bound, and harnesses that check only against a model need neither.
  Recording Journal = Recording::Bounded;
  size_t JournalBound = 1U << 18;
};

class Machine {
public:
  // Where the CPU reaches the UARTs and the timer block, and the UARTs' interrupts, as the
  // platform's description gives them.
  static constexpr uint32_t UartWindowBase = PlatformWindowOffset + PlatformUartBases[0];
  static constexpr uint32_t TimerWindowBase = PlatformWindowOffset + PlatformTimerBase;
  static constexpr uint32_t UartIrq(unsigned Index) {
    return PlatformIrqOf(PlatformUartBases[Index]);
  }
  // UART n raises interrupt FirstUartIrq + n.
  static constexpr uint32_t FirstUartIrq = PlatformIrqOf(PlatformUartBases[0]);

  explicit Machine(MachineOptions Options = {});
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // The machine that the driver's ports reach; faults when none is live.
  static Machine &Live() {
    if (LiveMachine == nullptr) {
      NoneLive();
    }
    return *LiveMachine;
  }

  // Back to the state of a new machine with these options, keeping what the models allocated.
  // Regions mapped on the bus after construction stay mapped.
  void Reset(MachineOptions Options = {});

  Journal Log;
  Bus Memory{Log};
  Cpu Processor{Log};
  Firmware Uefi{Log};
  InterruptRouter Router{Processor, Log};
  HardwareInterruptController HardwareIrq{Router, Log};
  PlatformInterruptController PlatformIrq{Router, Log};
  UartModel Uart[4]{UartModel("UART0"), UartModel("UART1"), UartModel("UART2"), UartModel("UART3")};
  TimerModel Timer;

private:
  [[noreturn]] static void NoneLive();
  void Publish(const MachineOptions &Options);
  static inline Machine *LiveMachine = nullptr;

public:
  static constexpr uint32_t UartAddress(unsigned Index, uint32_t Offset) {
    return PlatformWindowOffset + PlatformUartBases[Index] + Offset;
  }
};

} // namespace sim
