// SPDX-License-Identifier: BSD-2-Clause-Patent
// Start-up with each firmware call failing in turn. The calls are taken from the simulation's
// own record of a run, so a new call is covered without editing this test. Runs whose entry
// fails are swept again for the calls that only the error path makes.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "LegacySerialDxe/DriverEntry.h"
#include "LegacySerialDxe/ModuleEntry.h"
#include "LegacySerialDxe/SerialIo.h"
#include "MachineFixture.h"
#include "StatusAssertions.h"
#include "firmware/Guids.h"
#include "trace/TraceBuffer.h"

namespace {

struct SETUP {
  const char *Name;
  sim::MachineOptions Interfaces;
  bool TracePublished;
};

constexpr SETUP Setups[] = {
    {"hardware interface, no trace yet", {.HardwareInterrupt = true}, false},
    {"hardware interface, trace published", {.HardwareInterrupt = true}, true},
    {"platform interface, no trace yet",
     {.HardwareInterrupt = false, .PlatformInterrupt = true},
     false},
    {"platform interface, trace published",
     {.HardwareInterrupt = false, .PlatformInterrupt = true},
     true},
};

// What a failing call answers: the status a firmware would give for that service.
EFI_STATUS FailureFor(sim::Service What) {
  if (What == sim::Service::LocateProtocol) {
    return EFI_NOT_FOUND;
  }
  if (What == sim::Service::FreePool || What == sim::Service::UninstallMultipleProtocolInterfaces) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_OUT_OF_RESOURCES;
}

// The entry's status when this one call fails, by the driver's decisions: only the interrupt
// interface lookup, the ring's allocations and the serial install decide the image's status.
EFI_STATUS ExpectedStatus(const sim::BootCall &Failed, const SETUP &Setup) {
  if (Failed.What == sim::Service::LocateProtocol &&
      Failed.Names(Setup.Interfaces.HardwareInterrupt ? EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID
                                                      : PLATFORM_INTERRUPT_PROTOCOL_GUID)) {
    return EFI_NOT_FOUND; // the one interface present is not found
  }
  if (Failed.What == sim::Service::AllocatePool && Failed.Type == EfiBootServicesData) {
    return EFI_OUT_OF_RESOURCES; // the ring
  }
  if (Failed.What == sim::Service::InstallMultipleProtocolInterfaces &&
      Failed.Names(EFI_SERIAL_IO_PROTOCOL_GUID)) {
    return FailureFor(Failed.What);
  }
  return EFI_SUCCESS;
}

struct FAULT {
  size_t Index;
  EFI_STATUS Status;
};

// One start-up of the whole image in a fresh machine, with the given calls failing.
struct RUN {
  RUN(const SETUP &Setup, const std::vector<FAULT> &Faults) : M(Setup.Interfaces) {
    ResetDriverGlobals();
    if (Setup.TracePublished) {
      Theirs.Signature = TRACE_BUFFER_SIGNATURE;
      M.Uefi.Publish(TRACE_BUFFER_GUID, &Theirs);
      M.Uefi.Publish(TRACE_CONTROL_GUID, &TheirControl);
    }
    for (const FAULT &F : Faults) {
      M.Uefi.FailCallAt(F.Index, F.Status);
    }
    M.Uefi.OutputOnFailure = Garbage;
    Status = ModuleEntryPoint(M.Uefi.ImageHandle(), M.Uefi.SystemTable());
  }
  ~RUN() { ResetDriverGlobals(); }

  sim::Machine M;
  // What each failing call leaves in its output: a zeroed block the driver must not take up.
  alignas(16) UINT8 Garbage[256] = {};
  TRACE_BUFFER_HEADER Theirs{};
  TRACE_CONTROL_PROTOCOL TheirControl{&SetEnable, &WriteWord};
  EFI_STATUS Status;
};

// The failing calls by index and service; the failure message adds the run's whole journal.
std::string Describe(const std::vector<FAULT> &Faults, const std::vector<sim::BootCall> &Calls) {
  std::string Text = Faults.empty() ? "no call failing" : "failing:";
  for (const FAULT &F : Faults) {
    Text += " #" + std::to_string(F.Index) + " " + sim::ServiceName(Calls[F.Index].What);
  }
  return Text;
}

// Every invariant that must hold after any start-up, failed or not.
// A release the firmware itself refused cannot be the driver's leak.
void CheckOutcome(RUN &Run, EFI_STATUS Expected, const std::vector<sim::Service> &FailedServices) {
  auto Refused = [&](sim::Service What) {
    return std::count(FailedServices.begin(), FailedServices.end(), What);
  };
  sim::Machine &M = Run.M;
  EXPECT_STATUS(Run.Status, Expected);
  bool Failed = EFI_ERROR(Run.Status);

  // Nothing half-published: the serial protocols come together, on one handle, or not at all.
  auto SerialHandles = M.Uefi.HandlesWith(EFI_SERIAL_IO_PROTOCOL_GUID);
  EXPECT_EQ(SerialHandles, M.Uefi.HandlesWith(EFI_DEVICE_PATH_PROTOCOL_GUID));
  EXPECT_EQ(SerialHandles.size(), Failed ? 0U : 1U);

  // A failed call's output is never taken up.
  for (const VOID *Kept :
       {static_cast<const VOID *>(TraceBuffer), static_cast<const VOID *>(TraceControl),
        static_cast<const VOID *>(RxFifo)}) {
    EXPECT_NE(Kept, Run.Garbage);
  }

  // Every configuration table points at a filled record.
  if (auto *Buffer =
          static_cast<TRACE_BUFFER_HEADER *>(M.Uefi.ConfigurationTable(TRACE_BUFFER_GUID))) {
    EXPECT_EQ(Buffer->Signature, TRACE_BUFFER_SIGNATURE);
  }
  if (auto *Control =
          static_cast<TRACE_CONTROL_PROTOCOL *>(M.Uefi.ConfigurationTable(TRACE_CONTROL_GUID))) {
    EXPECT_EQ(Control->SetEnable, &SetEnable);
    EXPECT_EQ(Control->WriteWord, &WriteWord);
  }

  // The receive interrupt reaches the handler exactly when the entry succeeded.
  M.Uart[SerialUart].Receive(0x5A);
  EXPECT_EQ(M.Router.Deliveries(SerialIrq), Failed ? 0U : 1U);

  // A failed image leaves no control interface of its own; one found elsewhere stays.
  if (Failed && Refused(sim::Service::UninstallMultipleProtocolInterfaces) == 0) {
    EXPECT_FALSE(TraceControlCreated);
    for (EFI_HANDLE H : M.Uefi.HandlesWith(TRACE_CONTROL_GUID)) {
      EXPECT_EQ(M.Uefi.Interface(H, TRACE_CONTROL_GUID), &Run.TheirControl);
    }
  }

  // Boot-services pool is the ring's two blocks after a successful entry, and none after a
  // failed one: the ring is reachable exactly when the entry succeeded.
  EXPECT_EQ(RxFifo != nullptr, !Failed);
  EXPECT_EQ(M.Uefi.LiveBlocks(EfiBootServicesData),
            (Failed ? 0U : 2U) + Refused(sim::Service::FreePool));
}

TEST(FaultSweepTest, EveryFirmwareCallOfStartUpFailingInTurn) {
  size_t Runs = 0;
  for (const SETUP &Setup : Setups) {
    SCOPED_TRACE(Setup.Name);
    std::vector<std::vector<FAULT>> Pending = {{}};
    while (!Pending.empty()) {
      std::vector<FAULT> Faults = Pending.back();
      Pending.pop_back();
      RUN Run(Setup, Faults);
      ++Runs;
      std::vector<sim::BootCall> Calls = Run.M.Uefi.Calls();
      SCOPED_TRACE(Describe(Faults, Calls));

      // The first fault that decides the entry's status is the one it reports.
      EFI_STATUS Expected = EFI_SUCCESS;
      std::vector<sim::Service> FailedServices;
      for (const FAULT &F : Faults) {
        FailedServices.push_back(Calls[F.Index].What);
        if (Expected == EFI_SUCCESS) {
          Expected = ExpectedStatus(Calls[F.Index], Setup);
        }
      }
      const bool FailedBefore = HasFailure();
      CheckOutcome(Run, Expected, FailedServices);
      if (HasFailure() && !FailedBefore) {
        ADD_FAILURE() << "the first failing start-up made these calls and accesses:\n"
                      << Run.M.Log.Text();
      }

      // A run with the same faults makes the same calls up to any later index, so failing a
      // later call of this run fails exactly that call. The clean run is swept once; a failed
      // entry is swept again for the calls its error path made.
      if (Faults.empty() || (Faults.size() == 1 && EFI_ERROR(Run.Status))) {
        size_t From = Faults.empty() ? 0 : Faults.back().Index + 1;
        for (size_t J = From; J < Calls.size(); ++J) {
          std::vector<FAULT> Next = Faults;
          Next.push_back({J, FailureFor(Calls[J].What)});
          Pending.push_back(Next);
        }
      }
    }
  }
  RecordProperty("StartUpRuns", static_cast<int>(Runs));
  std::printf("[ sweep    ] %zu start-ups, each with its own failing firmware calls\n", Runs);
}

} // namespace
