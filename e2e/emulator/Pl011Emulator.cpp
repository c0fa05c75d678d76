// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Pl011Emulator.h"

#include "DeviceEmulator.h"
#include "PageTrap.h"
#include "devices/Pl011Model.h"
#include "e2e/common/Boot.h"

namespace {

constinit PL011_MODEL Model;
constinit UINT32 Base = 0;
constinit volatile UINT32 *Real = nullptr; // the real device, through the alias
constinit UINT32 TxCount = 0;

// The registers a firmware programs, in an order that leaves the UART enabled last.
constexpr UINT32 Programmed[] = {UARTIBRD, UARTFBRD, UARTLCR_H, UARTIFLS, UARTIMSC, UARTCR};

VOID PassOn(VOID * /*Context*/, UINT8 Byte) {
  ++TxCount;
  while ((Real[UARTFR / 4] & PL011_FR_TXFF) != 0) {
  }
  Real[UARTDR / 4] = Byte;
}

// A load or store on the trapped page. A narrower access reaches the low lanes of a register:
// a load gets them, a store writes them with the rest zero.
bool OnAccess(UINT32 Address, UINT32 Size, bool Write, UINT32 *Value) {
  UINT32 Offset = Address - Base;
  UINT32 Lane = Offset & 3;
  if (Lane + Size > 4 || (Write && Lane != 0)) {
    return false;
  }
  UINT32 Register = Offset - Lane;
  UINT32 Mask = Size == 4 ? 0xFFFFFFFF : (1U << (Size * 8)) - 1;
  if (Write) {
    return Model.Write(Register, *Value & Mask);
  }
  UINT32 Word = 0;
  if (!Model.Read(Register, &Word)) {
    return false;
  }
  *Value = (Word >> (Lane * 8)) & Mask;
  return true;
}

VOID OnArrival(UINT8 Byte) {
  Model.Receive(Byte);
}

// The model reset to FifoDepth, then given the programmed registers as Read has them (from the
// real device, or from the model itself).
template <typename READ>
VOID Program(UINT32 FifoDepth, READ Read) {
  UINT32 Values[sizeof(Programmed) / sizeof(Programmed[0])];
  for (UINTN I = 0; I < sizeof(Programmed) / sizeof(Programmed[0]); ++I) {
    Values[I] = Read(Programmed[I]);
  }
  Model.Reset(FifoDepth);
  Model.SetTxSink(PassOn, nullptr);
  for (UINTN I = 0; I < sizeof(Programmed) / sizeof(Programmed[0]); ++I) {
    (VOID) Model.Write(Programmed[I], Values[I]);
  }
}

// No interrupt, and so neither an arrival nor the firmware's polling, while the model changes.
constexpr EFI_TPL TplHigh = 31;

} // namespace

bool Pl011EmuStart(UINT32 Address, UINT32 Alias, UINT32 FifoDepth, const char **Why) {
  auto *Cpu = static_cast<EFI_CPU_ARCH_PROTOCOL *>(Locate(EFI_CPU_ARCH_PROTOCOL_GUID));
  if (Cpu == nullptr) {
    *Why = "no CPU interface";
    return false;
  }
  if (!PageTrapAlias(Cpu, Address, Alias, Why)) {
    return false;
  }
  Base = Address;
  Real = reinterpret_cast<volatile UINT32 *>(UINTN{Alias & ~0xFFFU});
  Program(FifoDepth, [](UINT32 Offset) { return Real[Offset / 4]; });
  return EmuTrapPage(Address, OnAccess, Why);
}

VOID Pl011EmuSetDepth(UINT32 FifoDepth) {
  EFI_TPL Old = Bs->RaiseTPL(TplHigh);
  Program(FifoDepth, [](UINT32 Offset) {
    UINT32 Value = 0;
    (VOID) Model.Read(Offset, &Value);
    return Value;
  });
  Bs->RestoreTPL(Old);
}

VOID Pl011EmuFeedTarget(bool Pl011) {
  EmuRouteArrivals(Pl011 ? OnArrival : nullptr);
}

VOID Pl011EmuStop() {
  EmuRouteArrivals(nullptr);
  EmuUntrapPage();
}

UINT32 Pl011EmuLost() {
  return Model.RxLost();
}
UINT32 Pl011EmuMostWaiting() {
  return Model.RxMostWaiting();
}
UINT32 Pl011EmuTxCount() {
  return TxCount;
}
