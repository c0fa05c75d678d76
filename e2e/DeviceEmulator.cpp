// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "DeviceEmulator.h"

#include "Boot.h"
#include "devices/DeviceFifo.h"
#include "PageTrap.h"
#include "Pmu.h"
#include "Report.h"
#include "ThumbAccess.h"
#include "platform/UartRegisters.h"

namespace {

// ---- The interrupt controller and the architected timers -------------------------------------

constexpr UINTN GicdIspendr0 = 0x08000200;
constexpr UINTN GicdIsactiver0 = 0x08000300;
constexpr UINTN GicdSgir = 0x08000F00;
// Field value for the software-generated interrupt register that sends the interrupt to the
// writing CPU itself. The interrupt number is ORed into the low bits, so Config.Irq has to be a
// software-generated one, 0 to 15.
constexpr UINT32 SgiToSelf = 0x02000000;
constexpr UINTN VirtualTimerIrq = 27;
constexpr UINTN PhysicalTimerIrq = 30;

UINT32 Gic(UINTN Address) {
  return *reinterpret_cast<volatile UINT32 *>(Address);
}

UINT32 ReadFrequency() {
  UINT32 Value;
  __asm__ volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(Value));
  return Value;
}
UINT32 ReadVirtualControl() {
  UINT32 Value;
  __asm__ volatile("mrc p15, 0, %0, c14, c3, 1" : "=r"(Value));
  return Value;
}
UINT32 ReadPhysicalControl() {
  UINT32 Value;
  __asm__ volatile("mrc p15, 0, %0, c14, c2, 1" : "=r"(Value));
  return Value;
}

// The timer the firmware leaves alone; its counter times the arrivals.
constinit bool UseVirtual = true;

// The barrier keeps the counter from being read ahead of earlier instructions. UseVirtual has to
// select the same timer here as in SetTimer, because compare values are derived from this count.
UINT64 ReadCounter() {
  UINT32 Low;
  UINT32 High;
  __asm__ volatile("isb" ::: "memory");
  if (UseVirtual) {
    __asm__ volatile("mrrc p15, 1, %0, %1, c14" : "=r"(Low), "=r"(High));
  } else {
    __asm__ volatile("mrrc p15, 0, %0, %1, c14" : "=r"(Low), "=r"(High));
  }
  return (UINT64{High} << 32) | Low;
}

// Control 1: enabled, not masked; 0: off.
VOID SetTimer(UINT64 Compare, UINT32 Control) {
  auto Low = static_cast<UINT32>(Compare);
  auto High = static_cast<UINT32>(Compare >> 32);
  if (UseVirtual) {
    // The compare value goes in before the control word, so enabling the timer cannot fire it on a
    // stale compare; the closing isb makes both take effect before the function returns.
    __asm__ volatile("mcrr p15, 3, %0, %1, c14\n\tmcr p15, 0, %2, c14, c3, 1\n\tisb" ::"r"(Low),
                     "r"(High), "r"(Control)
                     : "memory");
  } else {
    __asm__ volatile("mcrr p15, 2, %0, %1, c14\n\tmcr p15, 0, %2, c14, c2, 1\n\tisb" ::"r"(Low),
                     "r"(High), "r"(Control)
                     : "memory");
  }
}

UINT32 MaskInterrupts() {
  UINT32 Cpsr;
  __asm__ volatile("mrs %0, cpsr\n\tcpsid i" : "=r"(Cpsr)::"memory");
  return Cpsr;
}
VOID RestoreInterrupts(UINT32 Cpsr) {
  // Bit 7 of the CPSR is the IRQ mask. Interrupts come back on only if they were on at the
  // matching MaskInterrupts, so such pairs can nest.
  if ((Cpsr & 0x80) == 0) {
    __asm__ volatile("cpsie i" ::: "memory");
  }
}

// ---- Emulated state -------------------------------------------------------------------------

constinit EMU_CONFIG Config = {};
constinit EFI_CPU_ARCH_PROTOCOL *Cpu = nullptr;
constinit HARDWARE_INTERRUPT_END_OF_INTERRUPT FirmwareEndOfInterrupt = nullptr;
constinit UINTN ArrivalIrq = 0;
constinit UINT64 Frequency = 0;

constinit DEVICE_FIFO<UINT8, EmuRxFifoDepth> Rx;
constinit UINT32 EmptyReads = 0;
// Latched interrupt causes. Arrivals set bits here and a store to the interrupt-clear register
// removes them; reading the data out of the FIFO does not.
constinit UINT32 Pending = 0;
constinit UINT32 IntEnable = 0;
constinit UINT32 Raised = 0;

constexpr UINT32 TimerWords = 64;
constinit UINT32 TimerBank[TimerWords] = {};

constexpr UINT32 TxKept = 0x10000;
constinit UINT8 *TxBytes = nullptr; // from pool, as is the record: the image stays small
constinit UINT32 TxCount = 0;
constinit EMU_TX_WATCH TxWatch = nullptr;
constinit EMU_ACCESS_WATCH AccessWatch = nullptr;

// How many status loads report a full transmitter after each transmit store; TxBusyLeft is the
// running countdown.
constinit UINT32 TxBusyReads = 0;
constinit UINT32 TxBusyLeft = 0;
constinit UINT32 TxStoresWhileBusy = 0;

// A pending pre-emption: due at PreemptDue once armed, or after PreemptAfterLeft more accesses
// to PreemptRegister.
constinit EMU_PREEMPT PreemptCall = nullptr;
constinit bool PreemptArmed = false;
constinit UINT64 PreemptDue = 0;
constinit EMU_REGISTER PreemptRegister = EmuStatus;
constinit UINT32 PreemptAfterLeft = 0;

constexpr UINT32 RecordKept = 8192;
constinit EMU_ACCESS *Record = nullptr;
constinit UINT32 RecordCount = 0;

// While measuring the cost of a trap, accesses change nothing and are not recorded.
constinit bool Quiet = false;

// Bytes queued to arrive: segments in order, each at its own rate. Times are counter ticks in
// 1/65536 units, so that 115200 baud keeps its fraction.
struct SEGMENT {
  // The queue holds this pointer, not a copy: the caller's buffer must stay valid and unchanged
  // until its last byte has arrived.
  const UINT8 *Bytes;
  UINT32 Count;
  UINT64 Period;
};
constexpr UINT32 SegmentSlots = 16;
constinit SEGMENT Segments[SegmentSlots] = {};
constinit UINT32 SegmentHead = 0;
constinit UINT32 SegmentCount = 0;
constinit UINT32 SegmentNext = 0; // the next byte of the head segment
// Due time of the next byte of the head segment; it has meaning only while SegmentCount is not
// zero.
constinit UINT64 NextDue = 0;

constinit UINT32 BeforeLeft = 0;
constinit EMU_REGISTER BeforeRegister = EmuStatus;
constinit UINT8 BeforeByte = 0;

struct NAMED_IMAGE {
  const char *Name;
  UINTN Base;
  UINTN Size;
};
constinit NAMED_IMAGE Images[4] = {};
constinit UINT32 ImageCount = 0;

// Another device's page, trapped too, and where fed bytes go instead of the serial UART.
constinit UINT32 OtherPage = 0;
// Non-null marks OtherPage as claimed, so it is set before that page faults and cleared after it
// is mapped again.
constinit EMU_PAGE_ACCESS OtherAccess = nullptr;
constinit EMU_RECEIVER Receiver = nullptr;

// A byte the FIFO takes latches the receive cause, a refused one the overrun cause. The interrupt
// itself is left to the caller's RaiseLine.
VOID Arrive(UINT8 Byte) {
  Pending |= Rx.Arrive(Byte) ? EmuRxCause : EmuOverrunCause;
}

UINT32 QueuedBytes() {
  UINT32 Total = 0;
  for (UINT32 I = 0; I < SegmentCount; ++I) {
    Total += Segments[(SegmentHead + I) % SegmentSlots].Count;
  }
  // The head segment is counted whole above although SegmentNext of its bytes have gone: segments
  // of 10 and 5 bytes with 3 delivered give 12.
  return Total - SegmentNext;
}

// Delivers the bytes whose time has come, then reprograms the timer for what is left. It changes
// the segment queue that the timer interrupt also uses, so callers run it with interrupts masked
// or from a handler.
VOID DeliverDue() {
  UINT64 Now = ReadCounter() << 16;
  // Now is sampled once, so the loop ends even if time moves on. With a period of 0 NextDue stands
  // still and the whole segment arrives in this one pass.
  while (SegmentCount != 0 && NextDue <= Now) {
    const SEGMENT &Head = Segments[SegmentHead];
    UINT8 Byte = Head.Bytes[SegmentNext++];
    if (Receiver != nullptr) {
      Receiver(Byte);
    } else {
      Arrive(Byte);
    }
    if (SegmentNext == Head.Count) {
      SegmentHead = (SegmentHead + 1) % SegmentSlots;
      --SegmentCount;
      SegmentNext = 0;
      if (SegmentCount != 0) {
        // The first byte of the following segment comes one of its own periods after the last byte
        // before it. Adding to NextDue rather than to the present time keeps late deliveries from
        // shifting the schedule.
        NextDue += Segments[SegmentHead].Period;
      }
    } else {
      NextDue += Head.Period;
    }
  }
  // The timer fires for the next arrival or an armed pre-emption, whichever is first.
  bool Arrival = SegmentCount != 0;
  // Rounded up to a whole tick: a due time of 0x18000 (1.5 ticks) gives 2. At tick 1 the byte
  // would not yet be due, and the timer would interrupt again without delivering anything.
  UINT64 Compare = Arrival ? (NextDue + 0xFFFF) >> 16 : 0;
  if (PreemptArmed && (!Arrival || PreemptDue < Compare)) {
    Compare = PreemptDue;
  }
  SetTimer(Compare, Arrival || PreemptArmed ? 1 : 0);
}

// Runs a due pre-emption once. The request is cleared before the call, so the callback may arm
// another, and DeliverDue first moves the timer off the expired compare value, which would
// otherwise keep its interrupt asserted.
VOID PreemptIfDue() {
  if (!PreemptArmed || ReadCounter() < PreemptDue) {
    return;
  }
  EMU_PREEMPT Call = PreemptCall;
  PreemptArmed = false;
  PreemptCall = nullptr;
  DeliverDue();
  Call();
}

bool LineHigh() {
  return (Pending & IntEnable & UART_INT_MASK) != 0;
}

// Stands in for a level-sensitive interrupt line using a software-generated interrupt. Nothing is
// sent while one is pending or active, so a line that stays high is raised again by a later
// trapped access, arrival or EmuService, once the handler has finished.
VOID RaiseLine() {
  UINT32 Bit = 1U << Config.Irq;
  if (LineHigh() && ((Gic(GicdIspendr0) | Gic(GicdIsactiver0)) & Bit) == 0) {
    *reinterpret_cast<volatile UINT32 *>(GicdSgir) = SgiToSelf | Config.Irq;
    __asm__ volatile("dsb" ::: "memory");
    ++Raised;
  }
}

// The order matters: DeliverDue reprograms the timer and so drops its request before the end of
// interrupt, and the pre-emption callback comes last, when the controller has finished with this
// interrupt.
VOID EFIAPI OnArrivalTimer(HARDWARE_INTERRUPT_SOURCE Source, EFI_SYSTEM_CONTEXT /*Context*/) {
  DeliverDue();
  RaiseLine();
  (VOID) FirmwareEndOfInterrupt(Config.Interrupts, Source);
  PreemptIfDue();
}

// ---- Failing the boot -----------------------------------------------------------------------

[[noreturn]] VOID Refuse(const char *What, UINT32 Address, UINT32 Pc, UINT32 Code) {
  // The report may pass through the other trapped device: it is mapped again first.
  if (OtherAccess != nullptr) {
    PageTrapDisarm(OtherPage);
    OtherAccess = nullptr;
  }
  CountFailure();
  Line &L = FailLine("device-access").S(What).S(" at ").X(Address).S(", PC ").X(Pc);
  bool Named = false;
  for (UINT32 I = 0; I < ImageCount; ++I) {
    // One unsigned comparison tests both ends: a PC below Base wraps to a huge difference and
    // fails.
    if (Pc - Images[I].Base < Images[I].Size) {
      L.S(" (").S(Images[I].Name).S(" +").X(Pc - Images[I].Base).S(")");
      Named = true;
    }
  }
  if (!Named) {
    L.S(" (in no driver image)");
  }
  L.S(", instruction ").X(Code).Emit();
  Finish();
}

// Where an address lands, or EmuRegisterCount when nothing is emulated there.
EMU_REGISTER Lookup(UINT32 Address) {
  // The same wrapping test accepts the 256 bytes from TimerAddress on. UART registers, in
  // contrast, match at their exact offsets.
  if (Address - Config.TimerAddress < TimerWords * 4) {
    return EmuTimerWord;
  }
  switch (Address - Config.UartAddress) {
  case UART_STATUS.Offset:
    return EmuStatus;
  case UART_INT_CLEAR.Offset:
    return EmuIntClear;
  case UART_INT_ENABLE.Offset:
    return EmuIntEnable;
  case UART_TX_DATA.Offset:
    return EmuTxData;
  case UART_RX_DATA.Offset:
    return EmuRxData;
  default:
    return EmuRegisterCount;
  }
}

// Indexed by EMU_REGISTER, as are Writable and RegisterOffset: all three must follow the order of
// that enumeration.
constexpr bool Readable[EmuRegisterCount] = {true, false, true, false, true, true};
constexpr bool Writable[EmuRegisterCount] = {false, true, true, true, false, true};

UINT32 Load(EMU_REGISTER Register, UINT32 Address) {
  switch (Register) {
  case EmuStatus: {
    // With TxBusyReads at 3, the three status loads after a transmit store report TX_FULL and the
    // fourth TX_READY. Loading the status therefore changes state.
    bool Busy = TxBusyLeft != 0;
    if (Busy) {
      --TxBusyLeft;
    }
    return (Busy ? TX_FULL : TX_READY) | (Rx.Waiting() == 0 ? RX_EMPTY : 0);
  }
  case EmuIntEnable:
    return IntEnable;
  case EmuRxData:
    if (Rx.Waiting() == 0) {
      ++EmptyReads;
    }
    return Rx.Take(0);
  default:
    return TimerBank[(Address - Config.TimerAddress) / 4];
  }
}

VOID Store(EMU_REGISTER Register, UINT32 Address, UINT32 Value) {
  switch (Register) {
  case EmuIntClear:
    // Write one to clear: storing 0x10 while 0x30 is pending leaves 0x20.
    Pending &= ~Value;
    break;
  case EmuIntEnable:
    IntEnable = Value;
    break;
  case EmuTxData:
    if (TxBusyLeft != 0) {
      ++TxStoresWhileBusy;
    }
    TxBusyLeft = TxBusyReads;
    // A ring that keeps the latest 65536 bytes, while TxCount goes on counting all of them.
    TxBytes[TxCount % TxKept] = static_cast<UINT8>(Value);
    ++TxCount;
    if (TxWatch != nullptr) {
      TxWatch(static_cast<UINT8>(Value));
    }
    break;
  default:
    TimerBank[(Address - Config.TimerAddress) / 4] = Value;
    break;
  }
}

bool OnOtherPage(UINT32 Address) {
  return OtherAccess != nullptr && (Address & ~0xFFFU) == OtherPage;
}

bool OnTrappedPage(UINT32 Address) {
  return (Address & ~0xFFFU) == (Config.UartAddress & ~0xFFFU) ||
         (Address & ~0xFFFU) == (Config.TimerAddress & ~0xFFFU) || OnOtherPage(Address);
}

// After the access: the base register's writeback, the PC past the instruction, the IT state on.
VOID Resume(UINT32 *Regs, const THUMB_ACCESS &Access, UINT32 Pc) {
  if (Access.WriteBack) {
    Regs[Access.Rn] = Access.NewBase;
  }
  // The trapped instruction is not executed again. Without the step past it the same fault would
  // repeat, and without the advance of the IT state the next instruction in an IT block would be
  // judged by the wrong condition.
  Regs[ContextPc] = Pc + Access.Length;
  Regs[ContextCpsr] = ThumbAdvanceIt(Regs[ContextCpsr]);
}

// The cycle counter: one a guest instruction under QEMU's -icount shift=0.
UINT32 ReadCycles() {
  __asm__ volatile("isb" ::: "memory");
  return PmuCycles();
}

// Cycles (instructions under -icount) spent inside the handler below on recorded accesses.
constinit UINT32 TrapInside = 0;

// Carries out one trapped access in place of the hardware. The instruction at the PC is decoded
// and compared with what the fault registers report; a mismatch, or an access the emulated device
// does not support, ends the run through Refuse. Otherwise the register is read or written, the
// interrupted context is moved on, and the access is recorded.
VOID EFIAPI OnDataAbort(EFI_EXCEPTION_TYPE /*Type*/, EFI_SYSTEM_CONTEXT Context) {
  UINT32 Entered = ReadCycles();
  auto *Regs = static_cast<UINT32 *>(Context.SystemContextArm);
  UINT32 Address = Regs[ContextDfar];
  UINT32 Status = Regs[ContextDfsr];
  UINT32 Pc = Regs[ContextPc];
  if ((Status & DfsrFaultMask) != DfsrPageFault || !OnTrappedPage(Address)) {
    // Not ours: with no handler registered the firmware's own report follows.
    (VOID) Cpu->RegisterInterruptHandler(Cpu, EXCEPT_ARM_DATA_ABORT, nullptr);
    // The PC is left alone, so the instruction faults a second time and the firmware handles it.
    return;
  }
  // The driver is Thumb code; the other device's users may be ARM code.
  bool ArmState = (Regs[ContextCpsr] & (1U << 5)) == 0;
  if (ArmState && !OnOtherPage(Address)) {
    Refuse("an access in ARM state", Address, Pc, *reinterpret_cast<const UINT32 *>(UINTN{Pc}));
  }
  const auto *Code = reinterpret_cast<const UINT16 *>(UINTN{Pc});
  UINT32 Instruction =
      ArmState ? *reinterpret_cast<const UINT32 *>(UINTN{Pc}) : (UINT32{Code[0]} << 16) | Code[1];
  THUMB_ACCESS Access;
  if (ArmState ? !ArmDecodeAccess(Instruction, Regs, &Access)
               : !ThumbDecodeAccess(Code[0], Code[1], Regs, &Access)) {
    Refuse("an instruction the emulator does not decode", Address, Pc, Instruction);
  }
  // The two halfwords were packed with the first on top; for a 16-bit instruction the lower half
  // belongs to the next one. 0x6808 followed by 0x4770 is packed as 0x68084770 and reported as
  // 0x6808.
  if (!ArmState && Access.Length == 2) {
    Instruction >>= 16;
  }
  bool Write = (Status & DfsrWrite) != 0;
  // Load and Write are opposites, so equal values mean that the decoder and the fault status
  // disagree on the direction.
  if (Access.Address != Address || Access.Load == Write) {
    Refuse("an access other than the one decoded", Address, Pc, Instruction);
  }
  if (OnOtherPage(Address)) {
    // The callback gets the stored value for a write and fills in the result for a read. Accesses
    // to this page return here: they are not recorded and deliver no queued bytes.
    UINT32 Value = Regs[Access.Rt];
    if (!OtherAccess(Address, Access.Size, Write, &Value)) {
      Refuse("an access the other trapped device does not model", Address, Pc, Instruction);
    }
    if (!Write) {
      Regs[Access.Rt] = Value;
    }
    Resume(Regs, Access, Pc);
    return;
  }
  if (Access.Size != 4) {
    Refuse(Access.Size == 1 ? "a byte access" : "a halfword access", Address, Pc, Instruction);
  }
  EMU_REGISTER Register = Lookup(Address);
  if (Register == EmuRegisterCount) {
    Refuse("an access to no emulated register", Address, Pc, Instruction);
  }

  if (!Quiet) {
    // Bytes already due must arrive before the register is evaluated, so that a status or data
    // load sees them. After them, EmuArriveBefore can slip in one more byte just ahead of the
    // matching access.
    DeliverDue();
    if (BeforeLeft != 0 && BeforeRegister == Register) {
      --BeforeLeft;
      Arrive(BeforeByte);
    }
  }
  UINT32 Value = Regs[Access.Rt];
  // Checked even while Quiet, so EmuTrapCost has to be asked for a direction that the register
  // allows.
  if (Write ? !Writable[Register] : !Readable[Register]) {
    Refuse(Write ? "a store to a register that is only read"
                 : "a load of a register that is "
                   "only written",
           Address, Pc, Instruction);
  }
  if (Quiet) {
    Value = 0;
  } else if (Write) {
    Store(Register, Address, Value);
  } else {
    Value = Load(Register, Address);
  }
  if (!Write) {
    Regs[Access.Rt] = Value;
  }
  Resume(Regs, Access, Pc);
  if (!Quiet) {
    EMU_ACCESS &Recorded = Record[RecordCount % RecordKept];
    Recorded = {Address, Value, Pc, Register, Write};
    ++RecordCount;
    // The Nth matching access arms the pre-emption with a due time in the past. The callback does
    // not run here: the timer interrupt that DeliverDue sets up takes it once the interrupted code
    // has interrupts unmasked.
    if (PreemptAfterLeft != 0 && Register == PreemptRegister && --PreemptAfterLeft == 0) {
      PreemptDue = 0;
      PreemptArmed = true;
      DeliverDue();
    }
    if (AccessWatch != nullptr) {
      // The count passed already includes this access, whose sequence number for EmuAccessAt is
      // one less.
      AccessWatch(Recorded, RecordCount);
    }
    // Comes after the access because the access itself can make the line high, for instance by
    // enabling a cause that is already pending.
    RaiseLine();
    TrapInside += ReadCycles() - Entered;
  }
}

// ---- Cost of a trap -------------------------------------------------------------------------

constexpr UINT32 CostRounds = 8;

UINT32 TimeAccesses(UINTN Address, bool Write, UINT32 Value) {
  auto *Word = reinterpret_cast<volatile UINT32 *>(Address);
  UINT32 Start = ReadCycles();
  for (UINT32 I = 0; I < CostRounds; ++I) {
    if (Write) {
      *Word = Value;
    } else {
      (VOID) * Word;
    }
  }
  return ReadCycles() - Start;
}

constexpr UINT32 RegisterOffset[EmuRegisterCount] = {UART_STATUS.Offset,     UART_INT_CLEAR.Offset,
                                                     UART_INT_ENABLE.Offset, UART_TX_DATA.Offset,
                                                     UART_RX_DATA.Offset,    0};

} // namespace

// Prepares what the abort handler needs (configuration, buffers, handler registration) before
// PageTrapArm makes the device pages fault, since an access can trap from then on. On failure Why
// names the reason.
bool EmuStart(const EMU_CONFIG &Setup, const char **Why) {
  Config = Setup;
  TimerBank[0x40 / 4] = Setup.Timer40;
  TimerBank[0xA0 / 4] = 0xFFFFFFFF;
  Cpu = static_cast<EFI_CPU_ARCH_PROTOCOL *>(Locate(EFI_CPU_ARCH_PROTOCOL_GUID));
  if (Cpu == nullptr) {
    *Why = "no CPU interface";
    return false;
  }
  VOID *Tx = nullptr;
  VOID *Accesses = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, TxKept, &Tx)) ||
      EFI_ERROR(
          Bs->AllocatePool(EfiBootServicesData, RecordKept * sizeof(EMU_ACCESS), &Accesses))) {
    *Why = "no pool for the transmit capture and the access record";
    return false;
  }
  TxBytes = static_cast<UINT8 *>(Tx);
  Record = static_cast<EMU_ACCESS *>(Accesses);
  // Saved at start, so the arrival timer keeps calling the firmware's function even if the
  // protocol's member is replaced later.
  FirmwareEndOfInterrupt = Setup.Interrupts->EndOfInterrupt;
  Frequency = ReadFrequency();
  bool VirtualBusy = (ReadVirtualControl() & 1) != 0;
  bool PhysicalBusy = (ReadPhysicalControl() & 1) != 0;
  if (VirtualBusy && PhysicalBusy) {
    *Why = "the firmware uses both generic timers";
    return false;
  }
  // The physical timer unless the firmware runs on it: a driver dispatched before the
  // firmware's timer driver finds both idle, and that driver then runs on the virtual one.
  UseVirtual = PhysicalBusy;
  ArrivalIrq = UseVirtual ? VirtualTimerIrq : PhysicalTimerIrq;
  // Acts on the timer UseVirtual has just selected. It is switched off before its interrupt is
  // registered, so no old compare value can fire into the new handler.
  SetTimer(0, 0);
  // The firmware's timer driver claims the interrupts of both timers and runs on one of them:
  // the other one's claim is withdrawn for ours.
  EFI_HARDWARE_INTERRUPT_PROTOCOL *Hw = Setup.Interrupts;
  EFI_STATUS Status = Hw->RegisterInterruptSource(Hw, ArrivalIrq, OnArrivalTimer);
  if (Status == EFI_ALREADY_STARTED &&
      !EFI_ERROR(Hw->RegisterInterruptSource(Hw, ArrivalIrq, nullptr))) {
    Status = Hw->RegisterInterruptSource(Hw, ArrivalIrq, OnArrivalTimer);
  }
  if (EFI_ERROR(Status)) {
    *Why = "the arrival timer's interrupt could not be registered";
    return false;
  }
  if (EFI_ERROR(Cpu->RegisterInterruptHandler(Cpu, EXCEPT_ARM_DATA_ABORT, OnDataAbort))) {
    *Why = "the data-abort handler could not be registered";
    return false;
  }
  if (!PageTrapArm(Cpu, Setup.UartAddress, Why) || !PageTrapArm(Cpu, Setup.TimerAddress, Why)) {
    return false;
  }
  PmuStart();
  Info()
      .S("emulator: UART at ")
      .X(Setup.UartAddress)
      .S(", timer block at ")
      .X(Setup.TimerAddress)
      .Emit();
  Info()
      .S("emulator: arrivals on the ")
      .S(UseVirtual ? "virtual" : "physical")
      .S(" timer (interrupt ")
      .D(ArrivalIrq)
      .S("), counter ")
      .D(Frequency)
      .S(" Hz")
      .Emit();
  return true;
}

VOID EmuNameImage(const char *Name, UINTN Base, UINTN Size) {
  // Names beyond the table's four entries are dropped, and Refuse then reports a PC in such an
  // image as being in none. The string is kept by pointer and must stay valid.
  if (ImageCount < sizeof(Images) / sizeof(Images[0])) {
    Images[ImageCount++] = {Name, Base, Size};
  }
}

VOID EmuFeed(const UINT8 *Bytes, UINT32 Count, UINT32 Baud) {
  if (Count == 0) {
    return;
  }
  UINT32 Cpsr = MaskInterrupts();
  // Delivering what is due first can free segment slots before the queue is tested for room.
  DeliverDue();
  if (SegmentCount < SegmentSlots) {
    // Ten bit times a byte, for start bit, eight data bits and stop bit. At 62500000 Hz and 115200
    // baud that is about 5425.35 ticks, the fraction being kept in the low 16 bits. Baud 0 means
    // no spacing at all.
    UINT64 Period = Baud == 0 ? 0 : Divide((Frequency * 10) << 16, Baud);
    Segments[(SegmentHead + SegmentCount) % SegmentSlots] = {Bytes, Count, Period};
    // Only an empty queue starts its clock here; behind other segments, DeliverDue sets the due
    // time when it reaches this one.
    if (SegmentCount++ == 0) {
      NextDue = (ReadCounter() << 16) + Period;
    }
  } else {
    // The bytes would never arrive: a check that counts on them must not blame the driver.
    CountFailure();
    FailLine("emulator-feed")
        .D(Count)
        .S(" bytes not queued: ")
        .D(SegmentSlots)
        .S(" feeds wait")
        .Emit();
  }
  DeliverDue();
  RaiseLine();
  RestoreInterrupts(Cpsr);
}

bool EmuTrapPage(UINT32 Address, EMU_PAGE_ACCESS Access, const char **Why) {
  // Claimed before it faults; the firmware's attribute call below may unmask interrupts.
  OtherPage = Address & ~0xFFFU;
  OtherAccess = Access;
  if (!PageTrapArm(Cpu, OtherPage, Why)) {
    OtherAccess = nullptr;
    return false;
  }
  return true;
}

VOID EmuUntrapPage() {
  UINT32 Cpsr = MaskInterrupts();
  if (OtherAccess != nullptr) {
    // Mapped again before the claim is dropped: in the reverse order an access in between would be
    // treated as a foreign fault.
    PageTrapDisarm(OtherPage);
    OtherAccess = nullptr;
  }
  RestoreInterrupts(Cpsr);
}

// Applies at delivery, so bytes already queued are rerouted too. Null sends them to the emulated
// UART again.
VOID EmuRouteArrivals(EMU_RECEIVER Route) {
  UINT32 Cpsr = MaskInterrupts();
  Receiver = Route;
  RestoreInterrupts(Cpsr);
}

VOID EmuArriveBefore(EMU_REGISTER Register, UINT8 Byte, UINT32 Count) {
  BeforeRegister = Register;
  BeforeByte = Byte;
  BeforeLeft = Count;
}

// Counter is in the units of EmuCounter; a value already past fires as soon as interrupts are
// unmasked. It replaces a request made by EmuPreemptAfter, as there is one slot for both.
VOID EmuPreemptAt(UINT64 Counter, EMU_PREEMPT Call) {
  UINT32 Cpsr = MaskInterrupts();
  PreemptCall = Call;
  PreemptDue = Counter;
  PreemptAfterLeft = 0;
  PreemptArmed = true;
  DeliverDue();
  RestoreInterrupts(Cpsr);
}

// Nth 1 means the next access to Register, and 0 does not fire. The timer is not reprogrammed: if
// it was set for an earlier request it interrupts once, and PreemptIfDue finds nothing armed.
VOID EmuPreemptAfter(EMU_REGISTER Register, UINT32 Nth, EMU_PREEMPT Call) {
  UINT32 Cpsr = MaskInterrupts();
  PreemptCall = Call;
  PreemptRegister = Register;
  PreemptAfterLeft = Nth;
  PreemptArmed = false;
  RestoreInterrupts(Cpsr);
}

VOID EmuPreemptCancel() {
  UINT32 Cpsr = MaskInterrupts();
  PreemptCall = nullptr;
  PreemptAfterLeft = 0;
  PreemptArmed = false;
  // Reprograms the timer, which may still be set for the cancelled request.
  DeliverDue();
  RestoreInterrupts(Cpsr);
}

VOID EmuSetTxBusyReads(UINT32 Reads) {
  TxBusyReads = Reads;
  TxBusyLeft = 0;
}

UINT32 EmuTxStoresWhileBusy() {
  return TxStoresWhileBusy;
}

// Sends the interrupt whether or not the line is high, and leaves it out of EmuRaised.
VOID EmuRaiseOnce() {
  *reinterpret_cast<volatile UINT32 *>(GicdSgir) = SgiToSelf | Config.Irq;
  __asm__ volatile("dsb\n\tisb" ::: "memory");
}

VOID EmuService() {
  UINT32 Cpsr = MaskInterrupts();
  DeliverDue();
  RaiseLine();
  RestoreInterrupts(Cpsr);
}

UINT32 EmuBytesToArrive() {
  UINT32 Cpsr = MaskInterrupts();
  UINT32 Count = QueuedBytes();
  RestoreInterrupts(Cpsr);
  return Count;
}

UINT32 EmuRxArrived() {
  return Rx.ArrivedCount();
}
UINT32 EmuRxWaiting() {
  return Rx.Waiting();
}
UINT32 EmuRxLost() {
  return Rx.LostCount();
}
UINT32 EmuRxEmptyReads() {
  return EmptyReads;
}
UINT32 EmuRxMostWaiting() {
  return Rx.MostWaitingCount();
}
UINT32 EmuRaised() {
  return Raised;
}

UINT32 EmuTxCount() {
  return TxCount;
}
// Index counts from the first byte sent; the result is that byte only while it is among the latest
// 65536.
UINT8 EmuTxByte(UINT32 Index) {
  return TxBytes[Index % TxKept];
}
VOID EmuWatchTx(EMU_TX_WATCH Watch) {
  TxWatch = Watch;
}

VOID EmuWatchAccesses(EMU_ACCESS_WATCH Watch) {
  AccessWatch = Watch;
}

UINT32 EmuAccessCount() {
  return RecordCount;
}
bool EmuAccessAt(UINT32 Sequence, EMU_ACCESS *Out) {
  // With 10000 accesses recorded, 1808 to 9999 can be read and 1807 has been overwritten. The
  // first test also keeps the subtraction from wrapping.
  if (Sequence >= RecordCount || RecordCount - Sequence > RecordKept) {
    return false;
  }
  *Out = Record[Sequence % RecordKept];
  return true;
}

UINT32 EmuUartIntEnable() {
  return IntEnable;
}
// Sets the bits without a trap, so nothing is recorded and the line is not raised until the next
// RaiseLine.
VOID EmuSetUartIntEnable(UINT32 Bits) {
  IntEnable = Bits;
}

UINT32 EmuUartPending() {
  return Pending;
}
UINT32 EmuTimerRegister(UINT32 Offset) {
  return TimerBank[(Offset / 4) % TimerWords];
}

UINT32 EmuTrapInside() {
  return TrapInside;
}

// Times the same loop on the trapped register and on plain memory, so the loop's own cost cancels
// out: 16080 against 80 cycles over 8 rounds gives 2000 a trap. Masked interrupts keep handlers
// out of the figure, and Quiet keeps the accesses from disturbing the device state.
UINT32 EmuTrapCost(EMU_REGISTER Register, bool Write) {
  UINT32 Address = Register == EmuTimerWord ? Config.TimerAddress + 0xFC
                                            : Config.UartAddress + RegisterOffset[Register];
  static constinit volatile UINT32 Plain = 0;
  UINT32 Cpsr = MaskInterrupts();
  Quiet = true;
  UINT32 Trapped = TimeAccesses(Address, Write, 0);
  UINT32 Untrapped = TimeAccesses(reinterpret_cast<UINTN>(&Plain), Write, 0);
  Quiet = false;
  RestoreInterrupts(Cpsr);
  return (Trapped - Untrapped) / CostRounds;
}

UINT64 EmuCounterFrequency() {
  return Frequency;
}
UINT64 EmuCounter() {
  return ReadCounter();
}
