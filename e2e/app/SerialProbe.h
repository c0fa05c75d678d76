// SPDX-License-Identifier: BSD-2-Clause-Patent
// Watches what the firmware's own drivers call on the driver's Serial I/O. A protocol notify at
// TPL_NOTIFY runs as soon as the driver's install returns, before anything the firmware does at
// lower TPLs: it saves the driver's six services and points the published table at counting
// forwarders, which pass every call and result through unchanged.
#pragma once

#include "firmware/SerialIoProtocol.h"

enum SERIAL_SERVICE : UINT32 {
  SerialServiceReset,
  SerialServiceSetAttributes,
  SerialServiceSetControl,
  SerialServiceGetControl,
  SerialServiceWrite,
  SerialServiceRead,
  SerialServiceCount
};

struct SERIAL_CALLS {
  UINT32 Calls;
  UINT32 Bytes;   // Write and Read: bytes moved, as the service reported them
  UINT64 Longest; // Read: the longest call, in counter ticks (a Read that waits shows here)
  EFI_STATUS LastStatus;
  bool StatusVaried;
};

// The six arguments of SetAttributes after This, as Mode holds them.
struct SERIAL_ATTRIBUTES {
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 Timeout;
  UINT32 Parity;
  UINT32 DataBits;
  UINT32 StopBits;
};

struct SERIAL_ATTRIBUTES_ARGS : SERIAL_ATTRIBUTES {
  bool Seen;
  EFI_STATUS Status; // what the driver answered
};

extern const char *const SerialServiceNames[SerialServiceCount];

// The driver's services as it published them; the tests call these, so they are not counted.
extern EFI_SERIAL_IO_PROTOCOL DriverSerial;
// Set by the notify: the first Serial I/O handle installed after arming, and its table, wrapped.
extern EFI_HANDLE ProbedHandle;
extern EFI_SERIAL_IO_PROTOCOL *ProbedSerial;

// Serial I/O handles installed since arming.
extern UINT32 NewSerialHandles;

extern SERIAL_CALLS SerialCalls[SerialServiceCount];
// One letter a call, in order, the first few dozen: X Reset, A SetAttributes, S SetControl,
// G GetControl, W Write, R Read.
extern char SerialCallOrder[48];
extern SERIAL_ATTRIBUTES_ARGS FirstSetAttributes;
extern SERIAL_ATTRIBUTES_ARGS LastSetAttributes;
extern UINT32 FirstSetControl;

// Registers the notify; EFI_SUCCESS or the firmware's refusal.
EFI_STATUS SerialProbeArm(EFI_BOOT_SERVICES *BootServices);
// Starts the counts afresh (the call order keeps its first letters).
VOID SerialProbeClearCounts();
