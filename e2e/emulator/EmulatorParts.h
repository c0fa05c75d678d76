// SPDX-License-Identifier: BSD-2-Clause-Patent
// How the device emulator's parts reach each other: the serial UART's wrapper and the timer
// block (EmuUart.cpp), the arrivals and their timer (EmuArrivals.cpp), the pre-emption hooks
// (EmuPreempt.cpp, which asks the arrivals' timer for its calls), the trap handler (EmuTrap.cpp)
// and the cost timing (EmuCost.cpp). Each part runs with IRQs masked, from the abort handler or the
// arrival timer's interrupt, or masks them.
#pragma once

#include "DeviceEmulator.h"
#include "e2e/common/Pmu.h"

// The newest Kept entries of a record, by sequence number from 0, in boot-services pool (the
// image stays small). Kept is a power of two, so the slot is found without a division.
template <typename ENTRY, UINT32 Kept>
class EMU_RECORD {
  static_assert(Kept != 0 && (Kept & (Kept - 1)) == 0, "kept entries a power of two");

public:
  // False without pool.
  bool Allocate(EFI_BOOT_SERVICES *Services) {
    VOID *Pool = nullptr;
    if (EFI_ERROR(Services->AllocatePool(EfiBootServicesData, Kept * sizeof(ENTRY), &Pool))) {
      return false;
    }
    Entries = static_cast<ENTRY *>(Pool);
    return true;
  }
  // Records Entry as the next one; the slot it went to.
  ENTRY &Add(const ENTRY &Entry) {
    ENTRY &Slot = Entries[Count & (Kept - 1)];
    Slot = Entry;
    ++Count;
    return Slot;
  }
  UINT32 Recorded() const { return Count; }
  // The entry numbered Sequence, while it is still kept.
  bool At(UINT32 Sequence, ENTRY *Out) const {
    if (Sequence >= Count || Count - Sequence > Kept) {
      return false;
    }
    *Out = Entries[Sequence & (Kept - 1)];
    return true;
  }

private:
  ENTRY *Entries = nullptr;
  UINT32 Count = 0;
};

// ---- The registers (EmuUart.cpp)
// The configuration EmuStart was given.
extern EMU_CONFIG EmuSetup;
// The transmit capture's pool, and the registers as the emulation starts; false without pool.
bool EmuAllocate();
// Where an address lands, or EmuRegisterCount when nothing is emulated there.
EMU_REGISTER EmuLookup(UINT32 Address);
// The CPU address of a register (of the timer block's last word for EmuTimerWord).
UINT32 EmuAddressOf(EMU_REGISTER Register);
// The access performed on the emulated register: a load's result in *Value. Returns null, or
// for one the device refuses, what was wrong with it.
const char *EmuPerform(EMU_REGISTER Register, UINT32 Address, bool Write, UINT32 *Value);
// A byte reaches the serial UART's receive FIFO.
VOID EmuUartArrive(UINT8 Byte);
// Raises the UART's interrupt when its line is high and the interrupt controller holds that
// interrupt neither pending nor active.
VOID EmuRaiseLine();

// ---- The arrivals (EmuArrivals.cpp)
// Chooses the arrival timer and registers its interrupt, its number in *Irq; false, with Why
// set, when that fails.
bool EmuArrivalsStart(UINTN *Irq, const char **Why);
// Delivers the bytes that are due, then sets the timer for the next arrival or pre-emption.
VOID EmuDeliverDue();
// An access to Register is about to be performed: a byte waiting for it arrives.
VOID EmuBeforeAccess(EMU_REGISTER Register);
// The arrival timer's one timed call: Call is made from its interrupt, after the interrupt is
// ended, once the counter reaches Due (at once for 0); a null Call cancels it. The arrivals own
// the timer, so whoever wants a call at a time asks them.
VOID EmuCallAt(UINT64 Due, EMU_PREEMPT Call);

// ---- Pre-emption (EmuPreempt.cpp)
// An access to Register was recorded.
VOID EmuPreemptCount(EMU_REGISTER Register);

// ---- The trap (EmuTrap.cpp)
// Finds the CPU interface and the access record's pool; false, with Why set, without them.
bool EmuTrapStart(const char **Why);
// Registers the data-abort handler and traps the UART's and the timer block's pages.
bool EmuTrapArm(const char **Why);
// Fails the boot with one line naming the access, its PC and the instruction.
[[noreturn]] VOID EmuRefuse(const char *What, UINT32 Address, UINT32 Pc, UINT32 Code);

// ---- Cost timing (EmuCost.cpp)
// While a trap's cost is measured accesses change nothing and are not recorded.
extern bool EmuQuiet;
// The cycle counter: one a guest instruction under QEMU's -icount shift=0.
inline UINT32 EmuCycles() {
  __asm__ volatile("isb" ::: "memory");
  return PmuCycles();
}
// Cycles the trap handler spent on a recorded access that it entered at Entered.
VOID EmuCountInside(UINT32 Entered);
