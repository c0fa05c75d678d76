// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ARM backends on the processor itself, run as a 32-bit ARM Linux program (under qemu-arm):
// the memory port on words of ordinary memory, the CPU port in user mode.
#include <gtest/gtest.h>

#include <cstdint>

#include "firmware/Uefi.h"
#include "ports/CpuPort.h"
#include "ports/MemoryPort.h"

namespace {

static_assert(sizeof(void *) == 4, "the memory port takes 32-bit addresses");

UINT32 AddressOf(volatile UINT32 &Word) {
  return static_cast<UINT32>(reinterpret_cast<uintptr_t>(&Word));
}

TEST(ArmMemoryPortTest, ReadsAndWritesExactlyTheWordAtTheAddress) {
  alignas(4) volatile UINT32 Words[3] = {0x01010101, 0x02020202, 0x03030303};

  MmioWrite32(AddressOf(Words[1]), 0x11223344);
  EXPECT_EQ(Words[0], 0x01010101U);
  EXPECT_EQ(Words[1], 0x11223344U);
  EXPECT_EQ(Words[2], 0x03030303U);

  Words[2] = 0xA5A55A5A;
  EXPECT_EQ(MmioRead32(AddressOf(Words[2])), 0xA5A55A5AU);
}

constexpr UINT32 ModeBits = 0x1F, UserMode = 0x10, IrqBit = 0x80;

// User mode cannot change the control field: the processor ignores the write's control bits
// there, so this shows only that the read sees the field and that the write runs without a
// fault and changes nothing. What a write changes is shown on the simulated processor
// (SimPortTest) and in the firmware boot, which runs the image in a privileged mode.
TEST(ArmCpuPortTest, ReadsTheUserModeControlFieldAndItsWriteRunsWithoutEffect) {
  UINT32 Control = CpuReadControl() & 0xFF;
  EXPECT_EQ(Control & ModeBits, UserMode);
  EXPECT_EQ(Control & IrqBit, 0U) << "user code runs with IRQs unmasked";

  CpuWriteControl(Control | IrqBit);
  EXPECT_EQ(CpuReadControl() & 0xFF, Control);
}

} // namespace
