// SPDX-License-Identifier: BSD-2-Clause-Patent
// A conformance table of a Serial I/O instance: named assertions written from the Serial I/O
// Protocol section of the UEFI specification (the status lists of the services, the default
// attributes, ControlMask, Timeout, loopback, the results of Read and Write), each ending PASS,
// FAIL with what was wrong, or SKIP with what the hardware behind the port lacks. The same rows
// run against our port and against the firmware's own serial device; what differs between the two
// is said by the port's description, not by the rows.
#pragma once

#include "e2e/common/E2eUefi.h"

enum class VERDICT : UINT8 { Pass, Fail, Skip };

struct OUTCOME {
  VERDICT Verdict;
  // FAIL: what was wrong; SKIP: what the port lacks.
  const char *What;
  // A wrong answer of a service, when HasStatus.
  bool HasStatus;
  EFI_STATUS Status;
  // A wrong field or count and its value, when Field is set.
  const char *Field;
  UINT64 Value;
};

// The port under test. Each "No..." is null when the hardware has the thing, else the reason the
// rows that need it are skipped.
struct CONFORM_PORT {
  const char *Name; // as the table's lines name it: "ours" or "stock"
  EFI_SERIAL_IO_PROTOCOL *Io;
  const EFI_DEVICE_PATH_PROTOCOL *Path;
  const char *NoOtherLine;        // the line takes no settings but 115200 8N1
  const char *FixedLine;          // the line takes others (the refusal row is skipped)
  const char *NoHardwareLoopback; // no loopback path in the UART
  const char *NoFlowControl;      // no modem lines, or nothing drives them
  // Bytes made to arrive at the receiver, the first one frame after the call; null: nothing we
  // have drives the port's receive line.
  VOID (*Arrive)(const UINT8 *Bytes, UINT32 Count, UINT32 Baud);
  // Bytes queued to arrive and not yet arrived.
  UINT32 (*ToArrive)();
  // Holds the transmitter busy after the next byte it takes, until the counter reaches Until;
  // null: nothing we have can hold it.
  VOID (*HoldTx)(UINT64 Until);
  VOID (*ReleaseTx)();
  // Bytes the transmitter has sent; null: not known.
  UINT32 (*TxCount)();
};

// A row of the table, with what our port must give in each build the application may check: the
// default build, the one that accepts the line's settings (LSD_SERIAL_ACCEPT_LINE_SETTINGS=1) and
// the one that follows the UEFI specification (LSD_SERIAL_UEFI_CONFORMANCE=1). A FAIL expected
// is a departure of that build, kept by design; SKIP, a row our hardware cannot answer.
struct CONFORM_ROW {
  const char *Name;
  OUTCOME (*Run)(const CONFORM_PORT &Port, UINT32 Arg);
  UINT32 Arg;
  VERDICT Default;
  VERDICT LineSettings;
  VERDICT Conformance;
};

extern const CONFORM_ROW ConformRows[];
extern const UINTN ConformRowCount;

// What our port must give for the row in the build the application checks.
VERDICT ConformExpected(const CONFORM_ROW &Row);

// Starts a table: forgets the answers seen, so that the status-list rows judge one port alone.
VOID ConformBegin();
