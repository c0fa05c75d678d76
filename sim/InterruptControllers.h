// SPDX-License-Identifier: BSD-2-Clause-Patent
// Both interrupt-controller interfaces, behaving as real controllers do: a connected and enabled
// source whose line is high calls its handler at once when the CPU's IRQ bit is clear, or the
// moment it clears. Every call on either interface and every delivery is recorded in order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Cpu.h"
#include "Journal.h"
#include "firmware/InterruptProtocols.h"

namespace sim {

// The sources and their lines, shared by whichever interface is in use.
class InterruptRouter {
public:
  InterruptRouter(Cpu &Processor, Journal &Log) : Processor(Processor), Log(Log) {}

  void ConnectLine(uint32_t Source, std::function<bool()> Line) { Lines[Source] = std::move(Line); }
  // Delivers every source that is ready, as long as the CPU takes interrupts. Called at every
  // unmask, so the common case, nothing that could be delivered, is decided inline.
  void Deliver() {
    if (!Delivering && !Processor.InIrq() && !Armed.empty()) {
      DeliverArmed();
    }
  }
  unsigned Deliveries(uint32_t Source) const;

  void SetHandler(uint32_t Source, std::function<void()> Handler);
  void ClearHandler(uint32_t Source);
  bool HasHandler(uint32_t Source) const { return Handlers.count(Source) != 0; }
  void SetEnabled(uint32_t Source, bool Enabled);
  bool Enabled(uint32_t Source) const;
  // No handlers, nothing enabled or delivered; the lines stay connected.
  void Reset() {
    Handlers.clear();
    EnabledSources.clear();
    Counts.clear();
    Armed.clear();
  }

private:
  Cpu &Processor;
  Journal &Log;
  std::map<uint32_t, std::function<bool()>> Lines;
  std::map<uint32_t, std::function<void()>> Handlers;
  std::map<uint32_t, bool> EnabledSources;
  std::map<uint32_t, unsigned> Counts;
  // The sources with a handler and enabled, in source order: only these can be delivered.
  std::vector<uint32_t> Armed;
  void Rearm();
  void DeliverArmed();
  bool Delivering = false;
};

class HardwareInterruptController {
public:
  HardwareInterruptController(InterruptRouter &Router, Journal &Log);

  EFI_HARDWARE_INTERRUPT_PROTOCOL *Protocol() { return &Instance.Protocol; }
  const std::vector<ControllerCall> &Calls() const { return CallLog; }
  HARDWARE_INTERRUPT_HANDLER Handler(uint32_t Source) const;
  // Makes RegisterInterruptSource with a handler refuse with this status.
  std::optional<EFI_STATUS> RefuseRegister;
  void Reset() {
    CallLog.clear();
    Registered.clear();
    RefuseRegister.reset();
  }

private:
  struct INSTANCE {
    EFI_HARDWARE_INTERRUPT_PROTOCOL Protocol;
    HardwareInterruptController *Self;
  };
  static HardwareInterruptController &From(EFI_HARDWARE_INTERRUPT_PROTOCOL *This);
  static EFI_STATUS EFIAPI Register(EFI_HARDWARE_INTERRUPT_PROTOCOL *This, UINTN Source,
                                    HARDWARE_INTERRUPT_HANDLER Handler);
  static EFI_STATUS EFIAPI Enable(EFI_HARDWARE_INTERRUPT_PROTOCOL *This, UINTN Source);
  static EFI_STATUS EFIAPI Disable(EFI_HARDWARE_INTERRUPT_PROTOCOL *This, UINTN Source);
  static EFI_STATUS EFIAPI State(EFI_HARDWARE_INTERRUPT_PROTOCOL *This, UINTN Source,
                                 BOOLEAN *InterruptState);
  static EFI_STATUS EFIAPI EndOfInterrupt(EFI_HARDWARE_INTERRUPT_PROTOCOL *This, UINTN Source);
  void Record(const ControllerCall &Call);

  InterruptRouter &Router;
  Journal &Log;
  INSTANCE Instance;
  std::vector<ControllerCall> CallLog;
  std::map<uint32_t, HARDWARE_INTERRUPT_HANDLER> Registered;
};

class PlatformInterruptController {
public:
  PlatformInterruptController(InterruptRouter &Router, Journal &Log);

  PLATFORM_INTERRUPT_PROTOCOL *Protocol() { return &Instance.Protocol; }
  const std::vector<ControllerCall> &Calls() const { return CallLog; }
  PLATFORM_INTERRUPT_HANDLER Handler(uint32_t Source) const;
  void Reset() {
    CallLog.clear();
    Sources.clear();
  }

private:
  struct INSTANCE {
    PLATFORM_INTERRUPT_PROTOCOL Protocol;
    PlatformInterruptController *Self;
  };
  struct SOURCE {
    bool Prepared = false;
    bool Started = false;
    PLATFORM_INTERRUPT_HANDLER Handler = nullptr;
  };
  static PlatformInterruptController &From(PLATFORM_INTERRUPT_PROTOCOL *This);
  static EFI_STATUS EFIAPI Start(PLATFORM_INTERRUPT_PROTOCOL *This, UINT32 Source);
  static EFI_STATUS EFIAPI Prepare(PLATFORM_INTERRUPT_PROTOCOL *This, UINT32 Source);
  static EFI_STATUS EFIAPI Unused(PLATFORM_INTERRUPT_PROTOCOL *This);
  static EFI_STATUS EFIAPI Attach(PLATFORM_INTERRUPT_PROTOCOL *This, UINT32 Source,
                                  PLATFORM_INTERRUPT_HANDLER Handler);
  void Record(const ControllerCall &Call);
  void Update(uint32_t Source);

  InterruptRouter &Router;
  Journal &Log;
  INSTANCE Instance;
  std::vector<ControllerCall> CallLog;
  std::map<uint32_t, SOURCE> Sources;
};

} // namespace sim
