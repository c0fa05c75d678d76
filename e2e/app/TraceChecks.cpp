// SPDX-License-Identifier: BSD-2-Clause-Patent
// The trace buffer and its control interface, as the image's settings shape them.
#include "Checks.h"
#include "LegacySerialDxe/Settings.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"

constinit TRACE_BUFFER_HEADER *Trace = nullptr;
constinit TRACE_CONTROL_PROTOCOL *Control = nullptr;

namespace {

// The trace buffer, published and in the configuration table, with the header this image's
// settings give it. False when there is none.
bool CheckTraceBuffer() {
  Trace = static_cast<TRACE_BUFFER_HEADER *>(Locate(TRACE_BUFFER_GUID));
  if (!Check("trace-buffer", Trace != nullptr, "no trace buffer interface")) {
    return false;
  }
  (VOID) Check("trace-buffer-table", ConfigTable(TRACE_BUFFER_GUID) == Trace,
               "the configuration table does not point at the buffer");
  Info().S("trace buffer at ").X(reinterpret_cast<UINTN>(Trace)).Emit();
  const FIELD Fields[] = {
      {"Signature", Trace->Signature, TRACE_BUFFER_SIGNATURE},
      {"Revision", Trace->Revision, TRACE_BUFFER_REVISION},
      {"TotalSize", Trace->TotalSize, TraceBufferSize},
      {"EntrySize", Trace->EntrySize, 8},
      {"EntryCount", Trace->EntryCount, (TraceBufferSize - 64) / 8},
      {"Spare0", Trace->Spare0, 0},
      {"CounterFrequency", Trace->CounterFrequency, 1000000},
      {"CounterStart", Trace->CounterStart, 0},
      {"CounterEnd", Trace->CounterEnd, 0xFFFFFFFF},
      {"Enabled", Trace->Enabled, 0},
  };
  (VOID) ExpectFields("trace-header", Fields, sizeof(Fields) / sizeof(Fields[0]));
  return true;
}

// The control interface, published and in the configuration table. False when there is none.
bool CheckTraceControl() {
  Control = static_cast<TRACE_CONTROL_PROTOCOL *>(Locate(TRACE_CONTROL_GUID));
  if (!Check("trace-control", Control != nullptr, "no trace control interface")) {
    return false;
  }
  (VOID) Check("trace-control-table", ConfigTable(TRACE_CONTROL_GUID) == Control,
               "the configuration table does not point at the control interface");
  return true;
}

// 1 enables; any other value disables.
VOID CheckSetEnable() {
  const UINT32 Values[] = {1, 2, 1, 0};
  const UINT8 Wanted[] = {1, 0, 1, 0};
  bool Ok = true;
  for (UINTN I = 0; I < 4 && Ok; ++I) {
    EFI_STATUS Status = Control->SetEnable(Values[I]);
    if (Status != EFI_SUCCESS || Trace->Enabled != Wanted[I]) {
      CountFailure();
      FailLine("trace-set-enable")
          .S("SetEnable(")
          .D(Values[I])
          .S(") ")
          .Status(Status)
          .S(", Enabled ")
          .D(Trace->Enabled)
          .Emit();
      Ok = false;
    }
  }
  if (Ok) {
    (VOID) Pass("trace-set-enable");
  }
}

// WriteWord stores at an absolute address: a page of ours, the third word of four.
VOID CheckWriteWord() {
  EFI_PHYSICAL_ADDRESS Page = 0;
  if (EFI_ERROR(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Page))) {
    (VOID) Fail("trace-write-word", "no page to write into");
    return;
  }
  auto *Words = reinterpret_cast<volatile UINT32 *>(static_cast<UINTN>(Page));
  for (UINT32 I = 0; I < 4; ++I) {
    Words[I] = 0x7E570000 | I;
  }
  // WriteWord adds the image's word base to its offset.
  EFI_STATUS Status = Control->WriteWord(static_cast<UINT32>(Page) + 8 - TraceWordBase, 0xC0DE5EED);
  if (Status != EFI_SUCCESS || Words[0] != 0x7E570000 || Words[1] != 0x7E570001 ||
      Words[2] != 0xC0DE5EED || Words[3] != 0x7E570003) {
    CountFailure();
    FailLine("trace-write-word")
        .Status(Status)
        .S(", words ")
        .X(Words[1])
        .S(" ")
        .X(Words[2])
        .S(" ")
        .X(Words[3])
        .Emit();
  } else {
    (VOID) Pass("trace-write-word");
  }
  (VOID) Bs->FreePages(Page, 1);
}

} // namespace

VOID CheckTrace() {
  if (!CheckTraceBuffer() || !CheckTraceControl()) {
    return;
  }
  CheckSetEnable();
  CheckWriteWord();
}

// After the refused second load, the first instance's interface is still both published and
// in the configuration table.
VOID CheckTraceKept(const char *Name, const EFI_GUID &Guid, const VOID *First) {
  if (First == nullptr) {
    (VOID) Fail(Name, "the first load published none");
  } else if (Locate(Guid) != First) {
    (VOID) Fail(Name, "the interface is gone or another");
  } else {
    (VOID) Check(Name, ConfigTable(Guid) == First, "the configuration table entry is gone");
  }
}
