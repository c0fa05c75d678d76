// SPDX-License-Identifier: BSD-2-Clause-Patent
// The parts of UEFI that the test application uses beyond what the driver declares: runtime
// reset, console output, loaded images, files, and the node types of its device paths.
#pragma once

#include "firmware/Guids.h"
#include "firmware/InterruptProtocols.h"
#include "firmware/SerialIoProtocol.h"
#include "firmware/Uefi.h"

// Declares enough of the UEFI binary interface to call firmware through the tables and protocol
// pointers it hands out. The structs must match the firmware's layout member by member, so
// services without a signature here stay as VOID pointers that hold their place. Two static
// asserts check such offsets on 32-bit images, and a third checks the size of a device-path node.
// The inline helpers at the end read node headers, for code that walks a path.
inline constexpr UINT32 EVT_TIMER = 0x80000000;
inline constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
// Already contains the EVT_NOTIFY_SIGNAL bit, 0x200, so it is a complete event type by itself.
inline constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;
inline constexpr EFI_TPL TPL_CALLBACK = 8;
inline constexpr EFI_TPL TPL_NOTIFY = 16;
inline constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

inline constexpr UINT32 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER = 0x08;
inline constexpr UINT32 EFI_OPEN_PROTOCOL_BY_DRIVER = 0x10;
inline constexpr UINT32 EFI_OPEN_PROTOCOL_EXCLUSIVE = 0x20;

struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};

enum EFI_RESET_TYPE : UINT32 { EfiResetCold, EfiResetWarm, EfiResetShutdown };

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *GetTime;
  VOID *SetTime;
  VOID *GetWakeupTime;
  VOID *SetWakeupTime;
  VOID *SetVirtualAddressMap;
  VOID *ConvertPointer;
  VOID *GetVariable;
  VOID *GetNextVariableName;
  VOID *SetVariable;
  VOID *GetNextHighMonotonicCount;
  VOID(EFIAPI *ResetSystem)
  (EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);
};
// A 24-byte header and ten 4-byte pointers put ResetSystem at 64. If an entry above were lost or
// added, the call would land in another service. With other pointer sizes the assert passes
// unchecked.
static_assert(!Is32BitImage || __builtin_offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 64);

// Left incomplete: the protocol holds just a pointer to it, which needs no definition.
struct SIMPLE_TEXT_OUTPUT_MODE;

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  VOID *Reset;
  EFI_STATUS(EFIAPI *OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
  VOID *TestString;
  VOID *QueryMode;
  VOID *SetMode;
  VOID *SetAttribute;
  VOID *ClearScreen;
  VOID *SetCursorPosition;
  VOID *EnableCursor;
  SIMPLE_TEXT_OUTPUT_MODE *Mode;
};

struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};
inline constexpr UINT16 SCAN_NULL = 0;
inline constexpr UINT16 SCAN_UP = 1;
inline constexpr UINT16 SCAN_DOWN = 2;
inline constexpr UINT16 SCAN_RIGHT = 3;
inline constexpr UINT16 SCAN_LEFT = 4;

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);
  EFI_EVENT WaitForKey;
};
inline constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID = {
    0x387477C1, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  VOID *Unload;
};
// Nine 4-byte members end at 36, and the 8-byte alignment of UINT64 moves ImageSize to 40. The
// assert catches a missing member as well as a build that aligns UINT64 to 4.
static_assert(!Is32BitImage || __builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *Open)
  (EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 OpenMode,
   UINT64 Attributes);
  EFI_STATUS(EFIAPI *Close)(EFI_FILE_PROTOCOL *This);
  VOID *Delete;
  EFI_STATUS(EFIAPI *Read)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Write)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
};
inline constexpr UINT64 EFI_FILE_MODE_READ = 1;
inline constexpr UINT64 EFI_FILE_MODE_WRITE = 2;
inline constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ULL;

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
};

inline constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// Differs from the text input GUID only in the last digit of its first field, C2 against C1.
inline constexpr EFI_GUID EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID = {
    0x387477C2, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// A file-path node: a header followed by a NUL-terminated UCS-2 path.
inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;

// A firmware-file node: the name of a file in the firmware volume that the path's handle stands
// for.
inline constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
struct FIRMWARE_FILE_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Name;
};
// 4 bytes of header and 16 of GUID: padding between them would shift Name away from the bytes in
// the path.
static_assert(sizeof(FIRMWARE_FILE_NODE) == 20);

// Joins the two length bytes, low byte first, so bytes 0x04, 0x01 give 260. The length includes
// the header; nothing is validated here, and a walk that adds a length of 0 would never advance.
inline UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return UINTN{Node->Length[0]} | (UINTN{Node->Length[1]} << 8);
}

// Both fields must match: an end node of another subtype closes one instance of a multi-instance
// path, with more nodes after it.
inline bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
