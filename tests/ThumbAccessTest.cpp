// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware boot's decoder of faulting Thumb loads and stores: each form the device emulator
// performs, from encodings the LLVM assembler produced, and the forms it must refuse.
#include <gtest/gtest.h>

#include "e2e/emulator/ThumbAccess.h"

namespace {

// R0-R12 hold 0x1000 times their number, SP 0xD000.
struct Registers {
  UINT32 R[16];
  Registers() {
    for (UINT32 I = 0; I < 16; ++I) {
      R[I] = 0x1000 * I;
    }
  }
};

// A 16-bit instruction fills First alone and leaves Second zero, with a Length of 2 in Want; a
// 32-bit one has its leading halfword in First and a Length of 4. Source only labels a failure, so
// it must be kept in step with the encoding by hand.
struct FORM {
  const char *Source;
  UINT16 First;
  UINT16 Second;
  THUMB_ACCESS Want;
};

// {Load, Size, Length, Rt, Rn, WriteBack, Address, NewBase}
const FORM Forms[] = {
    {"ldr r1, [r2, #8]", 0x6891, 0, {true, 4, 2, 1, 2, false, 0x2008, 0}},
    {"str r3, [r4, #124]", 0x67E3, 0, {false, 4, 2, 3, 4, false, 0x407C, 0}},
    {"ldr r5, [r6, r7]", 0x59F5, 0, {true, 4, 2, 5, 6, false, 0xD000, 0}},
    {"str r0, [r1, r2]", 0x5088, 0, {false, 4, 2, 0, 1, false, 0x3000, 0}},
    {"ldrb r1, [r2, #3]", 0x78D1, 0, {true, 1, 2, 1, 2, false, 0x2003, 0}},
    {"ldr r2, [sp, #16]", 0x9A04, 0, {true, 4, 2, 2, 13, false, 0xD010, 0}},
    {"ldr.w r8, [r9, #1028]", 0xF8D9, 0x8404, {true, 4, 4, 8, 9, false, 0x9404, 0}},
    {"str.w r10, [r11, #16]", 0xF8CB, 0xA010, {false, 4, 4, 10, 11, false, 0xB010, 0}},
    {"ldr r1, [r2, #-4]", 0xF852, 0x1C04, {true, 4, 4, 1, 2, false, 0x1FFC, 0x1FFC}},
    {"ldr r1, [r2, #4]!", 0xF852, 0x1F04, {true, 4, 4, 1, 2, true, 0x2004, 0x2004}},
    {"str r3, [r4], #-8", 0xF844, 0x3908, {false, 4, 4, 3, 4, true, 0x4000, 0x3FF8}},
    {"ldr.w r1, [r2, r3, lsl #2]", 0xF852, 0x1023, {true, 4, 4, 1, 2, false, 0xE000, 0}},
    {"ldrh.w r1, [r2, #2]", 0xF8B2, 0x1002, {true, 2, 4, 1, 2, false, 0x2002, 0}},
};

VOID ExpectAccess(const THUMB_ACCESS &Got, const THUMB_ACCESS &Want) {
  EXPECT_EQ(Got.Load, Want.Load);
  EXPECT_EQ(Got.Size, Want.Size);
  EXPECT_EQ(Got.Length, Want.Length);
  EXPECT_EQ(Got.Rt, Want.Rt);
  EXPECT_EQ(Got.Rn, Want.Rn);
  EXPECT_EQ(Got.WriteBack, Want.WriteBack);
  EXPECT_EQ(Got.Address, Want.Address);
  // NewBase counts only when the base register is written back. The row for ldr r1, [r2, #-4]
  // lists 0x1FFC with WriteBack false, and that value is not compared.
  if (Want.WriteBack) {
    EXPECT_EQ(Got.NewBase, Want.NewBase);
  }
}

// Each expected address follows from the register pattern. For ldr.w r1, [r2, r3, lsl #2] it is
// 0x2000 + (0x3000 << 2) = 0xE000; the post-indexed str r3, [r4], #-8 accesses 0x4000 and leaves
// 0x3FF8 in the base.
TEST(ThumbAccessTest, DecodesEachFormTheEmulatorPerforms) {
  Registers Regs;
  for (const FORM &Form : Forms) {
    SCOPED_TRACE(Form.Source);
    THUMB_ACCESS Got = {};
    ASSERT_TRUE(ThumbDecodeAccess(Form.First, Form.Second, Regs.R, &Got));
    ExpectAccess(Got, Form.Want);
  }
}

// The values a form lists have no place for sign extension or a second register, which rules out
// ldrsb and ldrd; the others use PC as the base or touch no memory. 0xF8DF differs from the
// accepted 0xF8D9 only in the base field, 15 instead of 9.
TEST(ThumbAccessTest, RefusesWhatItCannotPerform) {
  struct REFUSED {
    const char *Source;
    UINT16 First;
    UINT16 Second;
  };
  const REFUSED Refused[] = {
      {"ldrsb r1, [r2, r3]", 0x56D1, 0}, {"ldrd r0, r1, [r2]", 0xE9D2, 0x0001},
      {"ldr r0, [pc, #4]", 0x4801, 0},   {"ldr.w r0, [pc, #8]", 0xF8DF, 0x0008},
      {"adds r0, r1, r2", 0x1888, 0},
  };
  Registers Regs;
  for (const REFUSED &Case : Refused) {
    THUMB_ACCESS Got = {};
    EXPECT_FALSE(ThumbDecodeAccess(Case.First, Case.Second, Regs.R, &Got)) << Case.Source;
  }
}

// ARM-state forms, as the firmware's own code uses them on a trapped page.
TEST(ThumbAccessTest, DecodesTheArmForms) {
  struct ARM_FORM {
    const char *Source;
    UINT32 Code;
    THUMB_ACCESS Want;
  };
  // Offsets may be subtracted, and the address wraps at 32 bits: str r0, [r1, -r2] gives 0x1000 -
  // 0x2000 = 0xFFFFF000.
  const ARM_FORM ArmForms[] = {
      {"ldr r0, [r0]", 0xE5900000, {true, 4, 4, 0, 0, false, 0x0000, 0}},
      {"ldr r1, [r2, #8]", 0xE5921008, {true, 4, 4, 1, 2, false, 0x2008, 0}},
      {"str r3, [r4, #-4]", 0xE5043004, {false, 4, 4, 3, 4, false, 0x3FFC, 0}},
      {"ldrb r5, [r6, #3]", 0xE5D65003, {true, 1, 4, 5, 6, false, 0x6003, 0}},
      {"strb r7, [r8]", 0xE5C87000, {false, 1, 4, 7, 8, false, 0x8000, 0}},
      {"ldr r1, [r2, #4]!", 0xE5B21004, {true, 4, 4, 1, 2, true, 0x2004, 0x2004}},
      {"str r3, [r4], #-8", 0xE4043008, {false, 4, 4, 3, 4, true, 0x4000, 0x3FF8}},
      {"ldr r5, [r6, r7]", 0xE7965007, {true, 4, 4, 5, 6, false, 0xD000, 0}},
      {"ldr r1, [r2, r3, lsl #2]", 0xE7921103, {true, 4, 4, 1, 2, false, 0xE000, 0}},
      {"str r0, [r1, -r2]", 0xE7010002, {false, 4, 4, 0, 1, false, 0xFFFFF000, 0}},
      {"ldrh r1, [r2, #2]", 0xE1D210B2, {true, 2, 4, 1, 2, false, 0x2002, 0}},
      {"strh r3, [r4, #-6]", 0xE14430B6, {false, 2, 4, 3, 4, false, 0x3FFA, 0}},
      {"ldrh r5, [r6, r7]", 0xE19650B7, {true, 2, 4, 5, 6, false, 0xD000, 0}},
      {"ldrh r1, [r2], #2", 0xE0D210B2, {true, 2, 4, 1, 2, true, 0x2000, 0x2002}},
  };
  Registers Regs;
  for (const ARM_FORM &Form : ArmForms) {
    SCOPED_TRACE(Form.Source);
    THUMB_ACCESS Got = {};
    ASSERT_TRUE(ArmDecodeAccess(Form.Code, Regs.R, &Got));
    ExpectAccess(Got, Form.Want);
  }
  // The lsr #2 load, 0xE7921123, differs from the accepted lsl #2 load, 0xE7921103, only in bit 5,
  // so the decoder must check the shift type and not just the amount.
  const struct {
    const char *Source;
    UINT32 Code;
  } Refused[] = {
      {"ldr r0, [pc, #4]", 0xE59F0004},         {"ldrsb r1, [r2]", 0xE1D210D0},
      {"ldrd r0, r1, [r2]", 0xE1C200D0},        {"ldrt r0, [r1], #0", 0xE4B10000},
      {"ldr r1, [r2, r3, lsr #2]", 0xE7921123}, {"add r0, r1, r2", 0xE0810002},
  };
  for (const auto &Case : Refused) {
    THUMB_ACCESS Got = {};
    EXPECT_FALSE(ArmDecodeAccess(Case.Code, Regs.R, &Got)) << Case.Source;
  }
}

// ITSTATE[1:0] lives in CPSR[26:25], ITSTATE[7:2] in CPSR[15:10].
constexpr UINT32 WithIt(UINT32 Cpsr, UINT32 It) {
  // The parts are only ORed in, so Cpsr must come with both fields clear. An ITSTATE of 0xA6 adds
  // 2 << 25 = 0x04000000 and 0x29 << 10 = 0xA400.
  return Cpsr | ((It & 3) << 25) | ((It >> 2) << 10);
}

TEST(ThumbAccessTest, MovesTheItStateOnByOneInstruction) {
  constexpr UINT32 Thumb = 0x20, SvcMode = 0x13, Flags = 0x60000000;
  // Whole words are compared, so the flags, the Thumb bit and the mode must come through
  // unchanged.
  constexpr UINT32 Base = Thumb | SvcMode | Flags;
  const struct {
    UINT32 Before;
    UINT32 After;
  } Steps[] = {
      {0x00, 0x00}, // outside an IT block
      {0x04, 0x08}, // ITT EQ, first instruction: the second is still conditional
      {0x08, 0x00}, // its last instruction ends the block
      {0x1C, 0x18}, // longer blocks: the low five bits shift, the top three stay
      {0xA6, 0xAC},
  };
  // The step from 0xA6 to 0xAC also carries a bit between the two CPSR fields: ITSTATE bit 1, at
  // CPSR bit 26, moves to ITSTATE bit 2, at CPSR bit 10. 0x08 has its low three bits clear, so the
  // state drops to zero instead of shifting to 0x10.
  for (const auto &Step : Steps) {
    EXPECT_EQ(ThumbAdvanceIt(WithIt(Base, Step.Before)), WithIt(Base, Step.After))
        << "ITSTATE " << Step.Before;
  }
}

} // namespace
