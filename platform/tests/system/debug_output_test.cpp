/*
 * Checks that a debug output capture records text sent during its lifetime, in call order and
 * across threads, and that earlier text and a null string add no entry.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/debug.h"
#include "platform/test/debug.h"

using namespace platform;

TEST(DebugOutputTest, CaptureKeepsOneEntryPerCallInOrder) {
  OutputDebugStringW(u"before\n");
  test::DebugOutputCapture capture;
  EXPECT_TRUE(capture.Lines().empty());
  OutputDebugStringW(u"Unhandled exception in _LogFmtError\n");
  // Joined at once, which fixes this entry's place in the order.
  std::thread([] { OutputDebugStringW(u"from another thread"); }).join();
  OutputDebugStringW(nullptr);
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::u16string>{u"Unhandled exception in _LogFmtError\n", u"from another thread"}));
  capture.Clear();
  EXPECT_TRUE(capture.Lines().empty());
}
