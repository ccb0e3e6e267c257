// The command log's long phases: each logged with its own length, hash and first and last 64
// bytes, however many are hashed beside the engine at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "enginesim/CommandLog.h"

namespace enginesim {
namespace {

std::string Note(const Bytes& data) {
  // FNV-1a, 32 bits, as the log names it.
  std::uint32_t h = 2166136261u;
  for (std::uint8_t b : data) h = (h ^ b) * 16777619u;
  char text[48];
  std::snprintf(text, sizeof text, " [%zu bytes, hash %08x]", data.size(), h);
  return text;
}

TEST(CommandLog, KnownHashesOfLongPhases) {
  CommandLog log;
  log.SetFullLimit(4);
  log.AddOwned(1, "data-in", "6 bytes", Bytes{'f', 'o', 'o', 'b', 'a', 'r'});
  log.AddOwned(1, "data-in", "5 bytes", Bytes{'h', 'e', 'l', 'l', 'o'});
  const auto events = log.Since(0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, "6 bytes [6 bytes, hash bf9cf968]");
  EXPECT_EQ(events[1].text, "5 bytes [5 bytes, hash 4f9f2cab]");
  // A phase shorter than its first and last 64 bytes shows all of it as both.
  EXPECT_EQ(events[1].bytes, (Bytes{'h', 'e', 'l', 'l', 'o', 'h', 'e', 'l', 'l', 'o'}));
}

TEST(CommandLog, EveryLongPhaseCarriesItsOwnHashInOrder) {
  CommandLog log;
  std::vector<Bytes> phases;
  for (int i = 0; i < 40; ++i) {
    Bytes data(70000 + static_cast<std::size_t>(i) * 4099);
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(k * 31 + static_cast<std::size_t>(i) * 7 + (k >> 11));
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
  // A wait for a phase's event sees it complete.
  log.AddOwned(2, "data-in", "last", Bytes(100000, 0x42));
  EXPECT_TRUE(log.WaitFor(0, "data-in", "last [100000 bytes, hash", 5000));
}

}  // namespace
}  // namespace enginesim
