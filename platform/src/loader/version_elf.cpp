// Finds the version block in an ELF file's section table without loading the file.

#include <elf.h>

#include <cstring>
#include <fstream>

#include "version_block.h"

namespace platform::version {
namespace {

// Walks a 64-bit little-endian ELF file from its header to the section table and the section
// names, and copies out the section named .fileversion. Every read after opening goes through
// ReadAt, which checks the range against the file size, and this limit of 1 MiB caps both the name
// table and the block before memory is taken for them. IsWellFormed has the last word on the bytes
// read, and VerQueryValueW uses it again on the caller's copy.
constexpr size_t kMaxBlock = 1 << 20;

bool ReadAt(std::ifstream& in, uint64_t offset, void* out, size_t size, uint64_t fileSize) {
  // Compares by subtraction because offset + size could wrap around; the first test keeps the
  // subtraction from going below zero. In a file of 100 bytes, 20 bytes at offset 90 are refused,
  // as 20 > 10.
  if (offset > fileSize || size > fileSize - offset) return false;
  in.seekg(static_cast<std::streamoff>(offset));
  return static_cast<bool>(in.read(static_cast<char*>(out), static_cast<std::streamsize>(size)));
}

uint16_t U16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

}  // namespace

bool IsWellFormed(const BYTE* data, size_t size) {
  // The size is tested first, so that the magic and the header fields are read only when they are
  // there.
  if (size < kHeaderSize || std::memcmp(data, kMagic, 4) != 0 || U32(data + 4) != size) return false;
  size_t translations = U16(data + 8), strings = U16(data + 10);
  size_t pos = kHeaderSize + translations * 4;
  // From here on pos never exceeds size, which keeps size - pos from wrapping in the loop.
  if (pos > size) return false;
  for (size_t i = 0; i < strings; ++i) {
    // The two lengths lie in the entry's 8 fixed bytes, so these must be present before the
    // lengths are read.
    if (size - pos < 8) return false;
    size_t nameLen = U16(data + pos + 4), valueLen = U16(data + pos + 6);
    // Each text has a terminator beyond its length, so the shortest entry, with both texts empty,
    // takes 12 bytes.
    size_t entry = 8 + 2 * (nameLen + 1) + 2 * (valueLen + 1);
    if (size - pos < entry) return false;
    pos += entry;
  }
  return true;
}

bool ReadBlockFromFile(const std::string& hostPath, std::vector<BYTE>* block, DWORD* error) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) {
    *error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  in.seekg(0, std::ios::end);
  uint64_t fileSize = static_cast<uint64_t>(in.tellg());
  *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
  // The error is already set for the failures that follow: a file that opens but is not a suitable
  // ELF file counts as having no version resource.
  Elf64_Ehdr eh{};
  if (!ReadAt(in, 0, &eh, sizeof eh, fileSize)) return false;
  // The section table is read straight into Elf64_Shdr records, so class, byte order and record
  // size must match. The last test keeps the name table's index inside the table.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
      eh.e_shstrndx >= eh.e_shnum)
    return false;
  // The count is a 16-bit field, so this takes at most about 4 MiB.
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (!ReadAt(in, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr), fileSize)) return false;
  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  if (names.sh_size > kMaxBlock) return false;
  // The extra zero byte ends the last name even if the file leaves it unterminated, so strcmp
  // stays inside the buffer.
  std::vector<char> nameTable(names.sh_size + 1, '\0');
  if (!ReadAt(in, names.sh_offset, nameTable.data(), names.sh_size, fileSize)) return false;
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_PROGBITS || s.sh_name >= names.sh_size) continue;
    if (std::strcmp(nameTable.data() + s.sh_name, kSectionName) != 0) continue;
    // The first section with this name decides; if its size is out of range the search ends. The
    // lower limit also ensures that the size field read below exists.
    if (s.sh_size < kHeaderSize || s.sh_size > kMaxBlock) return false;
    block->assign(s.sh_size, 0);
    if (!ReadAt(in, s.sh_offset, block->data(), block->size(), fileSize)) return false;
    // The section may be padded; the block says how long it is.
    size_t size = U32(block->data() + 4);
    // The block may be shorter than its section but not longer: a 64-byte section holding a
    // 60-byte block is cut to 60. A size below the header's is refused by IsWellFormed.
    if (size > block->size()) return false;
    block->resize(size);
    return IsWellFormed(block->data(), block->size());
  }
  return false;
}

}  // namespace platform::version
