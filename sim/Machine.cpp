// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Machine.h"

#include <cstdlib>
#include <string>

#include "Fault.h"
#include "firmware/Guids.h"

namespace sim {

Machine::Machine(MachineOptions Options) {
  if (LiveMachine != nullptr) {
    Fault("a second simulated machine while one is live");
  }
  LiveMachine = this;

  // The handlers hold this and references into the Uart array, so they rely on a Machine never
  // being copied or moved.
  for (unsigned I = 0; I < 4; ++I) {
    Memory.Map(UartAddress(I, 0), UartModel::BlockSize, Uart[I], "UART" + std::to_string(I));
    UartModel &Model = Uart[I];
    Router.ConnectLine(UartIrq(I), [&Model] { return Model.IrqLine(); });
    Model.LineChanged = [this] { Router.Deliver(); };
    // Outside the receive handler, the driver polls a status only in Write's transmit wait.
    Model.Poller = [this] {
      return std::string(Processor.InIrq() ? "the receive handler" : "Write");
    };
    Model.Arrived = [this, I](size_t Count) {
      // UartModel::Receive reports each byte with a count of 1, so three bytes sent to UART 2 give
      // three entries with A = 2 and B = 1.
      Log.Add({Entry::Arrival, 0, false, I, static_cast<uint32_t>(Count)});
    };
  }
  Memory.Map(TimerWindowBase, TimerModel::BlockSize, Timer, "timer");
  Processor.Unmasked = [this] { Router.Deliver(); };
  Publish(Options);
}

void Machine::Publish(const MachineOptions &Options) {
  Log.SetRecording(Options.Journal, Options.JournalBound);
  if (Options.HardwareInterrupt) {
    Uefi.Publish(EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID, HardwareIrq.Protocol());
  }
  if (Options.PlatformInterrupt) {
    Uefi.Publish(PLATFORM_INTERRUPT_PROTOCOL_GUID, PlatformIrq.Protocol());
  }
}

// The constructor's wiring survives, because UartModel::Reset leaves LineChanged, Arrived and
// Poller in place, while OnTransmit and AfterAccess are dropped. Publish comes last, to offer the
// chosen protocols on firmware already reset.
void Machine::Reset(MachineOptions Options) {
  Log.Reset();
  Memory.ClearAccesses();
  Memory.AfterAccess = nullptr;
  Processor.Reset();
  Router.Reset();
  HardwareIrq.Reset();
  PlatformIrq.Reset();
  for (UartModel &Model : Uart) {
    Model.Reset();
  }
  Timer.Reset();
  Uefi.Reset();
  Publish(Options);
}

Machine::~Machine() {
  LiveMachine = nullptr;
}

void Machine::NoneLive() {
  Fault("device or CPU access with no simulated machine live");
  // Keeps the [[noreturn]] promise should Fault return; Live would otherwise go on to dereference
  // null.
  std::abort();
}

} // namespace sim
