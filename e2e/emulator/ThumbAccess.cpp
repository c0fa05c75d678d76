// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ThumbAccess.h"

namespace {

constexpr UINT8 Sp = 13;
constexpr UINT8 Pc = 15;

bool Decode16(UINT16 I, const UINT32 *Regs, THUMB_ACCESS *Out) {
  UINT32 Rt = I & 7;
  UINT32 Rn = (I >> 3) & 7;
  UINT32 Imm5 = (I >> 6) & 0x1F;
  switch (I >> 11) {
  case 0x0C: // STR Rt, [Rn, #imm5*4]
  case 0x0D: // LDR
    *Out = {(I >> 11) == 0x0D,      4, 2, static_cast<UINT8>(Rt), static_cast<UINT8>(Rn), false,
            Regs[Rn] + (Imm5 << 2), 0};
    return true;
  case 0x0E: // STRB Rt, [Rn, #imm5]
  case 0x0F: // LDRB
    *Out = {(I >> 11) == 0x0F, 1, 2, static_cast<UINT8>(Rt), static_cast<UINT8>(Rn), false,
            Regs[Rn] + Imm5,   0};
    return true;
  case 0x10: // STRH Rt, [Rn, #imm5*2]
  case 0x11: // LDRH
    *Out = {(I >> 11) == 0x11,      2, 2, static_cast<UINT8>(Rt), static_cast<UINT8>(Rn), false,
            Regs[Rn] + (Imm5 << 1), 0};
    return true;
  case 0x12: // STR Rt, [SP, #imm8*4]
  case 0x13: // LDR
    *Out = {(I >> 11) == 0x13,
            4,
            2,
            static_cast<UINT8>((I >> 8) & 7),
            Sp,
            false,
            Regs[Sp] + ((I & 0xFFU) << 2),
            0};
    return true;
  default:
    break;
  }
  if ((I >> 12) == 0x5) { // load/store with register offset: [Rn, Rm]
    constexpr UINT8 Sizes[8] = {4, 2, 1, 0, 4, 2, 1, 0};
    UINT32 Op = (I >> 9) & 7;
    if (Sizes[Op] == 0) { // the sign-extending loads
      return false;
    }
    UINT32 Rm = (I >> 6) & 7;
    *Out = {Op >= 4, Sizes[Op],           2, static_cast<UINT8>(Rt), static_cast<UINT8>(Rn),
            false,   Regs[Rn] + Regs[Rm], 0};
    return true;
  }
  return false;
}

bool Decode32(UINT16 First, UINT16 Second, const UINT32 *Regs, THUMB_ACCESS *Out) {
  // 1111 100 S Y size L Rn: single loads and stores of byte, halfword and word.
  if ((First & 0xFE00) != 0xF800 || (First & 0x0100) != 0) { // S: sign-extending loads
    return false;
  }
  UINT32 SizeBits = (First >> 5) & 3;
  UINT8 Rn = First & 0xF;
  UINT8 Rt = Second >> 12;
  if (SizeBits == 3 || Rn == Pc || Rt == Pc) {
    return false;
  }
  constexpr UINT8 Sizes[3] = {1, 2, 4};
  THUMB_ACCESS A = {(First & 0x10) != 0, Sizes[SizeBits], 4, Rt, Rn, false, 0, 0};
  UINT32 Base = Regs[Rn];
  if ((First & 0x80) != 0) { // [Rn, #imm12]
    A.Address = Base + (Second & 0xFFFU);
  } else if ((Second & 0x0800) != 0) { // [Rn, #+/-imm8], [Rn, #+/-imm8]!, [Rn], #+/-imm8
    bool Index = (Second & 0x400) != 0;
    bool Add = (Second & 0x200) != 0;
    A.WriteBack = (Second & 0x100) != 0;
    if (!Index && !A.WriteBack) {
      return false;
    }
    UINT32 Imm8 = Second & 0xFFU;
    UINT32 Offset = Add ? Base + Imm8 : Base - Imm8;
    A.Address = Index ? Offset : Base;
    A.NewBase = Offset;
  } else if ((Second & 0x0FC0) == 0) { // [Rn, Rm, LSL #imm2]
    UINT32 Rm = Second & 0xF;
    if (Rm == Sp || Rm == Pc) {
      return false;
    }
    A.Address = Base + (Regs[Rm] << ((Second >> 4) & 3));
  } else {
    return false;
  }
  *Out = A;
  return true;
}

// The offset of an ARM load or store: an immediate, or Rm shifted left; false for another form.
bool ArmOffset(UINT32 I, bool Halfword, const UINT32 *Regs, UINT32 *Offset) {
  UINT32 Rm = I & 0xF;
  if (Halfword) {
    if ((I & (1U << 22)) != 0) { // immediate: imm4H:imm4L
      *Offset = ((I >> 4) & 0xF0) | (I & 0xF);
      return true;
    }
    *Offset = Regs[Rm];
    return (I & 0xF00) == 0 && Rm != Pc;
  }
  if ((I & (1U << 25)) == 0) {
    *Offset = I & 0xFFF;
    return true;
  }
  // Register offset: only LSL (shift type 0), which includes none.
  if ((I & 0x70) != 0 || Rm == Pc) {
    return false;
  }
  *Offset = Regs[Rm] << ((I >> 7) & 0x1F);
  return true;
}

} // namespace

bool ArmDecodeAccess(UINT32 I, const UINT32 *Regs, THUMB_ACCESS *Out) {
  bool Word = (I & 0x0C000000) == 0x04000000;     // LDR, STR, LDRB, STRB
  bool Halfword = (I & 0x0E0000F0) == 0x000000B0; // LDRH, STRH
  bool Index = (I & (1U << 24)) != 0;
  bool WriteBack = (I & (1U << 21)) != 0;
  UINT8 Rn = (I >> 16) & 0xF;
  UINT8 Rt = (I >> 12) & 0xF;
  // Post-indexed forms with W set are the unprivileged loads and stores.
  if ((!Word && !Halfword) || (!Index && WriteBack) || Rn == Pc || Rt == Pc) {
    return false;
  }
  UINT32 Offset = 0;
  if (!ArmOffset(I, Halfword, Regs, &Offset)) {
    return false;
  }
  UINT32 Base = Regs[Rn];
  UINT32 Moved = (I & (1U << 23)) != 0 ? Base + Offset : Base - Offset;
  UINT8 Size = Halfword ? 2 : ((I & (1U << 22)) != 0 ? 1 : 4);
  *Out = {(I & (1U << 20)) != 0, Size, 4, Rt, Rn, !Index || WriteBack, Index ? Moved : Base, Moved};
  return true;
}

bool ThumbDecodeAccess(UINT16 First, UINT16 Second, const UINT32 *Regs, THUMB_ACCESS *Out) {
  // 0b11101, 0b11110 and 0b11111 in the top bits start a 32-bit instruction.
  if ((First >> 11) >= 0x1D) {
    return Decode32(First, Second, Regs, Out);
  }
  return Decode16(First, Regs, Out);
}

UINT32 ThumbAdvanceIt(UINT32 Cpsr) {
  // ITSTATE[1:0] is CPSR[26:25], ITSTATE[7:2] is CPSR[15:10].
  UINT32 It = ((Cpsr >> 25) & 3) | (((Cpsr >> 10) & 0x3F) << 2);
  if ((It & 7) == 0) {
    It = 0;
  } else {
    It = (It & 0xE0) | ((It << 1) & 0x1F);
  }
  Cpsr &= ~((3U << 25) | (0x3FU << 10));
  return Cpsr | ((It & 3) << 25) | ((It >> 2) << 10);
}
