// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated backends reach the live machine: each memory-port call is one bus access of the
// word asked for, and the CPU port reads and writes the simulated processor's control field.
#include <gtest/gtest.h>

#include "ports/CpuPort.h"
#include "ports/MemoryPort.h"
#include "sim/Machine.h"

namespace {

constexpr uint32_t RamBase = 0x1000;

TEST(SimMemoryPortTest, EachCallIsOneAccessOfTheWordAtTheAddress) {
  sim::Machine M;
  sim::RamModel Ram(16);
  M.Memory.Map(RamBase, 16, Ram, "RAM");

  MmioWrite32(RamBase + 4, 0x11223344);
  EXPECT_EQ(Ram.Read(0), 0U);
  EXPECT_EQ(Ram.Read(4), 0x11223344U);
  EXPECT_EQ(Ram.Read(8), 0U);

  Ram.Write(8, 0xA5A55A5A);
  EXPECT_EQ(MmioRead32(RamBase + 8), 0xA5A55A5AU);
  EXPECT_EQ(M.Memory.Accesses(), (std::vector<sim::BusAccess>{{true, RamBase + 4, 0x11223344},
                                                              {false, RamBase + 8, 0xA5A55A5A}}));
}

TEST(SimCpuPortTest, ReadsAndWritesTheSimulatedControlField) {
  sim::Machine M;
  M.Processor.SetIrqMasked(false);
  UINT32 Unmasked = CpuReadControl();
  EXPECT_EQ(Unmasked, sim::Cpu::ModeSvc);

  CpuWriteControl(Unmasked | sim::Cpu::IrqBit);
  EXPECT_TRUE(M.Processor.IrqMasked());
  EXPECT_EQ(CpuReadControl(), Unmasked | sim::Cpu::IrqBit);

  CpuWriteControl(Unmasked);
  EXPECT_FALSE(M.Processor.IrqMasked());
  EXPECT_EQ(M.Processor.MaskChanges(), 2U);
}

} // namespace
