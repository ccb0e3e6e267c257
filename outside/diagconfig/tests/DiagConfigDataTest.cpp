/*
 * Feeds literal configuration texts to the parser and checks the resulting blocks, flag words and
 * lookups. One test covers well-formed input, the other input that has to be dropped without
 * disturbing its neighbours.
 */
#include <gtest/gtest.h>

#include "DiagConfigData.h"

using diagconfig::ParseConfig;

// The text mixes CRLF and LF endings, a byte order mark and trailing blanks, none of which may
// reach the stored values.
TEST(DiagConfigDataTest, ParsesApplicationsEmittersAndFlagWordsInFileOrder) {
  auto data = ParseConfig(
      "\xEF\xBB\xBF# comment\r\n"
      "[Zendrel TT35HAL]\r\n"
      "@emitter = C:\\Program Files\\Zendrel\\ZelEmitter.dll  \r\n"
      "Beta = 0x0000000F\n"
      "Alpha=4\n"
      "alpha = 2\n"
      "Beta = 1\n"
      "\n"
      "[Zendrel   TT35]\n"
      "Gamma = 4294967295\n");
  ASSERT_EQ(data.applications.size(), 2u);
  const auto* hal = data.Find(u"Zendrel", u"TT35HAL");
  ASSERT_NE(hal, nullptr);
  EXPECT_EQ(hal->emitterPath, u"C:\\Program Files\\Zendrel\\ZelEmitter.dll");
  // Four assignments give three features: Beta appears twice, while Alpha and alpha differ by
  // case.
  ASSERT_EQ(hal->features.size(), 3u);
  EXPECT_EQ(hal->features[0].first, u"Beta");
  EXPECT_EQ(hal->features[0].second, 1u);  // the later value, the first place
  EXPECT_EQ(hal->FlagOf(u"Alpha"), 4u);
  EXPECT_EQ(hal->FlagOf(u"alpha"), 2u);
  EXPECT_EQ(hal->FlagOf(u"Missing"), 0u);
  const auto* driver = data.Find(u"Zendrel", u"TT35");
  ASSERT_NE(driver, nullptr);
  EXPECT_TRUE(driver->emitterPath.empty());
  // 4294967295 is the largest value that fits the flag word.
  EXPECT_EQ(driver->FlagOf(u"Gamma"), 0xFFFFFFFFu);
  EXPECT_EQ(data.Find(u"zendrel", u"TT35"), nullptr);
}

// Both Lost lines follow a bad header and must not join any block. TooBig is one past the 32-bit
// limit, and 12abc fails at its first letter.
TEST(DiagConfigDataTest, LinesThatDoNotParseAreSkipped) {
  auto data = ParseConfig(
      "Orphan = 1\n"               // before any block
      "[Zendrel]\n"                // no application
      "Lost = 1\n"
      "[Zendrel TT35HAL\n"         // unclosed
      "Lost = 1\n"
      "[Zendrel TT35HAL]\n"
      "TooBig = 4294967296\n"
      "NotANumber = 12abc\n"
      "@other = 3\n"
      "= 5\n"
      "NoValue =\n"
      "Kept = 0x10\n");
  ASSERT_EQ(data.applications.size(), 1u);
  const auto& app = data.applications[0];
  ASSERT_EQ(app.features.size(), 1u);
  EXPECT_EQ(app.features[0].first, u"Kept");
  EXPECT_EQ(app.features[0].second, 16u);
  EXPECT_TRUE(ParseConfig("").applications.empty());
}
