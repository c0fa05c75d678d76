// SPDX-License-Identifier: BSD-2-Clause-Patent
// The register window: where a platform address lands on the bus.
#include <string>
#include <vector>

#include "MachineFixture.h"
#include "platform/RegisterWindow.h"

namespace {

using sim::ReadOf;
using sim::WriteOf;
using Accesses = std::vector<sim::BusAccess>;

class RegisterWindowTest : public MachineTest {
protected:
  // Plain memory low in the address space, reached only when the window address wraps.
  sim::RamModel Ram{0x100};
  static constexpr UINT32 RamBase = 0x00001000;
  RegisterWindowTest() { M.Memory.Map(RamBase, 0x100, Ram, "low RAM"); }
};

TEST_F(RegisterWindowTest, AccessesLandAtTheAddressPlusTheWindowOffsetModulo32Bits) {
  struct CASE {
    UINT32 Address;
    UINT32 Bus;
  };
  const CASE Cases[] = {{0x00370410, 0xBD370410},
                        {0x00373800, 0xBD373800},
                        {0x00373800 + 0xFC, 0xBD3738FC},
                        {0x43000000 + RamBase + 8, RamBase + 8}};
  for (const CASE &C : Cases) {
    SCOPED_TRACE(sim::Hex(C.Address));
    M.Memory.ClearAccesses();
    const UINT32 Value = 0xA5000000u | C.Address >> 8;
    EXPECT_EQ(RegWrite32(C.Address, Value), Value);
    EXPECT_EQ(RegRead32(C.Address), Value);
    EXPECT_EQ(sim::WithoutReadValues(M.Memory.Accesses()),
              (Accesses{WriteOf(C.Bus, Value), ReadOf(C.Bus)}));
  }
}

} // namespace
