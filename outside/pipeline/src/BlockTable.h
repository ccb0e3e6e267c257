// The layout of raster blocks inside a buffer: a table header, one record per block, then the
// blocks. The table is read and written by every process that works on the buffer, so whatever is
// read from it is checked before use.
#pragma once

#include <cstdint>

#include "outside/PipelineFramework.h"

namespace pipeline {

constexpr std::uint32_t kTableMagic = 0x4B4C4252;  // "RBLK"
constexpr std::uint32_t kTableVersion = 1;

struct TableHeader {
  std::uint32_t magic;
  std::uint32_t version;
  std::int32_t blockSize;
  std::int32_t blockCount;
  std::int32_t current;      // -1: no block begun yet
  std::int32_t jobBoundary;
  std::uint32_t extraSize;
  std::uint32_t minimumRoom;
  std::uint64_t nextSequence;
  std::uint32_t tableOffset;
  std::uint32_t dataOffset;
  std::uint8_t reserved[16];
};
static_assert(sizeof(TableHeader) == 64);

constexpr std::uint32_t kBlockFree = 0;
constexpr std::uint32_t kBlockFilled = 1;

struct BlockRecord {
  std::uint32_t state;
  std::int32_t used;
  std::uint64_t sequence;  // order in which blocks were begun
  std::int32_t boundary;
  std::int32_t errorCode;
  std::int32_t properties[outside::kRasterPropertyCount];
  std::uint32_t frontStream;  // lengths of the streams handed over with the block
  std::uint32_t backStream;
  std::uint8_t reserved[4];
};
static_assert(sizeof(BlockRecord) == 128);

struct BlockLayout {
  std::int32_t blockSize = 0;
  std::int32_t blockCount = 0;
  std::uint32_t dataOffset = 0;
  std::int64_t totalSize = 0;
};

// The layout of `count` blocks of `blockSize` bytes; false when either is below 1 or the whole
// exceeds `limit` bytes.
bool ComputeLayout(std::int64_t blockSize, std::int64_t count, std::int64_t limit, BlockLayout* layout);

// A fresh table: all blocks free, none current.
TableHeader NewTableHeader(const BlockLayout& layout);

// True when the header describes a table that fits a buffer of `bufferSize` bytes (and, when
// `expected` is given, the same layout).
bool HeaderHoldsTogether(const TableHeader& header, std::int64_t bufferSize, BlockLayout* layout,
                         const BlockLayout* expected = nullptr);

// True when a record read from the table may be used with blocks of `blockSize` bytes.
bool RecordHoldsTogether(const BlockRecord& record, std::int32_t blockSize);

}  // namespace pipeline
