// SPDX-License-Identifier: BSD-2-Clause-Patent
// What every part of the test application shares: the firmware's tables, this application's
// image and boot disk, the build settings of the driver image under test, and small helpers
// over the boot services.
#pragma once

#include "E2eUefi.h"
#include "platform/Platform.h"

extern EFI_SYSTEM_TABLE *St;
extern EFI_BOOT_SERVICES *Bs;
extern EFI_HANDLE Self;
extern EFI_LOADED_IMAGE_PROTOCOL *SelfImage;

// The driver's register addresses as the CPU reaches them, from the image's build settings.
inline constexpr UINT32 WindowOffset = PlatformWindowOffset;
UINT32 UartAddress();
inline constexpr UINT32 TimerAddress = WindowOffset + PlatformTimerBase;
// The serial UART's interrupt number, from the platform's table.
UINTN UartIrq();
// Bytes the driver's receive ring holds.
UINT32 RingCapacity();
// The firmware's terminal takes our bytes every 20 ms: the fastest rate, up to 115200 baud, at
// which the ring is never more than half full between two of its polls.
UINT32 TerminalRate();

VOID *Locate(const EFI_GUID &Guid);
VOID *ConfigTable(const EFI_GUID &Guid);
UINTN HandleCount(const EFI_GUID &Guid);
// Whether a 1 ms timer event fires within WithinMs: it does only while the firmware's timer
// interrupt gets through.
bool TimerEventFires(UINT32 WithinMs = 100);
// Idles until Microseconds have passed on the counter, woken by each interrupt. QEMU's virtual
// clock jumps over idle time, so a wait costs little; busy waits cost every instruction.
VOID Wait(UINT32 Microseconds);

// Division by shifts and subtractions: the application links no runtime library.
UINT64 Divide(UINT64 Dividend, UINT64 Divisor);
bool BytesEqual(const VOID *A, const VOID *B, UINTN Count);
VOID CopyBytes(VOID *Dest, const VOID *Src, UINTN Count);
// Bytes of a path up to and including its end node; 0 for a path that is cut short or broken.
UINTN PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path);
// A path: Prefix less its end node, then one node of NodeBytes and an end node; null without pool.
EFI_DEVICE_PATH_PROTOCOL *AppendNode(const EFI_DEVICE_PATH_PROTOCOL *Prefix, const VOID *Node,
                                     UINTN NodeBytes);

// The path of a file in the boot disk's root: the disk's path with a file-path node; null when
// the disk has no path, the name is too long or there is no pool.
EFI_DEVICE_PATH_PROTOCOL *BootFilePath(const CHAR16 *Name);

// Reads a file of the boot disk into Buffer, *Size bytes at most; *Size becomes the bytes read.
// A FAIL line under Name when the disk or the file cannot be read.
bool ReadBootFile(const char *Name, const CHAR16 *Path, VOID *Buffer, UINTN *Size);
// Writes Size bytes of Buffer to a file of the boot disk's root, made if it is missing: for what
// must reach the runner whatever becomes of the console. EFI_SUCCESS or the firmware's refusal.
EFI_STATUS WriteBootFile(const CHAR16 *Path, const VOID *Buffer, UINTN Size);

bool InImage(const VOID *Pointer, const EFI_LOADED_IMAGE_PROTOCOL *Image);
// Names an image's place in memory (four at most), so that an address in it, such as a failing
// access's PC, is reported by its offset in it.
VOID NameImage(const char *Name, UINTN Base, UINTN Size);
// The named image that holds Address, its offset in *Offset; null when none does.
const char *ImageHolding(UINTN Address, UINTN *Offset);
// An image's loaded-image record; also tells the runner where it lies and names it, so that a
// fault's PC can be placed in it.
const EFI_LOADED_IMAGE_PROTOCOL *LoadedImage(const char *Name, EFI_HANDLE Image);

// Takes the firmware's tables and this image's handle, and reports on the firmware's console.
VOID BootInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Prints the DONE line and shuts the machine down.
[[noreturn]] VOID Finish();
