/*
 * Works out where a block table and its blocks sit in a buffer, and checks headers and records
 * read back from one. ComputeLayout is the single source of the arithmetic: HeaderHoldsTogether
 * runs it again on the stored sizes, so a header passes only if its data offset matches.
 */
#include "BlockTable.h"

#include <cstring>

namespace pipeline {
namespace {

constexpr std::int64_t kAlignment = 64;

}  // namespace

bool ComputeLayout(std::int64_t blockSize, std::int64_t count, std::int64_t limit, BlockLayout* layout) {
  if (blockSize < 1 || count < 1 || blockSize > limit || count > limit) return false;
  std::int64_t table = static_cast<std::int64_t>(sizeof(TableHeader)) + count * static_cast<std::int64_t>(sizeof(BlockRecord));
  if (table > limit) return false;
  std::int64_t dataOffset = (table + kAlignment - 1) / kAlignment * kAlignment;
  // Dividing the remaining room avoids the overflow that blockSize * count could cause. For 3
  // blocks of 1000 bytes the table takes 64 + 3 * 128 = 448 bytes, already a multiple of 64, so
  // the total is 3448.
  if (blockSize > (limit - dataOffset) / count) return false;
  layout->blockSize = static_cast<std::int32_t>(blockSize);
  layout->blockCount = static_cast<std::int32_t>(count);
  layout->dataOffset = static_cast<std::uint32_t>(dataOffset);
  layout->totalSize = dataOffset + blockSize * count;
  return true;
}

TableHeader NewTableHeader(const BlockLayout& layout) {
  TableHeader h;
  std::memset(&h, 0, sizeof h);
  h.magic = kTableMagic;
  h.version = kTableVersion;
  h.blockSize = layout.blockSize;
  h.blockCount = layout.blockCount;
  h.current = -1;
  // Sequences start at 1, which leaves 0 for records of free blocks.
  h.nextSequence = 1;
  h.tableOffset = sizeof(TableHeader);
  h.dataOffset = layout.dataOffset;
  return h;
}

bool HeaderHoldsTogether(const TableHeader& header, std::int64_t bufferSize, BlockLayout* layout,
                         const BlockLayout* expected) {
  if (header.magic != kTableMagic || header.version != kTableVersion) return false;
  BlockLayout computed;
  if (!ComputeLayout(header.blockSize, header.blockCount, bufferSize, &computed)) return false;
  if (header.tableOffset != sizeof(TableHeader) || header.dataOffset != computed.dataOffset) return false;
  // With 3 blocks, -1 to 2 pass.
  if (header.current < -1 || header.current >= header.blockCount) return false;
  if (expected && (expected->blockSize != computed.blockSize || expected->blockCount != computed.blockCount)) {
    return false;
  }
  if (layout) *layout = computed;
  return true;
}

bool RecordHoldsTogether(const BlockRecord& record, std::int32_t blockSize) {
  return (record.state == kBlockFree || record.state == kBlockFilled) && record.used >= 0 &&
         record.used <= blockSize;
}

}  // namespace pipeline
