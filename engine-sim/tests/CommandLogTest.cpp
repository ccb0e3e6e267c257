// The command log's long phases: each logged with its own length and first and last 64 bytes, a
// digest of all its bytes only while digests are asked for, and the log bounded in bytes and events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "enginesim/CommandLog.h"

namespace enginesim {
namespace {

std::string Note(const Bytes& data) {
  char text[56];
  std::snprintf(text, sizeof text, " [%zu bytes, digest %08x]", data.size(), PhaseDigest(data.data(), data.size()));
  return text;
}

Bytes Pattern(std::size_t n, int salt) {
  Bytes data(n);
  for (std::size_t k = 0; k < n; ++k) data[k] = static_cast<std::uint8_t>(k * 31 + static_cast<std::size_t>(salt) * 7 + (k >> 11));
  return data;
}

TEST(CommandLog, LongPhasesCarryADigestOnlyWhileAskedFor) {
  CommandLog log;
  log.SetFullLimit(4);
  const Bytes six{'f', 'o', 'o', 'b', 'a', 'r'};
  log.AddOwned(1, "data-in", "6 bytes", six);
  log.SetDigests(true);
  log.AddOwned(1, "data-in", "6 bytes", six);
  log.Add(1, "data-in", "3 bytes", six.data(), 3);  // within the full limit: all its bytes, no digest
  log.SetDigests(false);
  log.AddOwned(1, "data-in", "6 bytes", six);
  const auto events = log.Since(0);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].text, "6 bytes");
  EXPECT_EQ(events[1].text, "6 bytes" + Note(six));
  EXPECT_EQ(events[2].text, "3 bytes");
  EXPECT_EQ(events[2].bytes, (Bytes{'f', 'o', 'o'}));
  EXPECT_EQ(events[3].text, "6 bytes");
  for (int i : {0, 1, 3}) {
    EXPECT_EQ(events[i].length, 6u);
    // A phase shorter than its first and last 64 bytes shows all of it as both.
    EXPECT_EQ(events[i].bytes, (Bytes{'f', 'o', 'o', 'b', 'a', 'r', 'f', 'o', 'o', 'b', 'a', 'r'}));
  }
}

TEST(CommandLog, EveryLongPhaseCarriesItsOwnDigestInOrder) {
  CommandLog log;
  log.SetDigests(true);
  std::vector<Bytes> phases;
  for (int i = 0; i < 40; ++i) {
    Bytes data = Pattern(70000 + static_cast<std::size_t>(i) * 4099, i);
    phases.push_back(data);
    log.AddOwned(1, "data-in", std::to_string(i), std::move(data));
    log.Add(1, "status", "good");  // short events in between
  }
  const auto events = log.Since(0, "data-in");
  ASSERT_EQ(events.size(), phases.size());
  for (std::size_t i = 0; i < phases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].text, std::to_string(i) + Note(phases[i]));
    EXPECT_EQ(events[i].length, phases[i].size());
    ASSERT_EQ(events[i].bytes.size(), 128u);
    EXPECT_TRUE(std::equal(phases[i].begin(), phases[i].begin() + 64, events[i].bytes.begin()));
    EXPECT_TRUE(std::equal(phases[i].end() - 64, phases[i].end(), events[i].bytes.begin() + 64));
  }
  log.AddOwned(2, "data-in", "last", Bytes(100000, 0x42));
  EXPECT_TRUE(log.WaitFor(0, "data-in", "last [100000 bytes, digest", 0));
}

// A digest tells apart phases that differ in one byte anywhere (each of the four lanes, the last
// whole block, the words and bytes after it), in the order of equal words, or in length.
TEST(CommandLog, DigestTellsApartPhasesThatDifferAnywhere) {
  const Bytes base = Pattern(32 * 40 + 8 * 3 + 5, 1);  // whole blocks, then three words, then five bytes
  auto flipped = [&](std::size_t at) {
    Bytes b = base;
    b[at] ^= 0x01;
    return b;
  };
  auto swapped = [&](std::size_t a, std::size_t b) {
    Bytes v = base;
    std::swap_ranges(v.begin() + static_cast<std::ptrdiff_t>(a), v.begin() + static_cast<std::ptrdiff_t>(a + 8),
                     v.begin() + static_cast<std::ptrdiff_t>(b));
    return v;
  };
  Bytes longer = base, shorter = base, zeros(base.size(), 0), zerosLonger(base.size() + 1, 0);
  longer.push_back(0);
  shorter.pop_back();
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"first byte", flipped(0)},          {"lane 1", flipped(9)},
      {"lane 2", flipped(17)},             {"lane 3", flipped(31)},
      {"last block", flipped(32 * 39 + 3)}, {"a word after the blocks", flipped(32 * 40 + 12)},
      {"last byte", flipped(base.size() - 1)}, {"a byte of the tail", flipped(base.size() - 5)},
      {"two words of one lane", swapped(0, 32)}, {"words of two lanes", swapped(0, 8)},
      {"words after the blocks", swapped(32 * 40, 32 * 40 + 8)}, {"one byte longer", longer},
      {"one byte shorter", shorter},     {"zeros", zeros},
      {"zeros, one longer", zerosLonger},
  };
  const std::uint32_t baseDigest = PhaseDigest(base.data(), base.size());
  EXPECT_EQ(PhaseDigest(Bytes(base).data(), base.size()), baseDigest);
  std::set<std::uint32_t> seen{baseDigest};
  for (const auto& [what, bytes] : cases) {
    ASSERT_NE(bytes, base) << what;
    EXPECT_TRUE(seen.insert(PhaseDigest(bytes.data(), bytes.size())).second) << what;
  }
}

// However long the job, the log keeps what its bytes bound allows: the oldest phases first by
// their edges alone, and only then fewer events; the newest events whole and in order.
TEST(CommandLog, HoldsAtMostItsBytesAndEventsKeepingTheNewest) {
  struct Case {
    const char* what;
    std::size_t phaseBytes;
    std::size_t fullLimit;
    int events;
    bool everyEventStays;
  };
  const Case cases[] = {
      {"phases kept whole, the oldest then by their edges", 1u << 20, 1u << 20, 40, true},
      {"long phases by their edges", 4u << 20, 64 * 1024, 300, true},
      {"many short events", 0, 64 * 1024, static_cast<int>(CommandLog::kEventCap) + 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandLog log;
    log.SetFullLimit(c.fullLimit);
    const Bytes phase = Pattern(c.phaseBytes, 3);
    for (int i = 0; i < c.events; ++i) log.Add(1, "data-in", std::to_string(i), phase.data(), phase.size());
    EXPECT_LE(log.HeldBytes(), CommandLog::kByteCap);
    const auto events = log.Since(0);
    ASSERT_FALSE(events.empty());
    EXPECT_LE(events.size(), CommandLog::kEventCap);
    EXPECT_EQ(events.back().seq, static_cast<std::uint64_t>(c.events));
    EXPECT_EQ(events.back().text, std::to_string(c.events - 1));
    EXPECT_EQ(events.back().seq - events.front().seq + 1, events.size());  // none missing between
    if (c.everyEventStays) {
      EXPECT_EQ(events.size(), static_cast<std::size_t>(c.events));
    } else {
      EXPECT_LT(events.size(), static_cast<std::size_t>(c.events));
      // Nothing more went than the bound asks: within one event of it.
      EXPECT_GE(log.HeldBytes() + 1024, CommandLog::kByteCap);
    }
    std::size_t whole = 0;
    for (const LogEvent& e : events) {
      EXPECT_EQ(e.length, c.phaseBytes);
      if (c.phaseBytes == 0) continue;
      // Whole, or the phase's first and last 64 bytes; the whole ones are the newest.
      if (e.bytes.size() == c.phaseBytes && c.phaseBytes <= c.fullLimit) {
        ++whole;
        EXPECT_EQ(e.bytes, phase);
        continue;
      }
      EXPECT_EQ(whole, 0u) << "a phase by its edges after a whole one, event " << e.seq;
      ASSERT_EQ(e.bytes.size(), 128u);
      EXPECT_TRUE(std::equal(phase.begin(), phase.begin() + 64, e.bytes.begin()));
      EXPECT_TRUE(std::equal(phase.end() - 64, phase.end(), e.bytes.begin() + 64));
    }
    if (c.phaseBytes > 0 && c.phaseBytes <= c.fullLimit) {
      EXPECT_GE(whole, CommandLog::kByteCap / c.phaseBytes - 2);  // as many whole as the bound holds
      EXPECT_LT(whole, events.size());
    }
  }
  CommandLog log;
  log.Add(1, "data-in", "x", Pattern(100, 1).data(), 100);
  log.Clear();
  EXPECT_EQ(log.HeldBytes(), 0u);
  EXPECT_EQ(log.Mark(), 1u);
}

}  // namespace
}  // namespace enginesim
