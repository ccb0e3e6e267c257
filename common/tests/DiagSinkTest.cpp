#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <regex>
#include <thread>

#include "DiagSinkTestSupport.h"
#include "LogTestSupport.h"
#include "common/LogInterfacePtr.h"
#include "platform/test/clock.h"
#include "platform/test/threads.h"
#include "platform/thread.h"
#include "testsupport/Polling.h"

using namespace platform;

namespace {

// `features` lands inside the TT35HAL section, so its last line must end in a line feed or the
// next header would run into it. The TT35 section names the other emitter and sets SinkScanner to
// 0, so reading the wrong section would show up as a wrong flag.
std::string Config(const char16_t* emitter, const std::string& features) {
  return "# diagnostics of the service\n[Zendrel TT35HAL]\n@emitter = " + ToUtf8(emitter) + "\n" +
         features + "[Zendrel TT35]\n@emitter = " + ToUtf8(kEmitterB) + "\nSinkScanner = 0\n";
}

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Index of the first line holding `part` at or after `from`; -1 when there is none.
int Find(const std::vector<std::string>& lines, const std::string& part, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (lines[i].find(part) != std::string::npos) return i;
  return -1;
}

class DiagSinkTest : public DiagSinkFixture {};

TEST_F(DiagSinkTest, RecordsReachTheEmitterWithTheirFields) {
  // 6 is 2 + 4, so warnings and informational records pass. The data feature has its own word, and
  // 4 there lets the mode record through.
  WriteConfig(Config(kEmitterA, "SinkScanner = 6\nSinkScanner.Data = 4\n"));
  Register(Registration::kInprocServer32);
  StartDiagSink(u"Zendrel", u"TT35HAL");
  ASSERT_NE(GetProcessLogObjectPtr()->Get(), nullptr);

  TestLogClient client(u"SinkScanner");
  EXPECT_EQ(client.Open(3, static_cast<HRESULT>(0x80004005u)), static_cast<HRESULT>(0x80004005u));

  std::vector<std::vector<std::string>> records = CapturedRecords();
  ASSERT_EQ(records.size(), 4u);
  // Level, feature and text in the order Open writes them. The third text holds a backslash
  // followed by a letter, not a real tab or line feed, either of which would break the record into
  // more fields or lines.
  const std::vector<std::string> expected[] = {
      {"4", "TT35HAL.SinkScanner", "TestLogClient::Open Entered."},
      {"4", "TT35HAL.SinkScanner.Data", "TestLogClient::Open: mode = 3"},
      {"2", "TT35HAL.SinkScanner", "Open mode 3\\tof\\nthe scanner"},
      {"4", "TT35HAL.SinkScanner", "TestLogClient::Open Exited: (0x80004005)"},
  };
  // Milliseconds follow a third colon, as in 2023-04-05 06:07:08:008.
  const std::regex timeText(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3})");
  for (size_t i = 0; i < records.size(); ++i) {
    const std::vector<std::string>& r = records[i];
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0], "Zendrel");
    EXPECT_EQ(r[1], expected[i][0]);
    EXPECT_EQ(r[2], std::to_string(GetCurrentProcessId()));
    // The record carries the id of the thread that logged, here the test's own, not that of the
    // sink thread.
    EXPECT_EQ(r[3], std::to_string(GetCurrentThreadId()));
    EXPECT_TRUE(std::regex_match(r[4], timeText)) << r[4];
    EXPECT_EQ(r[5], expected[i][1]);
    EXPECT_EQ(r[6], expected[i][2]);
  }
}

TEST_F(DiagSinkTest, ComponentInTheClassTableServesAsWell) {
  WriteConfig(Config(kEmitterA, "SinkTable = 1\n"));
  Register(Registration::kClassTable);
  StartDiagSink(u"Zendrel", u"TT35HAL");
  TestLogClient client(u"SinkTable");
  ASSERT_EQ(client._getFeatureFlag(), 1u);
  // The caller's test of the level bit keeps switched-off levels out of the emitter.
  if ((client._getFeatureFlag() & LEC_Warning) != 0 && client.GetLogObject()) client._LogFmtWarn(u"no");
  if ((client._getFeatureFlag() & LEC_Error) != 0 && client.GetLogObject()) client._LogFmtError(u"yes");
  // Flag 1 has just the error bit, so Open's records at levels 4 and 2 are held back and "yes"
  // remains the only one.
  client.Open(1, S_OK);
  std::vector<std::vector<std::string>> records = CapturedRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][1], "1");
  EXPECT_EQ(records[0][6], "yes");
}

TEST_F(DiagSinkTest, FlagWordsFollowTheConfigurationFileWithoutARestart) {
  WriteConfig(Config(kEmitterA, "SinkChanging = 1\nSinkUnused = 0x55\n"));
  Register(Registration::kInprocServer32);
  StartDiagSink(u"Zendrel", u"TT35HAL");
  CLogInterface* sink = GetProcessLogObjectPtr()->Get();
  ASSERT_NE(sink, nullptr);
  TestLogClient client(u"SinkChanging");
  EXPECT_EQ(client._getFeatureFlag(), 1u);
  // A configured feature that no object uses is registered with its value.
  EXPECT_EQ(*sink->CLogInterface::GetFeatureFlag(u"SinkUnused"), 0x55u);

  // Changes a feature in use and one that no object uses, and adds SinkAdded, which the first file
  // did not have.
  WriteConfig(Config(kEmitterA, "SinkChanging = 6\nSinkUnused = 2\nSinkAdded = 9\n"));
  // The sink takes the changed features one by one: the change is seen whole once all have come.
  const auto whole = [&] {
    return client._getFeatureFlag() == 6u && *sink->CLogInterface::GetFeatureFlag(u"SinkUnused") == 2u &&
           *sink->CLogInterface::GetFeatureFlag(u"SinkAdded") == 9u;
  };
  EXPECT_TRUE(testsupport::WaitUntil(whole, 10000))
      << client._getFeatureFlag() << " " << *sink->CLogInterface::GetFeatureFlag(u"SinkUnused") << " "
      << *sink->CLogInterface::GetFeatureFlag(u"SinkAdded");
  // SinkChanging.Data is in neither file, so the mode record stays out and three records come
  // instead of four.
  client.Open(1, S_OK);
  EXPECT_EQ(CapturedRecords().size(), 3u);  // entered, warning, exited
}

TEST_F(DiagSinkTest, ChangedEmitterPathSwapsTheLibrary) {
  WriteConfig(Config(kEmitterA, "SinkSwap = 1\nSinkSwap.Data = 1\n"));
  Register(Registration::kInprocServer32);
  StartDiagSink(u"Zendrel", u"TT35HAL");
  TestLogClient client(u"SinkSwap");
  ASSERT_NE(client.GetLogObject(), nullptr);
  client._LogFmtError(u"before");

  WriteConfig(Config(kEmitterB, "SinkSwap = 1\nSinkSwap.Data = 2\n"));
  // The data flag goes from 1 to 2 in the same file that changes the path, which makes it the sign
  // that the new file has been taken. The test counts on the swap being finished by the time the
  // flag reads 2.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return client._getDataFlag() == 2u; }, 10000));
  client._LogFmtError(u"after");
  std::vector<std::string> lines = CaptureLines();
  int loadA = Find(lines, "#load\t");
  int before = Find(lines, "\tbefore");
  // Starting behind the first load line keeps the search from finding that same line again.
  int loadB = Find(lines, "#load\t", loadA + 1);
  int unloadA = Find(lines, "#unload\t");
  int after = Find(lines, "\tafter");
  ASSERT_GE(loadA, 0);
  EXPECT_NE(lines[loadA].find("EmitA"), std::string::npos);
  ASSERT_GE(loadB, 0);
  EXPECT_NE(lines[loadB].find("EmitB"), std::string::npos);
  ASSERT_GE(unloadA, 0);
  EXPECT_NE(lines[unloadA].find("EmitA"), std::string::npos);
  // A record missing from the capture has index -1 and fails these comparisons, so `before` and
  // `after` need no check of their own.
  EXPECT_LT(loadA, before);
  EXPECT_LT(before, loadB);
  EXPECT_LT(loadB, unloadA);  // the new library is bound before the old one goes
  EXPECT_LT(unloadA, after);

  // The same path again changes nothing.
  WriteConfig(Config(kEmitterB, "SinkSwap = 1\nSinkSwap.Data = 3\n"));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return client._getDataFlag() == 3u; }, 10000));
  std::vector<std::string> later = CaptureLines();
  // The capture file only grows here, so both searches begin past the last load and unload lines
  // already seen.
  EXPECT_EQ(Find(later, "#load\t", loadB + 1), -1);
  EXPECT_EQ(Find(later, "#unload\t", unloadA + 1), -1);
}

TEST_F(DiagSinkTest, PathThatFailedIsTriedAgainAndAReturnToTheOldPathBindsIt) {
  WriteConfig(Config(kEmitterA, "SinkRetry.Data = 1\nSinkRetry = 1\n"));
  Register(Registration::kInprocServer32);
  StartDiagSink(u"Zendrel", u"TT35HAL");
  TestLogClient client(u"SinkRetry");
  ASSERT_NE(client.GetLogObject(), nullptr);

  // Nothing is installed at this path, so binding fails, yet the flags must still follow the file.
  // The record logged meanwhile is lost, not kept for the next emitter.
  WriteConfig(Config(u"C:\\Zendrel\\Missing\\ZelEmitter.dll", "SinkRetry.Data = 2\nSinkRetry = 1\n"));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return client._getDataFlag() == 2u; }, 10000));
  client._LogFmtError(u"dropped");
  // This is the path that last worked. A sink that compared it with the last path bound, not the
  // last one tried, would see no change and stay without an emitter.
  WriteConfig(Config(kEmitterA, "SinkRetry.Data = 3\nSinkRetry = 1\n"));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return client._getDataFlag() == 3u; }, 10000));
  client._LogFmtError(u"delivered");
  std::vector<std::string> lines = CaptureLines();
  EXPECT_FALSE(Contains(lines, "\tdropped"));
  EXPECT_TRUE(Contains(lines, "\tdelivered"));
}

TEST_F(DiagSinkTest, WithoutTheComponentNothingIsPublished) {
  WriteConfig(Config(kEmitterA, "SinkNone = 7\n"));
  Register(Registration::kNone);
  StartDiagSink(u"Zendrel", u"TT35HAL");
  EXPECT_EQ(GetProcessLogObjectPtr()->Get(), nullptr);
  TestLogClient client(u"SinkNone");
  EXPECT_EQ(client._getFeatureFlag(), 0u);
  EXPECT_EQ(client.GetLogObject(), nullptr);
  // Register loads the component's library even for kNone, so 0 is a real count here; -1 would
  // mean that the counter was never found.
  EXPECT_EQ(LiveConfigObjects(), 0);
  StopDiagSink();
  EXPECT_EQ(GetProcessLogObjectPtr()->Get(), nullptr);
}

TEST_F(DiagSinkTest, FailingFeatureQueryReadsZero) {
  WriteConfig(Config(kEmitterA, "SinkFailing = 6\nSinkWorking = 6\n"));
  Register(Registration::kInprocServer32);
  StartDiagSink(u"Zendrel", u"TT35HAL");
  // A failed query must read as 0, with all levels off, and must not disturb the neighbour
  // configured with the same value 6.
  test::InjectFault({"ZelDiagConfig.get_FeatureFlag", u"SinkFailing", static_cast<DWORD>(E_FAIL), 0, -1});
  TestLogClient failing(u"SinkFailing");
  TestLogClient working(u"SinkWorking");
  EXPECT_EQ(failing._getFeatureFlag(), 0u);
  EXPECT_EQ(working._getFeatureFlag(), 6u);
}

TEST_F(DiagSinkTest, StartingTwiceStartsOneSink) {
  WriteConfig(Config(kEmitterA, ""));
  Register(Registration::kInprocServer32);
  StartDiagSink(u"Zendrel", u"TT35HAL");
  CLogInterface* first = GetProcessLogObjectPtr()->Get();
  StartDiagSink(u"Zendrel", u"TT35HAL");
  EXPECT_EQ(GetProcessLogObjectPtr()->Get(), first);
  EXPECT_EQ(LiveConfigObjects(), 1);
  // One stop ends the sink after two starts, so starts are not counted.
  StopDiagSink();
  EXPECT_EQ(GetProcessLogObjectPtr()->Get(), nullptr);
  EXPECT_EQ(LiveConfigObjects(), 0);
}

TEST_F(DiagSinkTest, StartReturnsWhenTheSinkThreadCannotEnterItsApartment) {
  WriteConfig(Config(kEmitterA, ""));
  Register(Registration::kInprocServer32);
  test::InjectCoInitializeResult(RPC_E_CHANGED_MODE, u"MTA", 1);
  // The thread below is detached, because joining it would hang the test if StartDiagSink hung. It
  // may then outlive this function, so it shares ownership of the promise instead of referring to
  // a local.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> started = done->get_future();
  std::thread([done] {
    StartDiagSink(u"Zendrel", u"TT35HAL");
    done->set_value();
  }).detach();
  ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "StartDiagSink hangs when its thread ends early";
  // The start came back without a sink: its thread ended before it could publish one.
  EXPECT_EQ(GetProcessLogObjectPtr()->Get(), nullptr);

  // Stopping frees the state, so a later start works.
  StopDiagSink();
  StartDiagSink(u"Zendrel", u"TT35HAL");
  EXPECT_NE(GetProcessLogObjectPtr()->Get(), nullptr);
}

TEST_F(DiagSinkTest, StopTerminatesASinkThreadThatDoesNotEnd) {
  WriteConfig(Config(kEmitterA, ""));
  Register(Registration::kInprocServer32);
  int parked = test::ParkedThreadCount();
  test::SetTimeScale(0.01);  // the 10000 ms stop wait takes 100 ms
  test::MakeNextThreadsUnresponsive(1, false);  // the sink thread: stuck in its wait for the stop
  StartDiagSink(u"Zendrel", u"TT35HAL");
  ASSERT_NE(GetProcessLogObjectPtr()->Get(), nullptr);
  auto begin = std::chrono::steady_clock::now();
  StopDiagSink();
  // Five seconds is ample for the scaled wait of 100 ms but too short for an unscaled one of 10000
  // ms.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  EXPECT_EQ(test::ParkedThreadCount(), parked + 1);
  // The terminated thread never withdrew its sink.
  GetProcessLogObjectPtr()->Set(nullptr);
  test::ClearUnresponsiveThreads();
  test::SetTimeScale(1);
}

// Runs `body` on several threads released at the same moment.
template <class Body>
void OnManyThreadsAtOnce(Body body) {
  constexpr int kThreads = 8;
  // The latch opens when the eighth thread arrives, so no body runs while threads are still being
  // created and the calls are likely to overlap.
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&go, &body] {
      go.arrive_and_wait();
      body();
    });
  }
  // The threads hold references to `go` and `body`, so they must end before this function returns.
  for (std::thread& t : threads) t.join();
}

TEST_F(DiagSinkTest, StartAndStopFromManyThreadsLeaveOneSinkOrNone) {
  WriteConfig(Config(kEmitterA, ""));
  Register(Registration::kInprocServer32);
  int parked = test::ParkedThreadCount();

  OnManyThreadsAtOnce([] { StartDiagSink(u"Zendrel", u"TT35HAL"); });
  EXPECT_EQ(LiveConfigObjects(), 1);
  EXPECT_NE(GetProcessLogObjectPtr()->Get(), nullptr);

  // Eight threads with ten rounds each make 80 stop and start pairs in no fixed order. On each
  // thread a stop is followed by a start, so the very last call is a start and exactly one sink
  // must be left.
  OnManyThreadsAtOnce([] {
    for (int i = 0; i < 10; ++i) {
      StopDiagSink();
      StartDiagSink(u"Zendrel", u"TT35HAL");
    }
  });
  EXPECT_EQ(LiveConfigObjects(), 1);
  StopDiagSink();
  EXPECT_EQ(GetProcessLogObjectPtr()->Get(), nullptr);
  EXPECT_EQ(LiveConfigObjects(), 0);
  EXPECT_EQ(test::ParkedThreadCount(), parked);  // every sink thread ended by itself
}

TEST_F(DiagSinkTest, RecordsRacingEmitterSwapsNeverReachAReleasedLibrary) {
  WriteConfig(Config(kEmitterA, "SinkRacer = 2\nSinkProbe.Data = 0\n"));
  Register(Registration::kInprocServer32);
  StartDiagSink(u"Zendrel", u"TT35HAL");
  ASSERT_NE(GetProcessLogObjectPtr()->Get(), nullptr);

  std::atomic<bool> stop{false};
  std::atomic<long> written{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      // Each writer enters COM for itself and leaves it again before it ends, since an apartment
      // belongs to a thread.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      TestLogClient racer(u"SinkRacer");
      for (int i = 0; !stop; ++i) {
        if ((racer._getFeatureFlag() & LEC_Warning) != 0 && racer.GetLogObject() != nullptr) {
          racer._LogFmtWarn(u"race %d", i);
          ++written;
        }
        // Turns 0, 16, 32 and so on pause briefly, which leaves the sink thread room to carry out
        // the swaps.
        if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      CoUninitialize();
    });
  }

  // The probe never logs. Its data flag carries the number of the swap, so the loop below can tell
  // which file the sink has taken.
  TestLogClient probe(u"SinkProbe");
  ASSERT_NE(probe.GetLogObject(), nullptr);
  constexpr DWORD kSwaps = 8;
  for (DWORD swap = 1; swap <= kSwaps; ++swap) {
    // The sink starts on A; odd swaps go to B and even ones to A, so each file really changes the
    // path.
    const char16_t* emitter = swap % 2 == 1 ? kEmitterB : kEmitterA;
    WriteConfig(Config(emitter, "SinkRacer = 2\nSinkProbe.Data = " + std::to_string(swap) + "\n"));
    // Without this wait the next file could replace this one before it was read, and the count of
    // unloads would fall short.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return probe._getDataFlag() == swap; }, 10000)) << "swap " << swap;
  }
  stop = true;
  for (std::thread& t : writers) t.join();
  StopDiagSink();

  std::vector<std::string> lines = CaptureLines();
  int unloads = 0;
  // With position 0, rfind can match only at the start of the line, which makes this a prefix
  // test.
  for (const std::string& line : lines)
    if (line.rfind("#unload\t", 0) == 0) ++unloads;
  // Eight swaps release eight libraries. This is counted after the stop, so the emitter bound last
  // must add no unload line.
  EXPECT_EQ(unloads, static_cast<int>(kSwaps));
  EXPECT_GT(written.load(), 0);
  // The test asks that records arrived, not that their number equals `written`.
  EXPECT_GT(CapturedRecords().size(), 0u);
}

}  // namespace
