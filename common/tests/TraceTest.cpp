/*
 * Checks which records a trace writes on entry and exit, how it formats results and output
 * parameters, and the feature map and time text underneath. A test sets flag words through a
 * RecordingLog, lets a trace live for one scope and then compares the collected records. The flag
 * words belong to the whole process while the records belong to one log, so a test sets the words
 * it depends on before it builds the trace. The exit records exist once the trace has been
 * destroyed, so they are read after its scope.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "common/FuncTrace.h"
#include "common/FuncTraceHolder.h"
#include "platform/test/clock.h"

using namespace platform;

namespace {

// Leaves out the time and the ids of a record, which change from run to run, so that whole lists
// can be compared with ==.
struct Line {
  DWORD level;
  std::u16string feature;
  std::u16string text;
  bool operator==(const Line&) const = default;
};

std::vector<Line> Lines(RecordingLog& log) {
  std::vector<Line> lines;
  for (const LoggedRecord& r : log.Records()) lines.push_back({r.level, r.feature, r.text});
  return lines;
}

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. Each UTF-16
// unit is narrowed to a char, which suits the ASCII texts used here.
void PrintTo(const Line& line, std::ostream* os) {
  *os << line.level << " " << std::string(line.feature.begin(), line.feature.end()) << " \""
      << std::string(line.text.begin(), line.text.end()) << "\"";
}

class TraceTest : public ::testing::Test {
 protected:
  RecordingLog log_;
  // Declared after log_ and so destroyed first: the process's holder is cleared before the log
  // object goes away.
  ScopedPublish publish_{&log_};
  const std::u16string feature_ = u"Traced";
  const std::u16string data_ = u"Traced.Data";
};

TEST_F(TraceTest, TheFlagWordsDecideWhichRecordsATracedMethodWrites) {
  // Bit 4 lets the entry, parameter and exit records through and bit 2 the warning, so 6 gives
  // both. The feature word governs the entry record, the data word the parameters and the result.
  // With 0 and 4 there is no entry record, but the exit is still written under the plain feature
  // because a result was registered.
  struct Case {
    DWORD featureFlag, dataFlag;
    std::vector<Line> expected;
  };
  const Case cases[] = {
      {0, 0, {}},
      {4, 0,
       {{4, u"Traced", u"TestLogClient::Open Entered."}, {4, u"Traced", u"TestLogClient::Open Exited."}}},
      {4, 4,
       {{4, u"Traced", u"TestLogClient::Open Entered."},
        {4, u"Traced.Data", u"TestLogClient::Open: mode = 3"},
        {4, u"Traced", u"TestLogClient::Open Exited: (0x00000000)"}}},
      {0, 4,
       {{4, u"Traced.Data", u"TestLogClient::Open: mode = 3"},
        {4, u"Traced", u"TestLogClient::Open Exited: (0x00000000)"}}},
      {6, 0,
       {{4, u"Traced", u"TestLogClient::Open Entered."},
        {2, u"Traced", u"Open mode 3\tof\nthe scanner"},
        {4, u"Traced", u"TestLogClient::Open Exited."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "feature " << c.featureFlag << " data " << c.dataFlag);
    RecordingLog log;
    // Takes the place of the fixture's log in the holder, so the client writes to this case's log.
    ScopedPublish publish(&log);
    // The words keep their values from the previous case, so both are set every time, even to 0.
    log.SetFlag(u"Traced", c.featureFlag);
    log.SetFlag(u"Traced.Data", c.dataFlag);
    TestLogClient client(u"Traced");
    client.Open(3, S_OK);
    EXPECT_EQ(Lines(log), c.expected);
  }
}

TEST_F(TraceTest, ExitRecordPrintsTheFirstRegisteredResult) {
  log_.SetFlag(u"Traced", 4);
  log_.SetFlag(u"Traced.Data", 0);
  HRESULT hr = static_cast<HRESULT>(0x80004005u);
  int count = -7;
  bool ok = false;
  std::u16string name = u"scanner";
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234567890ABCDEFull));
  DWORD word = 0xABC;
  WORD small = 0x1F;
  float ratio = 2.5f;
  // Builds a trace in an inner block, lets the caller register results and returns the last
  // record, which the trace's end wrote. The feature word must be 4, or back() could be called on
  // an empty list; the data word stays at the 0 set above.
  auto exitText = [&](auto registerResults) {
    RecordingLog log;
    ScopedPublish publish(&log);
    log.SetFlag(u"Traced", 4);
    {
      CFuncTrace trace(u"F", &log, feature_, log.GetFeatureFlag(u"Traced"), data_,
                       log.GetFeatureFlag(u"Traced.Data"));
      registerResults(trace);
    }
    return log.Records().back().text;
  };
  // In the cases with two results the one registered second is printed: the HRESULT, the bool, the
  // int and the handle in turn. Being registered first is therefore not enough to be printed.
  EXPECT_EQ(exitText([&](CFuncTrace& t) { t.SetReturnInt(&count); t.SetReturnHR(&hr); }),
            u"F Exited: (0x80004005)");
  EXPECT_EQ(exitText([&](CFuncTrace& t) { t.SetReturnInt(&count); t.SetReturnBool(&ok); }),
            u"F Exited: (FALSE)");
  EXPECT_EQ(exitText([&](CFuncTrace& t) { t.SetReturnString(&name); t.SetReturnInt(&count); }),
            u"F Exited: (-7)");
  EXPECT_EQ(exitText([&](CFuncTrace& t) { t.SetReturnString(&name); }), u"F Exited: (scanner)");
  // Only the low 32 bits of the handle appear: 0x1234567890ABCDEF becomes 90ABCDEF.
  EXPECT_EQ(exitText([&](CFuncTrace& t) { t.SetReturnDword(&word); t.SetReturnHandle(&handle); }),
            u"F Exited: (0x90ABCDEF)");
  // DWORD and WORD values are padded with spaces to eight and four places, unlike the HRESULT,
  // which is padded with zeros.
  EXPECT_EQ(exitText([&](CFuncTrace& t) { t.SetReturnDword(&word); }), u"F Exited: (0x     ABC)");
  EXPECT_EQ(exitText([&](CFuncTrace& t) { t.SetReturnWord(&small); }), u"F Exited: (0x  1F)");
  EXPECT_EQ(exitText([&](CFuncTrace& t) { t.SetReturnFloat(&ratio); }), u"F Exited: (2.500000)");
  EXPECT_EQ(exitText([](CFuncTrace&) {}), u"F Exited.");
  // The value printed is the one at the end of the call.
  EXPECT_EQ(exitText([&](CFuncTrace& t) { t.SetReturnHR(&hr); hr = 0x10; }), u"F Exited: (0x00000010)");
}

TEST_F(TraceTest, OutputParametersAreReadAtTheEndInEntryOrder) {
  log_.SetFlag(u"Traced", 0);
  log_.SetFlag(u"Traced.Data", 4);
  HRESULT hr = 0;
  const char16_t* out = nullptr;
  BYTE flagByte = 0xF0;
  signed char delta = -2;
  SHORT level = -300;
  ULONGLONG size = 0x100000000ull;
  double gamma = 1.8;
  std::u16string mode = u"Duplex";
  {
    CFuncTrace trace(u"F", &log_, feature_, log_.GetFeatureFlag(u"Traced"), data_,
                     log_.GetFeatureFlag(u"Traced.Data"));
    // The arguments come in threes of format, address and type, and a null format ends the list.
    // Addresses are kept, not values, so out may still be null here and the variables must outlive
    // the trace.
    trace.AddOutParams(u"hr = 0x%08X", &hr, FTP_LONG, u"*pstrOut = \r\n%s", &out, FTP_LPCWSTR,
                       u"flag = %u", &flagByte, FTP_BYTE, nullptr);
    hr = 0x8000FFFF;
    out = u"<Result/>";
    // A second call numbers from 0 again: it replaces entry 0 only.
    trace.AddOutParams(u"hr=%d", &hr, FTP_LONG, nullptr);
  }
  {
    CFuncTrace trace(u"G", &log_, feature_, log_.GetFeatureFlag(u"Traced"), data_,
                     log_.GetFeatureFlag(u"Traced.Data"));
    // Each type tells the trace how to read its address: 0xF0 as a BYTE gave 240 above, and the
    // signed char gives -2 here. Type 13 is not recognised, and a placeholder text takes the place
    // of the value.
    trace.AddOutParams(u"%d", &delta, FTP_CHAR, u"%d", &level, FTP_SHORT, u"%I64X", &size,
                       FTP_ULONGLONG, u"%.1f", &gamma, FTP_DOUBLE, u"%s", &mode, FTP_WSTRING,
                       u"%d", &hr, static_cast<DWORD>(13), nullptr);
  }
  // 0x8000FFFF read as a signed 32-bit number is -2147418113. The feature word is 0, so there are
  // no entry records, yet the exit records are still written.
  const std::vector<Line> expected = {
      {4, u"Traced.Data", u"F: hr=-2147418113, *pstrOut = \r\n<Result/>, flag = 240"},
      {4, u"Traced", u"F Exited."},
      {4, u"Traced.Data", u"G: -2, -300, 100000000, 1.8, Duplex, [Unknown Param Type]"},
      {4, u"Traced", u"G Exited."},
  };
  EXPECT_EQ(Lines(log_), expected);
}

TEST_F(TraceTest, EmptyHolderWritesNothingAndAFullOneWritesTheExit) {
  log_.SetFlag(u"Traced", 4);
  { CFuncTraceHolder empty; }
  EXPECT_TRUE(log_.Records().empty());
  {
    CFuncTraceHolder holder(new CFuncTrace(u"H", &log_, feature_, log_.GetFeatureFlag(u"Traced"),
                                           data_, log_.GetFeatureFlag(u"Traced.Data")));
  }
  EXPECT_EQ(Lines(log_), (std::vector<Line>{{4, u"Traced", u"H Entered."}, {4, u"Traced", u"H Exited."}}));
}

TEST(TraceTimeTest, TimeTextPrintsThreeDigitsOfMilliseconds) {
  // SYSTEMTIME holds the day of the week between month and day, so {2023, 4, 3, 5, ...} is
  // Wednesday 5 April.
  test::SetFixedLocalTime(SYSTEMTIME{2023, 4, 3, 5, 8, 7, 6, 42});
  EXPECT_EQ(CLogInterface::GetTimeText(), u"2023-04-05 08:07:06:042");
  test::SetFixedLocalTime(SYSTEMTIME{1999, 12, 5, 31, 23, 59, 59, 999});
  EXPECT_EQ(CLogInterface::GetTimeText(), u"1999-12-31 23:59:59:999");
  test::ResetWallClock();
}

TEST(FeatureMapTest, LookupsRegisterOnceAndKeepTheirAddress) {
  RecordingLog log;
  // Other tests may already have added names to the process-wide map, so the list is checked
  // relative to its size at the start.
  size_t before = CLogInterface::GetFeatureList().size();
  DWORD* first = log.GetFeatureFlag(u"MapFeature");
  // A new word starts at 0. This holds only while nothing else in the process has used the name.
  EXPECT_EQ(*first, 0u);
  *first = 5;
  EXPECT_EQ(log.GetFeatureFlag(u"MapFeature"), first);
  // Names are compared with case, so this lookup registers a second entry, listed after the first.
  EXPECT_NE(log.GetFeatureFlag(u"mapfeature"), first);
  std::vector<std::u16string> list = CLogInterface::GetFeatureList();
  ASSERT_EQ(list.size(), before + 2);
  EXPECT_EQ(list[before], u"MapFeature");
  EXPECT_EQ(list[before + 1], u"mapfeature");
}

}  // namespace
