// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Memory.h"

namespace {

// Word access to byte buffers of any type.
using Word = UINT32 __attribute__((may_alias));

constexpr UINTN BlockBytes = 32;
constexpr UINTN CopyAlign = 16;
constexpr UINTN FillAlign = 4;

bool Aligned(UINTN Address, UINTN Alignment) {
  return (Address & (Alignment - 1)) == 0;
}

// Moves one 32-byte block, reading all of it before writing, so that ranges overlapping by any
// multiple of 16 bytes are copied correctly in either direction.
void CopyBlock(UINT8 *Dest, const UINT8 *Src) {
  const Word *S = reinterpret_cast<const Word *>(Src);
  Word *D = reinterpret_cast<Word *>(Dest);
  Word W0 = S[0], W1 = S[1], W2 = S[2], W3 = S[3], W4 = S[4], W5 = S[5], W6 = S[6], W7 = S[7];
  D[0] = W0, D[1] = W1, D[2] = W2, D[3] = W3, D[4] = W4, D[5] = W5, D[6] = W6, D[7] = W7;
}

void CopyUp(UINT8 *Dest, const UINT8 *Src, UINTN Length) {
  if (Length >= BlockBytes && Aligned(UINTN(Dest), CopyAlign) && Aligned(UINTN(Src), CopyAlign)) {
    for (; Length >= BlockBytes; Length -= BlockBytes) {
      CopyBlock(Dest, Src);
      Dest += BlockBytes;
      Src += BlockBytes;
    }
  }
  for (; Length != 0; --Length) {
    *Dest++ = *Src++;
  }
}

// Dest and Src point one past the last byte of each range.
void CopyDown(UINT8 *Dest, const UINT8 *Src, UINTN Length) {
  if (Length >= BlockBytes && Aligned(UINTN(Dest), CopyAlign) && Aligned(UINTN(Src), CopyAlign)) {
    for (; Length >= BlockBytes; Length -= BlockBytes) {
      Dest -= BlockBytes;
      Src -= BlockBytes;
      CopyBlock(Dest, Src);
    }
  }
  for (; Length != 0; --Length) {
    *--Dest = *--Src;
  }
}

} // namespace

VOID *MemCopy(VOID *Dest, const VOID *Src, UINTN Length) {
  auto *D = static_cast<UINT8 *>(Dest);
  const auto *S = static_cast<const UINT8 *>(Src);
  if (Length == 0 || D == S) {
    return Dest;
  }
  if (UINTN(D) > UINTN(S) && UINTN(D) - UINTN(S) <= Length) {
    CopyDown(D + Length, S + Length, Length);
  } else {
    CopyUp(D, S, Length);
  }
  return Dest;
}

VOID *MemZero(VOID *Buffer, UINTN Length) {
  auto *D = static_cast<UINT8 *>(Buffer);
  if (Length >= BlockBytes && Aligned(UINTN(D), FillAlign)) {
    for (; Length >= BlockBytes; Length -= BlockBytes) {
      Word *W = reinterpret_cast<Word *>(D);
      W[0] = 0, W[1] = 0, W[2] = 0, W[3] = 0, W[4] = 0, W[5] = 0, W[6] = 0, W[7] = 0;
      D += BlockBytes;
    }
  }
  for (; Length != 0; --Length) {
    *D++ = 0;
  }
  return Buffer;
}
