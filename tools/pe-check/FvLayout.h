// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware volume and firmware file layout: the header, file and section field offsets and values
// that the volume checks read.
#pragma once

#include <cstdint>

namespace pecheck {

// Volume header.
constexpr uint64_t kFvFileSystemGuid = 16;
constexpr uint64_t kFvLength = 32;
constexpr uint64_t kFvSignature = 40;
constexpr uint64_t kFvAttributes = 44;
constexpr uint64_t kFvHeaderLength = 48;
constexpr uint64_t kFvChecksum = 50;
constexpr uint64_t kFvExtHeaderOffset = 52;
constexpr uint64_t kFvRevision = 55;
constexpr uint64_t kFvBlockMap = 56; // {NumBlocks, Length} pairs up to a {0, 0} entry
constexpr uint64_t kFvBlockMapEntrySize = 8;
constexpr uint64_t kFvExtHeaderSize = 16; // after the volume's name GUID, 4 bytes
constexpr uint64_t kFvExtHeaderMinimum = 20;
constexpr uint32_t kFvSignatureValue = 0x4856465F; // "_FVH"
constexpr uint8_t kFvRevisionValue = 2;
constexpr uint32_t kFvbReadStatus = 0x00000004;
constexpr uint32_t kFvbErasePolarity = 0x00000800;
constexpr uint32_t kFvbAlignmentMask = 0x001F0000; // log2 of the volume's alignment
constexpr unsigned kFvbAlignmentShift = 16;
// 8C8CE578-8A3D-4F1C-9935-896185C32DD3 as stored.
constexpr uint8_t kFfs2FileSystem[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                                         0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
constexpr uint64_t kFvFileAlignment = 8;

// File header.
constexpr uint64_t kFfsHeaderSize = 24;
constexpr uint64_t kFfsHeaderChecksum = 16;
constexpr uint64_t kFfsFileChecksum = 17;
constexpr uint64_t kFfsType = 18;
constexpr uint64_t kFfsAttributes = 19;
constexpr uint64_t kFfsSize = 20; // 3 bytes
constexpr uint64_t kFfsState = 23;
constexpr uint8_t kFfsAttribLargeFile = 0x01;
constexpr uint8_t kFfsAttribChecksum = 0x40;
constexpr uint8_t kFfsFixedChecksum = 0xAA; // the file checksum when kFfsAttribChecksum is clear
constexpr uint8_t kFileTypeDriver = 0x07;
// Header under construction, header valid, data valid: a complete file. The other state bits
// (marked for update, deleted, header invalid) must be clear.
constexpr uint8_t kFileStateValid = 0x07;

// Section header: a 3-byte size, then the type; each section starts on a 4-byte boundary.
constexpr uint64_t kFfsSectionHeaderSize = 4;
constexpr uint64_t kSectionAlignment = 4;
constexpr uint32_t kSectionLargeSize = 0xFFFFFF;
constexpr uint8_t kSectionPe32 = 0x10;
constexpr uint8_t kSectionDxeDepex = 0x13;
constexpr uint8_t kSectionVersion = 0x14;
constexpr uint8_t kSectionUserInterface = 0x15;

// Dependency expression opcodes.
constexpr uint8_t kDepexBefore = 0x00;
constexpr uint8_t kDepexAfter = 0x01;
constexpr uint8_t kDepexPush = 0x02;
constexpr uint8_t kDepexAnd = 0x03;
constexpr uint8_t kDepexOr = 0x04;
constexpr uint8_t kDepexNot = 0x05;
constexpr uint8_t kDepexTrue = 0x06;
constexpr uint8_t kDepexFalse = 0x07;
constexpr uint8_t kDepexEnd = 0x08;
constexpr uint8_t kDepexSor = 0x09;
constexpr uint64_t kGuidSize = 16;

} // namespace pecheck
