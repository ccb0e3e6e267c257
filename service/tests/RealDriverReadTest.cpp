// IQSNHAL::Read of a client scanner through the real driver library against the simulated scanner:
// pages read one call each until the job ends, with double feeds on a middle and on the last sheet,
// and two jobs in one service session. The driver library stays mapped once loaded, so each
// scenario runs in a child process of its own.
#include <unistd.h>

#include <cstring>
#include <map>
#include <vector>

#include "ScannerProcessState.h"
#include "ScannerTestSupport.h"
#include "outside/PipelineFramework.h"
#include "pipeline/PipelineClasses.h"
#include "platform/com.h"
#include "platform/thread.h"
#include "testsupport/SettingsRequestText.h"
#include "testsupport/SimulatedScannerTest.h"
#include "testsupport/Text.h"

using namespace platform;
using namespace outside;
using namespace service_test;

namespace {

// The texts of every element `name` in a document, in order.
std::vector<std::string> Elements(const std::string& doc, const std::string& name) {
  std::vector<std::string> out;
  const std::string open = "<" + name + ">";
  for (std::size_t at = doc.find(open); at != std::string::npos; at = doc.find(open, at + 1)) {
    const std::size_t from = at + open.size();
    out.push_back(doc.substr(from, doc.find('<', from) - from));
  }
  return out;
}

// What one Read call brought: its result, the bytes and boundary of each filled block, and the
// driver's Result documents of the call.
struct Call {
  HRESULT hr = S_OK;
  std::vector<std::pair<LONG, LONG>> blocks;  // used bytes, boundary
  std::vector<LONG> errors;                    // error codes of the blocks
  std::string operation;
  LONG LastBoundary() const { return blocks.empty() ? 0 : blocks.back().second; }
};

class RealDriverReadScenario : public testsupport::SimulatedScannerTest {
 public:
  explicit RealDriverReadScenario(void (RealDriverReadScenario::*body)()) : body_(body) {}
  void TestBody() override {}
  // Runs the scenario in the death test's child; the child ends with ExitWithTestResult.
  void Run() {
    SetUp();
    if (!HasFatalFailure()) (this->*body_)();
    TearDown();
  }

  void LastSheetDoubleFedAtItsPageEnd();
  void DoubleFeedOnAReadOnAMiddleAndTheLastSheet();
  void TwoJobsInOneSession();

 protected:
  void SetUp() override {
    testsupport::SimulatedScannerTest::SetUp();
    if (HasFatalFailure()) return;
    test::SetConsoleSession(1);
    InstallLibrary(root_, "TT35LD.dll");
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    pipeline::RegisterClassesInProcess();
    scanner_ = std::make_unique<TestScanner>(nullptr, path_, u"TT35LD.dll", u"", false);
    ASSERT_TRUE(scanner_->IsLLDLoaded());
    Variant in, out;
    ASSERT_EQ(Control(14, &in, &out), S_OK);
    Variant pid = Variant::FromUI4(GetCurrentProcessId());
    ASSERT_EQ(Control(35, &pid, &out), S_OK);
    LONG status = 0;
    ASSERT_EQ(scanner_->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 2000), S_OK);
    ASSERT_EQ(S_OK, CreateInstance(CLSID_RasterBlocks, CLSCTX_INPROC_SERVER, &blocks_));
    ASSERT_EQ(S_OK, blocks_->Allocate(0x40000, kBlocks));
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(S_OK, blocks_->GetBuffer(unknown.ReleaseAndGetAddressOf()));
    ComPtr<IVBuffer> raster;
    ASSERT_EQ(S_OK, unknown.As(&raster));
    rasterName_ = NameOf(raster.Get());
    ASSERT_EQ(S_OK, CreateInstance(CLSID_VBuffer, CLSCTX_INPROC_SERVER, &meta_));
    ASSERT_EQ(S_OK, meta_->Create(0x100000, u"Meta"));
    metaName_ = NameOf(meta_.Get());
  }
  void TearDown() override {
    blocks_.Reset();
    meta_.Reset();
    if (scanner_) {
      LONG status = 0;
      scanner_->raw_UnlockScanner(&status);
      Variant in, out;
      Control(15, &in, &out);
    }
    scanner_.reset();
    pipeline::UnregisterClassesInProcess();
    CoUninitialize();
    testsupport::SimulatedScannerTest::TearDown();
  }

  HRESULT Control(LONG code, VARIANT* in, VARIANT* out, const std::u16string& xmlIn = u"") {
    BStr input(xmlIn), text;
    return scanner_->raw_Control(code, xmlIn.empty() ? nullptr : input.Get(), text.Out(), in, out);
  }
  void Configure(const std::u16string& stream, bool duplex, bool jpeg) {
    Variant in, out;
    const HRESULT hr = Control(8, &in, &out, read_path_test::SettingsRequest(stream, duplex, jpeg, 100, false, true));
    ASSERT_TRUE(hr == S_OK || hr == 12) << std::hex << hr;
  }
  static std::u16string NameOf(IVBuffer* buffer) {
    BStr name;
    EXPECT_EQ(S_OK, buffer->GetName(name.Out()));
    return name.Str();
  }

  // One Read call at page level, its blocks taken out of the raster buffer (never more than it
  // holds: a block that comes back after it was freed ends the drain as a failure).
  Call ReadPage() {
    Call call;
    BStr raster(rasterName_), meta(metaName_);
    call.hr = scanner_->raw_Read(raster.Get(), meta.Get(), 3);
    for (;;) {
      LONG index = -1;
      if (blocks_->GetOldestFilled(&index) != S_OK) break;
      if (call.blocks.size() >= static_cast<std::size_t>(kBlocks)) {
        ADD_FAILURE() << "more filled blocks than the buffer's " << kBlocks;
        break;
      }
      EXPECT_EQ(S_OK, blocks_->SelectBlock(index));
      ComPtr<IRasterBlockDescriptor> d;
      EXPECT_EQ(S_OK, blocks_.As(&d));
      LONG used = 0, boundary = 0, error = 0;
      blocks_->GetUsedBytes(&used);
      d->GetBoundary(&boundary);
      d->GetErrorCode(&error);
      call.blocks.emplace_back(used, boundary);
      call.errors.push_back(error);
      EXPECT_EQ(S_OK, blocks_->FreeBlock(index));
    }
    LONG size = 0;
    EXPECT_EQ(S_OK, meta_->GetSize(&size));
    BYTE* p = nullptr;
    EXPECT_EQ(S_OK, meta_->MapRegion(0, size, &p));
    if (p != nullptr) {
      ULONGLONG fields[2] = {};
      std::memcpy(fields, p, sizeof fields);
      if (fields[0] == 40 && fields[1] >= 2 && 40 + fields[1] <= static_cast<ULONGLONG>(size))
        for (ULONGLONG i = 0; i + 2 < fields[1]; i += 2) call.operation.push_back(static_cast<char>(p[40 + i]));
      meta_->UnmapRegion(p);
    }
    return call;
  }
  // Page-level reads until the job ends (boundary 6) or a call fails, gathered per page (a call
  // ends when the client's blocks are full, so a page may take several).
  std::vector<Call> ReadJob(int limit = 400) {
    std::vector<Call> pages;
    Call page;
    for (int i = 0; i < limit; ++i) {
      Call c = ReadPage();
      page.hr = c.hr;
      page.blocks.insert(page.blocks.end(), c.blocks.begin(), c.blocks.end());
      page.errors.insert(page.errors.end(), c.errors.begin(), c.errors.end());
      page.operation += c.operation;
      if (c.hr != S_OK || c.LastBoundary() >= 3) {
        pages.push_back(std::move(page));
        page = Call{};
      }
      if (c.hr != S_OK || c.LastBoundary() >= 6) break;
    }
    return pages;
  }
  // Every read succeeded, one page per sheet, the last one ending the job; the double-fed sheet's
  // page (1-based; 0: none) carries the condition and no other page does.
  void ExpectJob(const std::vector<Call>& calls, int sheets, int sides, int doubleFed) {
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(sheets)) << Log(calls);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const Call& c = calls[i];
      SCOPED_TRACE("page " + std::to_string(i + 1));
      EXPECT_EQ(c.hr, S_OK) << c.operation;
      for (LONG e : c.errors) EXPECT_EQ(e, 0);
      EXPECT_EQ(c.LastBoundary(), i + 1 == calls.size() ? 6 : 3);
      const std::vector<std::string> codes = Elements(c.operation, "ErrorCode");
      if (static_cast<int>(i) + 1 == doubleFed) {
        ASSERT_FALSE(codes.empty()) << c.operation;
        EXPECT_EQ(codes.back(), "70") << "the double feed reaches the front end with its page";
      } else {
        EXPECT_TRUE(codes.empty()) << c.operation;
      }
      // Each side of the page ends once in this call.
      long ends = 0;
      for (const auto& [used, boundary] : c.blocks) ends += boundary >= 2;
      if (static_cast<int>(i) + 1 != doubleFed) { EXPECT_EQ(ends, sides); }
      EXPECT_GE(ends, 1);
    }
    EXPECT_EQ(Engine().SheetsLeft(), 0u);
  }
  static std::string Log(const std::vector<Call>& calls) {
    std::string out;
    for (const Call& c : calls) {
      out += "hr " + std::to_string(c.hr) + ":";
      for (const auto& [used, boundary] : c.blocks) out += " " + std::to_string(used) + "/" + std::to_string(boundary);
      out += "\n" + c.operation.substr(0, 400) + "\n";
    }
    return out;
  }

  static constexpr LONG kBlocks = 8;
  void (RealDriverReadScenario::*body_)();
  std::unique_ptr<TestScanner> scanner_;
  ComPtr<IRasterBlocks> blocks_;
  ComPtr<IVBuffer> meta_;
  std::u16string rasterName_, metaName_;
};

// The last sheet double-fed at its page end: every page arrives, the last with the condition, and
// the job ends as a job end instead of a failed read.
void RealDriverReadScenario::LastSheetDoubleFedAtItsPageEnd() {
  struct Case {
    const char16_t* stream;
    bool duplex, jpeg;
  };
  for (const Case& c : {Case{u"Gray", false, false}, Case{u"Color", true, true}, Case{u"Gray", true, false}}) {
    SCOPED_TRACE(testsupport::Utf8(c.stream) + (c.duplex ? " duplex" : " simplex") + (c.jpeg ? " JPEG" : " raw"));
    Engine().SetTransferMode(c.jpeg ? -1 : 0, 16);  // raw: alternating sides, each an image of its own
    Configure(c.stream, c.duplex, c.jpeg);
    std::vector<enginesim::Sheet> sheets(3);
    sheets[2].doubleFeed = enginesim::DoubleFeed::kAtPageEnd;
    Engine().LoadSheets(sheets);
    ExpectJob(ReadJob(), 3, c.duplex ? 2 : 1, 3);
    if (HasFatalFailure()) return;
  }
}

// A double feed on an image read (with "continue"): the page is cut, both its sides end, and the
// job goes on to the next sheet; on the last sheet the job then ends.
void RealDriverReadScenario::DoubleFeedOnAReadOnAMiddleAndTheLastSheet() {
  for (const int fed : {2, 3}) {
    for (const bool jpeg : {true, false}) {
      SCOPED_TRACE(std::string(jpeg ? "JPEG" : "raw") + " duplex, sheet " + std::to_string(fed));
      Engine().SetTransferMode(jpeg ? -1 : 0, 16);
      Configure(jpeg ? u"Color" : u"Gray", true, jpeg);
      std::vector<enginesim::Sheet> sheets(3);
      sheets[fed - 1].doubleFeed = enginesim::DoubleFeed::kOnRead;
      sheets[fed - 1].doubleFeedAt = 40000;
      Engine().LoadSheets(sheets);
      ExpectJob(ReadJob(), 3, 2, fed);
      if (HasFatalFailure()) return;
    }
  }
}

// Two jobs in one service session: the second delivers its pages as the first did.
void RealDriverReadScenario::TwoJobsInOneSession() {
  Engine().SetTransferMode(0, 16);
  Configure(u"Gray", true, false);
  std::vector<Call> jobs[2];
  for (int j = 0; j < 2; ++j) {
    Engine().LoadSheets(std::vector<enginesim::Sheet>(2));
    jobs[j] = ReadJob();
    ExpectJob(jobs[j], 2, 2, 0);
    if (HasFatalFailure()) return;
  }
  for (std::size_t i = 0; i < jobs[0].size(); ++i) {
    EXPECT_EQ(jobs[1][i].blocks, jobs[0][i].blocks) << "page " << i + 1;
    for (const char* e : {"Side", "ImageFromTheStream", "Length", "Width", "BytesPerLine", "NumberOfLines"})
      EXPECT_EQ(Elements(jobs[1][i].operation, e), Elements(jobs[0][i].operation, e)) << e << " of page " << i + 1;
    const std::vector<std::string> first = Elements(jobs[0][i].operation, "Page"),
                                   second = Elements(jobs[1][i].operation, "Page");
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t k = 0; k < first.size(); ++k) EXPECT_EQ(std::stoi(second[k]), std::stoi(first[k]) + 2);
  }
}

void RunScenario(void (RealDriverReadScenario::*body)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RealDriverReadScenario(body).Run();
        testsupport::ExitWithTestResult();
      },
      testing::ExitedWithCode(0), "");
}

TEST(RealDriverReadDeathTest, LastSheetDoubleFedAtItsPageEnd) {
  RunScenario(&RealDriverReadScenario::LastSheetDoubleFedAtItsPageEnd);
}
TEST(RealDriverReadDeathTest, DoubleFeedOnAReadOnAMiddleAndTheLastSheet) {
  RunScenario(&RealDriverReadScenario::DoubleFeedOnAReadOnAMiddleAndTheLastSheet);
}
TEST(RealDriverReadDeathTest, TwoJobsInOneSession) { RunScenario(&RealDriverReadScenario::TwoJobsInOneSession); }

}  // namespace
