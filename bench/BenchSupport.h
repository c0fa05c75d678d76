// SPDX-License-Identifier: BSD-2-Clause-Patent
// Benchmark support: the driver's module globals back at their image values around a simulated
// machine with the boot services captured, as after the first step of start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "LegacySerialDxe/DriverEntry.h"
#include "LegacySerialDxe/ModuleEntry.h"
#include "LegacySerialDxe/Settings.h"
#include "firmware/ServiceTables.h"
#include "platform/UartRegisters.h"
#include "sim/Machine.h"
#include "tests/DriverSupport.h"
#include "trace/TraceBuffer.h"

namespace bench {

class Board {
public:
  explicit Board(sim::MachineOptions Options = {}) : M(Options) {
    ResetDriverGlobals();
    (void)CaptureServiceTables(M.Uefi.ImageHandle(), M.Uefi.SystemTable());
  }
  ~Board() { ResetDriverGlobals(); }
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  sim::UartModel &Serial() { return M.Uart[SerialUart]; }

  // Bytes that arrive as fast as the receive handler takes them: as many as the UART's FIFO holds
  // wait at once, and each read of RX_DATA lets the next one in, so that one run of the handler
  // drains them all, as it does while the line keeps it busy.
  void ArriveAsDrained(const std::vector<uint8_t> &Bytes) {
    Feed = Bytes;
    Fed = 0;
    while (Fed < Feed.size() && Serial().Waiting() < Serial().RxDepth()) {
      Serial().Receive(Feed[Fed++]);
    }
    M.Memory.AfterAccess = [this](const sim::BusAccess &A) {
      if (!A.IsWrite && A.Address == SerialRegister(UART_RX_DATA) && Fed < Feed.size()) {
        Serial().Receive(Feed[Fed++]);
      }
    };
  }

  // Drops what the machine recorded so far, so that long runs do not grow without bound.
  void Forget() {
    M.Log.Clear();
    M.Memory.ClearAccesses();
    Serial().ClearTransmitted();
  }

  sim::Machine M;

private:
  std::vector<uint8_t> Feed;
  size_t Fed = 0;
};

// A fixed pattern of Count bytes.
inline std::vector<uint8_t> Pattern(size_t Count) {
  std::vector<uint8_t> Bytes(Count);
  for (size_t I = 0; I < Count; ++I) {
    Bytes[I] = static_cast<uint8_t>(I * 7 + 1);
  }
  return Bytes;
}

} // namespace bench
