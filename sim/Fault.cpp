// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Fault.h"

#include "firmware/Uefi.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

FaultHandler &Handler() {
  static FaultHandler Current = [](const std::string &Message) {
    std::fprintf(stderr, "simulation fault: %s\n", Message.c_str());
    std::abort();
  };
  return Current;
}

} // namespace

FaultHandler SetFaultHandler(FaultHandler NewHandler) {
  FaultHandler Old = Handler();
  Handler() = std::move(NewHandler);
  return Old;
}

void Fault(const std::string &Message) {
  Handler()(Message);
}

std::string Hex(unsigned long long Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", Value);
  return Text;
}

std::string StatusText(unsigned long long Status) {
  static constexpr struct {
    EFI_STATUS Status;
    const char *Name;
  } Names[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_TIMEOUT, "EFI_TIMEOUT"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
  };
  for (const auto &Known : Names) {
    if (Known.Status == Status) {
      return std::string(Known.Name) + " (" + Hex(Status) + ")";
    }
  }
  return Hex(Status);
}

} // namespace sim
