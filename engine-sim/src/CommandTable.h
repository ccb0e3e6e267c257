// What the command sets' handler tables share: where a block holds what the engine reads before
// the command runs (the direction and length of its data phase, the fault key), and the look-up
// of a code in a table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "enginesim/Be.h"
#include "enginesim/FaultRules.h"

namespace enginesim {

// A big-endian field of a command block; size 0: the block has none.
struct BlockField {
  std::uint8_t at = 0;
  std::uint8_t size = 0;

  std::uint32_t From(const Bytes& blk) const {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v = v << 8 | blk[at + i];
    return v;
  }
};

struct BlockLayout {
  enum Data { kNone, kIn, kOut } data = kNone;
  BlockField length, type, mode, poll;

  // Built as a table reads: BlockLayout{}.DataIn({10, 1}).ModeAt({9, 1}).
  constexpr BlockLayout DataIn(BlockField f) const { return With(&BlockLayout::length, f, kIn); }
  constexpr BlockLayout DataOut(BlockField f) const { return With(&BlockLayout::length, f, kOut); }
  constexpr BlockLayout TypeAt(BlockField f) const { return With(&BlockLayout::type, f, data); }
  constexpr BlockLayout ModeAt(BlockField f) const { return With(&BlockLayout::mode, f, data); }
  constexpr BlockLayout PollAt(BlockField f) const { return With(&BlockLayout::poll, f, data); }

  // The fault key the block carries (every block's opcode is its byte 0).
  CommandKey Key(const Bytes& blk) const {
    CommandKey k;
    k.opcode = blk[0];
    if (type.size) k.dataType = static_cast<int>(type.From(blk));
    if (mode.size) k.mode = static_cast<int>(mode.From(blk));
    if (poll.size) k.poll = static_cast<int>(poll.From(blk));
    return k;
  }

 private:
  constexpr BlockLayout With(BlockField BlockLayout::*field, BlockField f, Data d) const {
    BlockLayout l = *this;
    l.*field = f;
    l.data = d;
    return l;
  }
};

// Fills the engine's record of a command (its phases and fault key) from its block.
template <typename Command>
void DescribeBlock(const BlockLayout& layout, const Bytes& blk, Command& c) {
  c.key = layout.Key(blk);
  c.length = layout.length.From(blk);
  // A direction with length 0 is no data phase at all.
  c.dataIn = c.length != 0 && layout.data == BlockLayout::kIn;
  c.dataOut = c.length != 0 && layout.data == BlockLayout::kOut;
}

// One entry of a set's command table: the opcode, where its block holds its data phase and fault
// key, and its handler.
template <typename Result, typename Call>
struct CommandEntry {
  std::uint8_t code;
  BlockLayout layout;
  Result (*handle)(const Call&);
};

// One entry of a set's table of typed reads or sends: the data type and its handler.
template <typename Result, typename Typed>
struct TypedEntry {
  std::uint16_t code;
  Result (*handle)(const Typed&);
};

// The entry of a table that serves `code`, or null.
template <typename Entry, std::size_t N, typename Code>
const Entry* FindEntry(const Entry (&table)[N], Code code) {
  for (const Entry& e : table)
    if (e.code == code) return &e;
  return nullptr;
}

}  // namespace enginesim
