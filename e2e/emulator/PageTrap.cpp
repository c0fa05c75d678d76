// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "PageTrap.h"

namespace {

UINT32 ReadTtbcr() {
  UINT32 Value;
  __asm__ volatile("mrc p15, 0, %0, c2, c0, 2" : "=r"(Value));
  return Value;
}

UINT32 ReadTtbr0() {
  UINT32 Value;
  __asm__ volatile("mrc p15, 0, %0, c2, c0, 0" : "=r"(Value));
  return Value;
}

// The table walk reads the entry from memory: clean its line, then drop the page's old
// translation and the branch predictor's view of it.
VOID PublishEntry(volatile UINT32 *Entry, UINT32 Page) {
  __asm__ volatile("mcr p15, 0, %0, c7, c10, 1\n\t" // DCCMVAC
                   "dsb\n\t"
                   "mcr p15, 0, %1, c8, c7, 1\n\t" // TLBIMVA
                   "mcr p15, 0, %1, c7, c5, 6\n\t" // BPIALL
                   "dsb\n\t"
                   "isb" ::"r"(Entry),
                   "r"(Page)
                   : "memory");
}

} // namespace

namespace {

// The second-level entry of a page that the firmware maps to itself as a small page, after
// having the firmware split its section; null, with Why set, when the table has another shape.
volatile UINT32 *PageEntry(EFI_CPU_ARCH_PROTOCOL *Cpu, UINT32 Page, const char **Why) {
  // Asking for the attributes the page has already makes the firmware split its 1 MiB section
  // into a table of small pages; the firmware cannot itself make a page fault on loads.
  if (EFI_ERROR(Cpu->SetMemoryAttributes(Cpu, Page, 0x1000, EFI_MEMORY_WB | EFI_MEMORY_XP))) {
    *Why = "SetMemoryAttributes refused the page";
    return nullptr;
  }
  if (ReadTtbcr() != 0) {
    *Why = "the translation table is not the short-descriptor form with TTBCR 0";
    return nullptr;
  }
  const auto *First = reinterpret_cast<const volatile UINT32 *>(UINTN{ReadTtbr0() & ~0x3FFFU});
  UINT32 Section = First[Page >> 20];
  if ((Section & 3) != 1) {
    *Why = "the page's first-level entry is not a page table";
    return nullptr;
  }
  auto *Second = reinterpret_cast<volatile UINT32 *>(UINTN{Section & ~0x3FFU});
  volatile UINT32 *Entry = &Second[(Page >> 12) & 0xFF];
  if ((*Entry & 2) == 0 || (*Entry & ~0xFFFU) != Page) {
    *Why = "the page is not mapped to itself as a small page";
    return nullptr;
  }
  return Entry;
}

// The entry of a page that is mapped as a small page or trapped, without asking the firmware.
volatile UINT32 *KnownEntry(UINT32 Page) {
  const auto *First = reinterpret_cast<const volatile UINT32 *>(UINTN{ReadTtbr0() & ~0x3FFFU});
  auto *Second = reinterpret_cast<volatile UINT32 *>(UINTN{First[Page >> 20] & ~0x3FFU});
  return &Second[(Page >> 12) & 0xFF];
}

} // namespace

bool PageTrapArm(EFI_CPU_ARCH_PROTOCOL *Cpu, UINT32 Address, const char **Why) {
  UINT32 Page = Address & ~0xFFFU;
  volatile UINT32 *Entry = PageEntry(Cpu, Page, Why);
  if (Entry == nullptr) {
    return false;
  }
  // Type bits 0: a translation fault. The address and attributes stay, since the firmware
  // rewrites an all-zero entry into a live mapping.
  *Entry = *Entry & ~3U;
  PublishEntry(Entry, Page);
  return true;
}

VOID PageTrapDisarm(UINT32 Address) {
  UINT32 Page = Address & ~0xFFFU;
  volatile UINT32 *Entry = KnownEntry(Page);
  // A small page again, never executable, as the firmware had made it.
  *Entry = *Entry | 3U;
  PublishEntry(Entry, Page);
}

bool PageTrapAlias(EFI_CPU_ARCH_PROTOCOL *Cpu, UINT32 Address, UINT32 Alias, const char **Why) {
  UINT32 AliasPage = Alias & ~0xFFFU;
  volatile UINT32 *Entry = PageEntry(Cpu, AliasPage, Why);
  if (Entry == nullptr) {
    return false;
  }
  *Entry = (*Entry & 0xFFFU) | (Address & ~0xFFFU);
  PublishEntry(Entry, AliasPage);
  return true;
}
