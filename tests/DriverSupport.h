// SPDX-License-Identifier: BSD-2-Clause-Patent
// Support shared by the tests, the fuzz targets and the benchmarks, which run the driver many
// times in one process over the simulated board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "LegacySerialDxe/Settings.h"
#include "platform/RegisterWindow.h"
#include "sim/Machine.h"

// The driver's module globals back at their image values, as a fresh load of the image has them.
void ResetDriverGlobals();

// Where the build's settings put the serial port on the simulated board.
inline constexpr unsigned SerialUart = SerialPortIndex;
inline constexpr uint32_t SerialIrq = sim::Machine::UartIrq(SerialPortIndex);
inline constexpr uint32_t SerialRegister(uint32_t Offset) {
  return sim::Machine::UartAddress(SerialPortIndex, Offset);
}
template <UINT32 Offset, RegisterAccess Access>
constexpr uint32_t SerialRegister(Register<Offset, Access> /*Register*/) {
  return SerialRegister(Offset);
}
// Bytes the receive ring holds: two fewer than its entries.
inline constexpr size_t RingCapacity = SerialRxBufferEntries - 2;

// The interrupt interface that the firmware offers the driver: the tests run over each.
enum class Via { Hardware, Platform };
const char *ViaName(Via Interface);
inline std::ostream &operator<<(std::ostream &Out, Via Interface) {
  return Out << ViaName(Interface);
}
sim::MachineOptions OptionsFor(Via Interface, sim::MachineOptions Others = {});
