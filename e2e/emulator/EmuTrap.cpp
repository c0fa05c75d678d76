// SPDX-License-Identifier: BSD-2-Clause-Patent
// The data-abort handler: it decodes the load or store that faulted on a trapped page, performs
// it on the emulated register or hands it to the other trapped device, records it and resumes
// after the instruction. Any access it cannot perform fails the boot.
#include "EmulatorParts.h"
#include "PageTrap.h"
#include "ThumbAccess.h"
#include "e2e/common/ArmTimer.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"

namespace {

constinit EFI_CPU_ARCH_PROTOCOL *Cpu = nullptr;

// Another device's page, trapped as well.
struct OTHER_PAGE {
  UINT32 Page;
  EMU_PAGE_ACCESS Access;
};
constinit OTHER_PAGE Other = {};

// Every access in order, the newest 8192 kept, and who is told of each.
constinit EMU_RECORD<EMU_ACCESS, 8192> Record;
constinit EMU_ACCESS_WATCH AccessWatch = nullptr;

// The access that faulted, as decoded.
struct TRAP {
  UINT32 *Regs;
  UINT32 Address;
  UINT32 Pc;
  UINT32 Instruction;
  bool Write;
  THUMB_ACCESS Access;
};

bool OnOtherPage(UINT32 Address) {
  return Other.Access != nullptr && (Address & ~0xFFFU) == Other.Page;
}

bool OnTrappedPage(UINT32 Address) {
  return (Address & ~0xFFFU) == (EmuSetup.UartAddress & ~0xFFFU) ||
         (Address & ~0xFFFU) == (EmuSetup.TimerAddress & ~0xFFFU) || OnOtherPage(Address);
}

[[noreturn]] VOID Refuse(const char *What, const TRAP &T) {
  EmuRefuse(What, T.Address, T.Pc, T.Instruction);
}

// The instruction at the PC, decoded; one that cannot be, or that is not the access that
// faulted, fails the boot. The driver is Thumb code; the other device's users may be ARM code.
VOID Decode(TRAP &T, UINT32 Status) {
  bool ArmState = (T.Regs[ContextCpsr] & (1U << 5)) == 0;
  const auto *Code = reinterpret_cast<const UINT16 *>(UINTN{T.Pc});
  T.Instruction =
      ArmState ? *reinterpret_cast<const UINT32 *>(UINTN{T.Pc}) : (UINT32{Code[0]} << 16) | Code[1];
  if (ArmState && !OnOtherPage(T.Address)) {
    Refuse("an access in ARM state", T);
  }
  if (ArmState ? !ArmDecodeAccess(T.Instruction, T.Regs, &T.Access)
               : !ThumbDecodeAccess(Code[0], Code[1], T.Regs, &T.Access)) {
    Refuse("an instruction the emulator does not decode", T);
  }
  if (!ArmState && T.Access.Length == 2) {
    T.Instruction >>= 16;
  }
  T.Write = (Status & DfsrWrite) != 0;
  if (T.Access.Address != T.Address || T.Access.Load == T.Write) {
    Refuse("an access other than the one decoded", T);
  }
}

// After the access: a load's result in its register, the base register's writeback, the PC past
// the instruction, the IT state on.
VOID Resume(const TRAP &T, UINT32 Value) {
  if (!T.Write) {
    T.Regs[T.Access.Rt] = Value;
  }
  if (T.Access.WriteBack) {
    T.Regs[T.Access.Rn] = T.Access.NewBase;
  }
  T.Regs[ContextPc] = T.Pc + T.Access.Length;
  T.Regs[ContextCpsr] = ThumbAdvanceIt(T.Regs[ContextCpsr]);
}

VOID OnOtherDevice(const TRAP &T) {
  UINT32 Value = T.Regs[T.Access.Rt];
  if (!Other.Access(T.Address, T.Access.Size, T.Write, &Value)) {
    Refuse("an access the other trapped device does not model", T);
  }
  Resume(T, Value);
}

VOID RecordAccess(const TRAP &T, EMU_REGISTER Register, UINT32 Value) {
  EMU_ACCESS &Recorded = Record.Add({T.Address, Value, T.Pc, Register, T.Write});
  EmuPreemptCount(Register);
  if (AccessWatch != nullptr) {
    AccessWatch(Recorded, Record.Recorded());
  }
}

// A 32-bit access to an emulated register: the due arrivals first, then the access, its record
// and the interrupt line it may have raised.
VOID OnEmulated(const TRAP &T, UINT32 Entered) {
  if (T.Access.Size != 4) {
    Refuse(T.Access.Size == 1 ? "a byte access" : "a halfword access", T);
  }
  EMU_REGISTER Register = EmuLookup(T.Address);
  if (Register == EmuRegisterCount) {
    Refuse("an access to no emulated register", T);
  }
  UINT32 Value = T.Regs[T.Access.Rt];
  if (EmuQuiet) {
    Resume(T, 0);
    return;
  }
  EmuDeliverDue();
  EmuBeforeAccess(Register);
  if (const char *Why = EmuPerform(Register, T.Address, T.Write, &Value); Why != nullptr) {
    Refuse(Why, T);
  }
  Resume(T, Value);
  RecordAccess(T, Register, Value);
  EmuRaiseLine();
  EmuCountInside(Entered);
}

VOID EFIAPI OnDataAbort(EFI_EXCEPTION_TYPE /*Type*/, EFI_SYSTEM_CONTEXT Context) {
  UINT32 Entered = EmuCycles();
  TRAP T;
  T.Regs = static_cast<UINT32 *>(Context.SystemContextArm);
  T.Address = T.Regs[ContextDfar];
  T.Pc = T.Regs[ContextPc];
  UINT32 Status = T.Regs[ContextDfsr];
  if ((Status & DfsrFaultMask) != DfsrPageFault || !OnTrappedPage(T.Address)) {
    // Not ours: with no handler registered the firmware's own report follows.
    (VOID) Cpu->RegisterInterruptHandler(Cpu, EXCEPT_ARM_DATA_ABORT, nullptr);
    return;
  }
  Decode(T, Status);
  if (OnOtherPage(T.Address)) {
    OnOtherDevice(T);
  } else {
    OnEmulated(T, Entered);
  }
}

} // namespace

[[noreturn]] VOID EmuRefuse(const char *What, UINT32 Address, UINT32 Pc, UINT32 Code) {
  // The report may pass through the other trapped device: it is mapped again first.
  if (Other.Access != nullptr) {
    PageTrapDisarm(Other.Page);
    Other.Access = nullptr;
  }
  CountFailure();
  Line &L = FailLine("device-access").S(What).S(" at ").X(Address).S(", PC ").X(Pc);
  UINTN Offset = 0;
  if (const char *Image = ImageHolding(Pc, &Offset); Image != nullptr) {
    L.S(" (").S(Image).S(" +").X(Offset).S(")");
  } else {
    L.S(" (in no driver image)");
  }
  L.S(", instruction ").X(Code).Emit();
  Finish();
}

bool EmuTrapStart(const char **Why) {
  Cpu = static_cast<EFI_CPU_ARCH_PROTOCOL *>(Locate(EFI_CPU_ARCH_PROTOCOL_GUID));
  if (Cpu == nullptr) {
    *Why = "no CPU interface";
    return false;
  }
  if (!Record.Allocate(Bs)) {
    *Why = "no pool for the access record";
    return false;
  }
  return true;
}

bool EmuTrapArm(const char **Why) {
  if (EFI_ERROR(Cpu->RegisterInterruptHandler(Cpu, EXCEPT_ARM_DATA_ABORT, OnDataAbort))) {
    *Why = "the data-abort handler could not be registered";
    return false;
  }
  return PageTrapArm(Cpu, EmuSetup.UartAddress, Why) &&
         PageTrapArm(Cpu, EmuSetup.TimerAddress, Why);
}

VOID EmuNameImage(const char *Name, UINTN Base, UINTN Size) {
  NameImage(Name, Base, Size);
}

bool EmuTrapPage(UINT32 Address, EMU_PAGE_ACCESS Access, const char **Why) {
  // Claimed before it faults; the firmware's attribute call below may unmask interrupts.
  Other = {Address & ~0xFFFU, Access};
  if (!PageTrapArm(Cpu, Other.Page, Why)) {
    Other.Access = nullptr;
    return false;
  }
  return true;
}

VOID EmuUntrapPage() {
  UINT32 Cpsr = MaskInterrupts();
  if (Other.Access != nullptr) {
    PageTrapDisarm(Other.Page);
    Other.Access = nullptr;
  }
  RestoreInterrupts(Cpsr);
}

VOID EmuWatchAccesses(EMU_ACCESS_WATCH Watch) {
  AccessWatch = Watch;
}

UINT32 EmuAccessCount() {
  return Record.Recorded();
}

bool EmuAccessAt(UINT32 Sequence, EMU_ACCESS *Out) {
  return Record.At(Sequence, Out);
}
