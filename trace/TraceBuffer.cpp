// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "TraceBuffer.h"

#include "firmware/Guids.h"
#include "firmware/Memory.h"
#include "firmware/Pool.h"
#include "firmware/Protocols.h"
#include "firmware/ServiceTables.h"
#include "platform/PlatformTimer.h"
#include "ports/MemoryPort.h"
#include "trace/Settings.h"

// Stays null until TraceBufferInit() has run, and afterwards too if no buffer was found or could
// be allocated; SetEnable() answers EFI_NOT_READY in that state.
constinit TRACE_BUFFER_HEADER *TraceBuffer = nullptr;
constinit TRACE_CONTROL_PROTOCOL *TraceControl = nullptr;
// WriteWord() adds its offset to this address, so it has to be set before the control can be found
// by others.
constinit UINT32 TraceWordOrigin = 0;
// TRUE only when this module made the control itself. TraceControlWithdraw() relies on it to leave
// alone a control that was found already installed.
constinit BOOLEAN TraceControlCreated = FALSE;

namespace {

// Keeps the unsigned subtraction behind EntryCount from wrapping.
static_assert(TraceBufferSize >= sizeof(TRACE_BUFFER_HEADER));

// On the image handle and as a configuration table; both results are ignored.
VOID Publish(EFI_HANDLE ImageHandle, const EFI_GUID &Guid, VOID *Interface) {
  (VOID) BootServicesTable->InstallMultipleProtocolInterfaces(&ImageHandle, GuidArg(Guid),
                                                              Interface, nullptr);
  (VOID) BootServicesTable->InstallConfigurationTable(GuidArg(Guid), Interface);
}

TRACE_BUFFER_HEADER *CreateBuffer(EFI_HANDLE ImageHandle) {
  auto *Header = static_cast<TRACE_BUFFER_HEADER *>(PoolAllocateRuntime(TraceBufferSize));
  if (Header == nullptr) {
    return nullptr;
  }
  // Clears the header alone; the entry area after it keeps whatever the allocation held.
  MemZero(Header, sizeof(TRACE_BUFFER_HEADER));
  Header->Signature = TRACE_BUFFER_SIGNATURE;
  Header->Revision = TRACE_BUFFER_REVISION;
  Header->TotalSize = TraceBufferSize;
  Header->EntrySize = TRACE_ENTRY_SIZE;
  // The shift divides by 8 and drops a remainder: 100 bytes after the header would give 12
  // entries.
  Header->EntryCount = (TraceBufferSize - UINT32{sizeof(TRACE_BUFFER_HEADER)}) >> 3;
  Header->CounterFrequency =
      PerformanceCounterProperties(&Header->CounterStart, &Header->CounterEnd);
  Header->Enabled = 0;
  // Last, because others can find the header from here on and must see it filled in.
  Publish(ImageHandle, TRACE_BUFFER_GUID, Header);
  return Header;
}

// Same order as CreateBuffer(): both function pointers are set before the control is published.
// Returns null, with nothing published, when the allocation fails.
TRACE_CONTROL_PROTOCOL *CreateControl(EFI_HANDLE ImageHandle) {
  auto *Control =
      static_cast<TRACE_CONTROL_PROTOCOL *>(PoolAllocateRuntime(sizeof(TRACE_CONTROL_PROTOCOL)));
  if (Control == nullptr) {
    return nullptr;
  }
  MemZero(Control, sizeof(TRACE_CONTROL_PROTOCOL));
  Control->SetEnable = SetEnable;
  Control->WriteWord = WriteWord;
  Publish(ImageHandle, TRACE_CONTROL_GUID, Control);
  return Control;
}

} // namespace

// Uses a buffer or control that is already installed and creates only what is missing. A failed
// allocation is not reported: the status is EFI_SUCCESS in any case, and the pointer concerned
// stays null.
EFI_STATUS TraceBufferInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  TraceWordOrigin = TraceWordBase;

  // A buffer found here is taken over as it is; its header is not written again.
  auto *Buffer = static_cast<TRACE_BUFFER_HEADER *>(ProtocolLocate(TRACE_BUFFER_GUID));
  if (Buffer == nullptr) {
    Buffer = CreateBuffer(ImageHandle);
  }
  // Before the control is published: a module told of its install may call SetEnable at once.
  TraceBuffer = Buffer;

  auto *Control = static_cast<TRACE_CONTROL_PROTOCOL *>(ProtocolLocate(TRACE_CONTROL_GUID));
  if (Control == nullptr) {
    Control = CreateControl(ImageHandle);
    TraceControlCreated = Control != nullptr ? TRUE : FALSE;
  }
  TraceControl = Control;
  return EFI_SUCCESS;
}

// Takes back the control only; the buffer stays published. Installing a null table removes the
// configuration table entry.
EFI_STATUS TraceControlWithdraw(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  if (TraceControlCreated == FALSE) {
    return EFI_SUCCESS;
  }
  (VOID) BootServicesTable->UninstallMultipleProtocolInterfaces(
      ImageHandle, GuidArg(TRACE_CONTROL_GUID), TraceControl, nullptr);
  (VOID) BootServicesTable->InstallConfigurationTable(GuidArg(TRACE_CONTROL_GUID), nullptr);
  // Cleared after the uninstall, which still needs the pointer. With the flag reset, a second call
  // returns at the first test.
  TraceControl = nullptr;
  TraceControlCreated = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetEnable(UINT32 Value) {
  if (TraceBuffer == nullptr) {
    return EFI_NOT_READY;
  }
  // Only 1 enables; any other value, such as 2, is stored as 0.
  TraceBuffer->Enabled = Value == 1 ? 1 : 0;
  return EFI_SUCCESS;
}

// The offset counts bytes from TraceWordOrigin. No buffer is needed, so this works even where
// SetEnable() answers EFI_NOT_READY.
EFI_STATUS EFIAPI WriteWord(UINT32 Offset, UINT32 Value) {
  MmioWrite32(TraceWordOrigin + Offset, Value);
  return EFI_SUCCESS;
}
