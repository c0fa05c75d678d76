// SPDX-License-Identifier: BSD-2-Clause-Patent
// A client of our port driven as a person at the far end of the line would: a typist watches what
// the emulated UART transmits and, at each prompt, types the next line of a script into it at
// line rate; a give-up timer types a last line should the prompts stop. Also what the firmware
// runs of a client: its console swapped in the system table, and the transcript of what our
// transmitter sent, printed as TX lines for the runner.
#pragma once

#include "e2e/common/E2eUefi.h"

struct TYPED_LINE {
  const UINT8 *Bytes;
  UINT32 Count;
};

struct TYPIST {
  const char *Prompt;       // what the client writes when it is ready for a line
  const TYPED_LINE *Script; // one line per prompt
  UINT32 Lines;
  const char *GiveUpLine; // typed once after GiveUpAfter (100 ns units) if the run lasts that long
  UINT64 GiveUpAfter;
  // Of the run from Start to Stop: lines typed, the transmitter's bytes [From, To), the bytes the
  // UART lost, and its length on the counter. The key latency of a line is from its first key's
  // arrival at the UART to the next byte the client transmits (its echo), the answer latency to
  // the client's next prompt (its answer done, or the menu redrawn): the sum and the most over
  // the lines, in counter ticks.
  struct RUN {
    UINT32 Typed;
    UINT32 From;
    UINT32 To;
    UINT32 Lost;
    UINT64 Start;
    UINT64 Ms;
    UINT64 LatencySum;
    UINT64 LatencyMost;
    UINT64 AnswerSum;
    UINT64 AnswerMost;
    UINT32 Answered;
  } Run;
};

// The typist starts watching the transmitter, with its give-up timer set; Stop ends both and
// completes the typist's record of the run.
VOID TypistStart(TYPIST *Typist);
VOID TypistStop();
// Checks, under LostName, that the UART lost no byte during the run, and prints what the client
// transmitted in how long and its key latency, Name first.
VOID TypistReport(const TYPIST &Typist, const char *Name, const char *LostName);

// A text line for a script.
TYPED_LINE TypedText(const char *Text);
// Writes "echo w001 w002 ... Z\r" into Line: numbered words of DigitCount digits, so that a byte
// lost or repeated shows where, while another word and the closing "Z\r" fit in Bytes; with Fill,
// Z up to Bytes in all. Returns the bytes written.
UINT32 NumberedLine(UINT8 *Line, UINT32 Bytes, UINT32 DigitCount, bool Fill);
// The same with three digits and no fill, Bytes long with the carriage return, as a script line.
TYPED_LINE TypedLongEcho(UINT8 *Buffer, UINT32 Bytes);

// The system table's console: set to the given input and output, and back.
VOID UseConsole(EFI_HANDLE InHandle, EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In, EFI_HANDLE OutHandle,
                EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out);
VOID RestoreConsole();

// Prints "TRANSCRIPT BEGIN <Client>", the transmitter's bytes [From, To) as TX lines, and
// "TRANSCRIPT END": the runner checks the client's answers in it.
VOID PrintTranscript(const char *Client, UINT32 From, UINT32 To);
