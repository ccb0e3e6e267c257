/*
 * Checks the logging client against a recording log object in memory instead of the real sink. The
 * first tests cover how a client finds its log object and flag words through a holder, and what
 * its record methods write or swallow. The LogDataFileTest cases cover texts that go to numbered
 * files, with a temporary machine root and a fixed clock so that file names can be compared
 * exactly. A client writes such files only after GetLogObject has set it up.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "platform/files.h"
#include "platform/test/clock.h"
#include "platform/test/debug.h"
#include "platform/test/root.h"
#include "platform/text.h"
#include "platform/thread.h"

using namespace platform;

namespace {

std::string Utf8(const std::u16string& text) { return ToUtf8(text); }

TEST(LogClientTest, ObjectMadeBeforeTheLogObjectBindsOnceItIsPublished) {
  TestLogClient early(u"LateBound");
  EXPECT_EQ(early._getFeatureFlag(), 0u);
  EXPECT_EQ(early._getDataFlag(), 0u);
  EXPECT_EQ(early.GetLogObject(), nullptr);
  EXPECT_TRUE(early.GetFeatureName().empty());

  RecordingLog log;
  log.SetFlag(u"LateBound", 6);
  log.SetFlag(u"LateBound.Data", 4);
  ScopedPublish publish(&log);
  // The client was made while nothing was published and is not touched since, so it must look for
  // the log object when asked, not just in its constructor.
  EXPECT_EQ(early._getFeatureFlag(), 6u);
  EXPECT_EQ(early._getDataFlag(), 4u);
  EXPECT_EQ(early.GetLogObject(), &log);
  EXPECT_EQ(early.GetFeatureName(), u"LateBound");
  EXPECT_EQ(early.GetDataFeatureName(), u"LateBound.Data");
}

TEST(LogClientTest, ObjectsOfOneFeatureShareItsFlagWord) {
  RecordingLog log;
  ScopedPublish publish(&log);
  TestLogClient first(u"SharedFeature");
  TestLogClient second(u"SharedFeature");
  TestLogClient other(u"sharedfeature");  // names are case-sensitive
  log.SetFlag(u"SharedFeature", 4);
  EXPECT_EQ(first._getFeatureFlag(), 4u);
  EXPECT_EQ(second._getFeatureFlag(), 4u);
  EXPECT_EQ(other._getFeatureFlag(), 0u);
  // Both clients have read the word once by now. Seeing 1 instead of 4 shows that they read the
  // shared word each time and keep no copy.
  log.SetFlag(u"SharedFeature", 1);
  EXPECT_EQ(first._getFeatureFlag(), 1u);
  EXPECT_EQ(second._getFeatureFlag(), 1u);
}

TEST(LogClientTest, SetLogObject2SwitchesToTheOtherHoldersLogObject) {
  RecordingLog processLog, hostLog;
  ScopedPublish publish(&processLog);
  CLogInterfacePtr hostHolder;
  hostHolder.Set(&hostLog);
  TestLogClient client(u"Switched");
  // Binds the client to the process log first, so that the switch has an existing binding to
  // replace.
  ASSERT_EQ(client.GetLogObject(), &processLog);
  client.SetLogObject2(&hostHolder);
  EXPECT_EQ(client.GetLogObject(), &hostLog);
  client._LogFmtInfo(u"to the host");
  ASSERT_EQ(hostLog.Records().size(), 1u);
  EXPECT_TRUE(processLog.Records().empty());
  // A null holder detaches the client. It does not fall back to the process log, which is still
  // published here.
  client.SetLogObject2(nullptr);
  EXPECT_EQ(client.GetLogObject(), nullptr);
}

using RecordMethod = void (CLogClient::*)(LPCWSTR, ...);

struct RecordCase {
  RecordMethod method;
  // Must match the method's real name, because the failure test builds the expected debugger text
  // from it.
  const char* name;
  DWORD level;
  bool dataFeature;
};

const RecordCase kRecordCases[] = {
    {&CLogClient::_LogFmtError, "_LogFmtError", 1, false},
    {&CLogClient::_LogFmtWarn, "_LogFmtWarn", 2, false},
    {&CLogClient::_LogFmtInfo, "_LogFmtInfo", 4, false},
    {&CLogClient::_LogDataFmtError, "_LogDataFmtError", 1, true},
    {&CLogClient::_LogDataFmtWarn, "_LogDataFmtWarn", 2, true},
    {&CLogClient::_LogDataFmtInfo, "_LogDataFmtInfo", 4, true},
};

TEST(LogClientTest, RecordMethodsWriteTheirLevelUnderTheirFeature) {
  RecordingLog log;
  ScopedPublish publish(&log);
  // No flag is set for this feature, yet each method below writes its record: testing the level
  // bit is left to the caller.
  TestLogClient client(u"Records");
  const std::regex timeText(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3})");
  for (const RecordCase& c : kRecordCases) {
    SCOPED_TRACE(c.name);
    // The log keeps the records of earlier cases, so each case checks for exactly one more and
    // looks at the last.
    size_t before = log.Records().size();
    (client.*c.method)(u"count %d of %s", 5, u"pages");
    std::vector<LoggedRecord> records = log.Records();
    ASSERT_EQ(records.size(), before + 1);
    const LoggedRecord& r = records.back();
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(r.feature, c.dataFeature ? u"Records.Data" : u"Records");
    EXPECT_EQ(r.text, u"count 5 of pages");
    EXPECT_EQ(r.processId, GetCurrentProcessId());
    EXPECT_EQ(r.threadId, GetCurrentThreadId());
    EXPECT_TRUE(std::regex_match(Utf8(r.time), timeText)) << Utf8(r.time);
  }
}

TEST(LogClientTest, RecordMethodsSwallowFailuresAndTellTheDebugger) {
  RecordingLog log;
  log.throwOnWrite = true;
  ScopedPublish publish(&log);
  TestLogClient client(u"Failing");
  ASSERT_NE(client.GetLogObject(), nullptr);
  test::DebugOutputCapture debug;
  for (const RecordCase& c : kRecordCases) {
    SCOPED_TRACE(c.name);
    // Drops the output of the case before, so that exactly one line is expected for each method.
    debug.Clear();
    EXPECT_NO_THROW((client.*c.method)(u"%d", 1));
    std::u16string expected = u"Unhandled exception in " + FromUtf8(c.name) + u"\n";
    EXPECT_EQ(debug.Lines(), std::vector<std::u16string>{expected});
  }
}

TEST(LogClientTest, RecordWithoutALogObjectWritesNothing) {
  TestLogClient client(u"Silent");
  test::DebugOutputCapture debug;
  // With no log object the call ends quietly. The debugger hears of failed writes, not of records
  // that had nowhere to go.
  client._LogFmtError(u"%d", 1);
  EXPECT_TRUE(debug.Lines().empty());
}

// Data files under a fresh machine root, with the wall clock fixed.
class LogDataFileTest : public ::testing::Test {
 protected:
  static constexpr char16_t kFolder[] = u"C:\\ProgramData\\Zendrel\\Diagnostics\\LOGDATA";

  void SetUp() override {
    // The third member is the day of the week, so this is Wednesday 2023-04-05 06:07:08 and not
    // the third of the month.
    test::SetFixedSystemTime(SYSTEMTIME{2023, 4, 3, 5, 6, 7, 8, 0});
    log_.SetFlag(u"DataFiles", 4);
    log_.SetFlag(u"DataFiles.Data", 4);
  }
  void TearDown() override { test::ResetWallClock(); }

  static void MakeFolder() {
    // CreateDirectoryW makes one level at a time, so the parents come first.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\ProgramData\\Zendrel", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\ProgramData\\Zendrel\\Diagnostics", nullptr));
    ASSERT_TRUE(CreateDirectoryW(kFolder, nullptr));
  }

  // Puts two backslashes between folder and name, as the client does. Record texts are compared
  // with this path character by character, so a single one would not match.
  static std::u16string FileName(const char16_t* time, const char16_t* rest) {
    return std::u16string(kFolder) + u"\\\\" + time + rest;
  }

  static std::string Contents(const std::u16string& path) {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(path, &bytes)) << Utf8(path);
    return bytes;
  }

  // Finding the first entry already counts as one, hence the start at 1. A missing folder gives 0.
  // The tests expect 0 for an empty folder too, so this relies on the search not listing "." and
  // "..".
  static int FileCount() {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((std::u16string(kFolder) + u"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    int count = 1;
    while (FindNextFileW(find, &data)) ++count;
    FindClose(find);
    return count;
  }

  test::TempRoot root_;
  RecordingLog log_;
  // Takes the address of log_, so it must be declared after it; it is then also destroyed before
  // it.
  ScopedPublish publish_{&log_};
};

TEST_F(LogDataFileTest, FilesAreNumberedPerObjectAndRecordedUnderTheDataFeature) {
  MakeFolder();
  TestLogClient client(u"DataFiles");
  ASSERT_NE(client.GetLogObject(), nullptr);

  client._LogDataFile(u"request", u"first\nZo\u00EB \u4E2D end", LEC_Info);
  // The name joins the set-up time, a four-digit counter, the feature, the caller's name and the
  // extension. The time has dots because Windows file names cannot hold colons.
  std::u16string first = FileName(u"2023-04-05 06.07.08", u"-0000-DataFiles-request.txt");
  // Text mode: CR LF line ends, code page 1252, "?" for a character without a form there.
  EXPECT_EQ(Contents(first), "first\r\nZo\xEB ? end");

  // The same name again does not overwrite the first file, since the counter has moved on to 0001.
  client._LogDataFile(u"request", u"second", LEC_Warning);
  std::u16string second = FileName(u"2023-04-05 06.07.08", u"-0001-DataFiles-request.txt");
  EXPECT_EQ(Contents(second), "second");

  // Text and XML files draw on one counter, so this one gets 0002.
  client._LogDataFileXML(u"settings", u"<a/>", LEC_Error);
  std::u16string third = FileName(u"2023-04-05 06.07.08", u"-0002-DataFiles-settings.xml");
  EXPECT_EQ(Contents(third), "<a/>");

  std::vector<LoggedRecord> records = log_.Records();
  ASSERT_EQ(records.size(), 3u);
  const std::pair<DWORD, std::u16string> expected[] = {{4, first}, {2, second}, {1, third}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].level, expected[i].first);
    EXPECT_EQ(records[i].feature, u"DataFiles.Data");
    EXPECT_EQ(records[i].text, u"LARGE FILE " + expected[i].second);
  }
}

TEST_F(LogDataFileTest, EmptyTextAndOtherLevels) {
  MakeFolder();
  TestLogClient client(u"DataFiles");
  ASSERT_NE(client.GetLogObject(), nullptr);

  // An empty text writes no file and keeps the counter.
  client._LogLargeFile(u"empty", u"", u"txt", LEC_Info);
  EXPECT_EQ(FileCount(), 0);
  std::vector<LoggedRecord> records = log_.Records();
  // The empty text leaves two records: a marker under the plain feature and a LARGE FILE record
  // with no path behind it.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, 4u);
  EXPECT_EQ(records[0].feature, u"DataFiles");
  EXPECT_EQ(records[0].text, u"<NULLSTRING>");
  EXPECT_EQ(records[1].feature, u"DataFiles.Data");
  EXPECT_EQ(records[1].text, u"LARGE FILE ");

  // A level that is none of 1, 2, 4 writes the file and no record.
  client._LogLargeFile(u"odd", u"x", u"bin", static_cast<LogEntryClass>(3));
  // The number 0000 shows that the empty text used none up. Level 3 is 1 + 2 but gives neither an
  // error nor a warning record, so levels are compared whole and not bit by bit.
  EXPECT_EQ(Contents(FileName(u"2023-04-05 06.07.08", u"-0000-DataFiles-odd.bin")), "x");
  EXPECT_EQ(log_.Records().size(), 2u);

  // Null arguments do nothing at all.
  client._LogLargeFile(nullptr, u"x", u"txt", LEC_Info);
  client._LogLargeFile(u"n", nullptr, u"txt", LEC_Info);
  client._LogLargeFile(u"n", u"x", nullptr, LEC_Info);
  EXPECT_EQ(FileCount(), 1);
  EXPECT_EQ(log_.Records().size(), 2u);
}

TEST_F(LogDataFileTest, MissingFolderWritesNoFileButTheRecord) {
  TestLogClient client(u"DataFiles");
  ASSERT_NE(client.GetLogObject(), nullptr);
  client._LogDataFile(u"request", u"text", LEC_Info);
  std::u16string name = FileName(u"2023-04-05 06.07.08", u"-0000-DataFiles-request.txt");
  // The client does not create the folder. Its record still names the path the file would have
  // had, so a LARGE FILE record is no proof that the file exists.
  EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
  std::vector<LoggedRecord> records = log_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, u"LARGE FILE " + name);
}

TEST_F(LogDataFileTest, NewSetUpTakesANewPrefixAndTheCounterGoesOn) {
  MakeFolder();
  TestLogClient client(u"DataFiles");
  client._LogDataFile(u"early", u"x", LEC_Info);  // not set up yet: no prefix, nothing happens
  EXPECT_EQ(FileCount(), 0);
  ASSERT_NE(client.GetLogObject(), nullptr);
  client._LogDataFile(u"a", u"x", LEC_Info);
  // Tuesday 2024-12-31 23:59:58; the 2 is again the day of the week.
  test::SetFixedSystemTime(SYSTEMTIME{2024, 12, 2, 31, 23, 59, 58, 0});
  // Setting the holder again, even the same one, makes the next GetLogObject set the client up
  // anew, and that is when it takes the new time as its prefix.
  client.SetLogObject2(GetProcessLogObjectPtr());
  ASSERT_NE(client.GetLogObject(), nullptr);
  client._LogDataFile(u"b", u"y", LEC_Info);
  EXPECT_EQ(Contents(FileName(u"2023-04-05 06.07.08", u"-0000-DataFiles-a.txt")), "x");
  // The counter belongs to the object and survives the new set-up: the early call used no number,
  // "a" took 0000 and "b" takes 0001.
  EXPECT_EQ(Contents(FileName(u"2024-12-31 23.59.58", u"-0001-DataFiles-b.txt")), "y");
}

}  // namespace
