// SPDX-License-Identifier: BSD-2-Clause-Patent
// The names of the status values, for what prints them: the simulation's journal and test
// messages, and the firmware boot's application. The driver itself prints nothing.
#pragma once

#include "Uefi.h"

struct EFI_STATUS_NAME {
  EFI_STATUS Status;
  const char *Name;
};

inline constexpr EFI_STATUS_NAME EfiStatusNames[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_NOT_READY, "EFI_NOT_READY"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_TIMEOUT, "EFI_TIMEOUT"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
};
