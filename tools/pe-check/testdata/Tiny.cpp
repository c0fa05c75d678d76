// SPDX-License-Identifier: BSD-2-Clause-Patent
// Minimal ARM UEFI driver image for the pe-check tests. It needs no firmware headers: it only has
// to produce the relocations pe-check validates.
//  - kOps is a constant table of function pointers (.rdata, HIGHLOW relocations).
//  - gCurrent is a writable function pointer (.data, HIGHLOW relocation).
//  - Taking addresses in code produces MOVW/MOVT pairs (ARM_MOV32 relocations).
//  - kSettings is a settings record as the driver's (LegacySerialDxe/SettingsRecord.h), written
//    out by hand: version 9.8.7, port=3 and eoi=1.

using BinaryOp = int (*)(int, int);

static int Add(int a, int b) {
  return a + b;
}
static int Sub(int a, int b) {
  return a - b;
}
static int Mul(int a, int b) {
  return a * b;
}

static const BinaryOp kOps[] = {Add, Sub, Mul};
static BinaryOp gCurrent = Add;
static volatile unsigned gSelector = 1;

extern "C" unsigned long long ModuleEntryPoint(void *imageHandle, void *systemTable) {
  (void)imageHandle;
  (void)systemTable;
  unsigned selector = gSelector;
  if (selector < 3)
    gCurrent = kOps[selector];
  return gCurrent(7, 3) == 4 ? 0 : 1;
}

struct Setting {
  char name[8];
  unsigned value;
};
extern "C" __attribute__((used)) const struct {
  char signature[8];
  unsigned short size, count, major, minor, patch, reserved;
  Setting settings[2];
} kSettings = {
    {'L', 'S', 'D', 'S', 'E', 'T', '1', '\0'}, 44, 2, 9, 8, 7, 0, {{"port", 3}, {"eoi", 1}}};
