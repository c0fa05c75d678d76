// SPDX-License-Identifier: BSD-2-Clause-Patent
// The sections of the driver's file: the image (and its settings record), the dependency
// expression, the user-interface name and the version.
#include "FvLayout.h"
#include "VolumeChecker.h"
#include "firmware/Guids.h"

namespace pecheck {

void VolumeChecker::Pe32(uint64_t at, uint64_t size) {
  if (size < 2 || in_.U16(at) != 0x5A4D) {
    return Fail("the PE32 section does not start with an MZ header");
  }
  std::string compared;
  if (options_.image != nullptr) {
    const std::vector<uint8_t> &image = *options_.image;
    uint64_t same = 0;
    while (same < size && same < image.size() && data_[at + same] == image[same]) {
      ++same;
    }
    if (same != size || same != image.size()) {
      return Fail("the PE32 section (" + std::to_string(size) + " bytes) differs from the image (" +
                  std::to_string(image.size()) + " bytes) from image offset " + Hex8(same));
    }
    compared = ", equal to the image";
  }
  Report("PE32 " + std::to_string(size) + " bytes at " + Hex8(at) + compared);
  std::string failure;
  record_ = FindSettingsRecord(data_, at, at + size, failure);
  if (!failure.empty()) {
    return Fail("the PE32 section's " + failure);
  }
  Report(record_ ? "settings " + record_->Text() : "settings record: none");
}

// Walks the expression as the dispatcher evaluates it: a stack of booleans that ends with
// exactly one value at END, the last byte.
void VolumeChecker::Depex(uint64_t at, uint64_t size) {
  DepexStack stack;
  for (uint64_t i = 0; i < size; ++i) {
    uint8_t op = in_.U8(at + i);
    std::string where = "dependency expression byte " + std::to_string(i) + ": ";
    switch (op) {
    case kDepexBefore:
    case kDepexAfter:
    case kDepexPush:
      if (!DepexGuidOperand(at, size, i, where, stack)) {
        return;
      }
      i += kGuidSize;
      break;
    case kDepexAnd:
    case kDepexOr:
      if (!DepexOperands(2, op == kDepexAnd ? "AND" : "OR", where, stack)) {
        return;
      }
      --stack.depth;
      break;
    case kDepexNot:
      if (!DepexOperands(1, "NOT", where, stack)) {
        return;
      }
      break;
    case kDepexTrue:
    case kDepexFalse:
      DepexOperands(0, op == kDepexTrue ? "TRUE" : "FALSE", where, stack);
      ++stack.depth;
      break;
    case kDepexSor:
      if (i != 0) {
        return Fail(where + "SOR only opens an expression");
      }
      DepexOperands(0, "SOR", where, stack);
      break;
    case kDepexEnd:
      return DepexEnd(i, size, where, stack);
    default:
      return Fail(where + "unknown opcode " + Hex(op, 2));
    }
  }
  Fail("the dependency expression has no END");
}

// PUSH, BEFORE or AFTER at byte `i` with the GUID after it, which PUSH puts on the stack;
// BEFORE and AFTER stand alone. False when the expression cannot go on.
bool VolumeChecker::DepexGuidOperand(uint64_t at, uint64_t size, uint64_t i,
                                     const std::string &where, DepexStack &stack) {
  uint8_t op = in_.U8(at + i);
  if (size - i - 1 < kGuidSize) {
    Fail(where + "a GUID operand runs past the section");
    return false;
  }
  if (op != kDepexPush && (i != 0 || size != 1 + kGuidSize + 1)) {
    Fail(where + "BEFORE and AFTER stand alone: the opcode, its GUID, END");
    return false;
  }
  stack.text += std::string(stack.text.empty() ? "" : " ") +
                (op == kDepexPush     ? "PUSH "
                 : op == kDepexBefore ? "BEFORE "
                                      : "AFTER ") +
                GuidText(in_, at + i + 1) + GuidName(at + i + 1);
  ++stack.depth;
  return true;
}

// The opcode `name`, which takes `operands` values from the stack; false when it has fewer.
bool VolumeChecker::DepexOperands(unsigned operands, const char *name, const std::string &where,
                                  DepexStack &stack) {
  if (stack.depth < operands) {
    Fail(where + name + " needs " + std::to_string(operands) + " values, the stack has " +
         std::to_string(stack.depth));
    return false;
  }
  stack.text += std::string(stack.text.empty() ? "" : " ") + name;
  return true;
}

// END at byte `i`: the last byte, with one value left.
void VolumeChecker::DepexEnd(uint64_t i, uint64_t size, const std::string &where,
                             const DepexStack &stack) {
  if (i + 1 != size) {
    return Fail(where + "END is followed by " + std::to_string(size - i - 1) + " more bytes");
  }
  if (stack.depth != 1) {
    return Fail(where + "END with " + std::to_string(stack.depth) + " values, expected one");
  }
  Report("dependency " + stack.text + " END");
}

// " (NAME)" for a GUID that the driver looks up, installs or publishes, else nothing.
std::string VolumeChecker::GuidName(uint64_t at) const {
  EFI_GUID guid = {in_.U32(at), in_.U16(at + 4), in_.U16(at + 6), {}};
  for (uint64_t i = 0; i < 8; ++i) {
    guid.Data4[i] = in_.U8(at + 8 + i);
  }
  static constexpr struct {
    const char *name;
    const EFI_GUID &guid;
  } known[] = {
      {"EFI_HARDWARE_INTERRUPT_PROTOCOL", EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID},
      {"PLATFORM_INTERRUPT_PROTOCOL", PLATFORM_INTERRUPT_PROTOCOL_GUID},
      {"EFI_SERIAL_IO_PROTOCOL", EFI_SERIAL_IO_PROTOCOL_GUID},
      {"EFI_DEVICE_PATH_PROTOCOL", EFI_DEVICE_PATH_PROTOCOL_GUID},
      {"EFI_LOADED_IMAGE_PROTOCOL", EFI_LOADED_IMAGE_PROTOCOL_GUID},
      {"TRACE_BUFFER", TRACE_BUFFER_GUID},
      {"TRACE_CONTROL", TRACE_CONTROL_GUID},
  };
  for (const auto &k : known) {
    if (GuidEqual(guid, k.guid)) {
      return std::string(" (") + k.name + ")";
    }
  }
  return "";
}

void VolumeChecker::Version(uint64_t at, uint64_t size) {
  if (size < 2) {
    return Fail("the version section has no build number");
  }
  std::string text = Ucs2(at + 2, size - 2, "version");
  if (!options_.version.empty() && text != options_.version) {
    Fail("version \"" + text + "\", expected \"" + options_.version + "\"");
  }
  version_ = text;
  Report("version " + text + " (build " + std::to_string(in_.U16(at)) + ")");
}

// A NUL-terminated UCS-2 string that fills its section, shown with '?' for what is not ASCII.
std::string VolumeChecker::Ucs2(uint64_t at, uint64_t size, const char *what) {
  std::string text;
  if (size < 2 || size % 2 != 0 || in_.U16(at + size - 2) != 0) {
    Fail(std::string("the ") + what + " section is not a NUL-terminated UCS-2 string");
    return text;
  }
  for (uint64_t i = 0; i + 2 < size; i += 2) {
    uint16_t c = in_.U16(at + i);
    if (c == 0) {
      Fail(std::string("the ") + what + " string has a NUL before its end");
      break;
    }
    text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return text;
}

} // namespace pecheck
