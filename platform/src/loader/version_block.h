// The version block as the build embeds it (section ".fileversion" of an ELF file), little-endian:
//   "FVB1", u32 total size, u16 translation count T, u16 string count S,
//   T x (u16 language, u16 code page),
//   S x (u16 language, u16 code page, u16 name length, u16 value length, name, 0, value, 0)
// with UTF-16 texts. Every field starts at an even offset.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base.h"

namespace platform::version {

inline constexpr char kSectionName[] = ".fileversion";
inline constexpr char kMagic[4] = {'F', 'V', 'B', '1'};
constexpr size_t kHeaderSize = 12;

// The block of the ELF file at hostPath. *error: ERROR_FILE_NOT_FOUND when the file cannot be read,
// ERROR_RESOURCE_TYPE_NOT_FOUND when it has no well-formed block.
bool ReadBlockFromFile(const std::string& hostPath, std::vector<BYTE>* block, DWORD* error);

// True when the bytes are a well-formed block of exactly `size` bytes.
bool IsWellFormed(const BYTE* data, size_t size);

}  // namespace platform::version
