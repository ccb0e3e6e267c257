// The adapter as source module and memory manager: the buffer documents of codes 20 and 21,
// configuration, one page per Produce with the metadata record the service left, and the cancel.
#include <gtest/gtest.h>

#include <cstring>

#include "InProcTestSupport.h"
#include "outside/PipelineFramework.h"
#include "outside/PipelineModuleInterfaces.h"

namespace inproc_test {
namespace {

using namespace outside;

// Starts each test with an opened service object and a held lock, because Produce goes through
// raw_Read, which refuses to read without one. hal_ and module_ are two interfaces of the same
// adapter.
class InProcPipeline : public InProcTest {
 protected:
  void SetUp() override {
    InProcTest::SetUp();
    // A failed ASSERT in the base only leaves the base's SetUp, so this one has to stop by itself.
    if (HasFatalFailure()) return;
    hal_ = Create();
    ASSERT_TRUE(hal_);
    ASSERT_EQ(hal_->QueryInterface(IID_IQSNModule, module_.PpvArg()), S_OK);
    ASSERT_EQ(Control(hal_.Get(), 14, OpenDocument().c_str()), S_OK);
    LONG status = 0;
    ASSERT_EQ(hal_->LockScanner(1, &status, 100), S_OK);
  }
  // Both references must go before the base cleans up, since either one alone would keep the
  // adapter and its service object alive.
  void TearDown() override {
    module_.Reset();
    hal_.Reset();
    InProcTest::TearDown();
  }
  // Calls after the open and the lock.
  std::vector<std::string> Sent() {
    auto calls = Script().Calls();
    // Skips three recorded calls: the process registration, the open and the lock.
    return {calls.begin() + 3, calls.end()};
  }
  // Each call makes a new payload, so metadata and streams from an earlier page cannot pass for
  // the current one's.
  ComPtr<IRasterBlocks> Payload() {
    ComPtr<IRasterBlocks> blocks;
    EXPECT_EQ(CoCreateInstance(CLSID_RasterBlocks, nullptr, CLSCTX_ALL, IID_IRasterBlocks, blocks.PpvArg()), S_OK);
    EXPECT_EQ(blocks->Allocate(1024, 2), S_OK);
    EXPECT_EQ(blocks->Begin(), S_OK);
    return blocks;
  }
  HRESULT Configure(IUnknown* precursor, const char16_t* settings, IUnknown* progress = nullptr) {
    BStr text;
    if (settings) text = BStr(settings);
    return module_->Configure(0, precursor, 0, progress, text);
  }

  ComPtr<IQSNHAL> hal_;
  ComPtr<IQSNModule> module_;
};

// Writes a metadata record into the named buffer as the service does at the end of a Read.
void WriteRecord(BSTR metaName, const std::u16string& text, const std::vector<BYTE>& data, std::uint64_t kind,
                 std::uint64_t textOffset = 40) {
  // A second buffer object given the adapter's buffer name reaches the same memory, as the service
  // would from its own process.
  ComPtr<IVBuffer> buffer;
  ASSERT_EQ(CoCreateInstance(CLSID_VBuffer, nullptr, CLSCTX_ALL, IID_IVBuffer, buffer.PpvArg()), S_OK);
  ASSERT_EQ(buffer->SetName(metaName), S_OK);
  // For the 12 characters of "<Operation/>" this is 26, which puts the data at 66.
  const std::uint64_t textBytes = (text.size() + 1) * 2;
  // textOffset goes into the header only; the text is still written at 40. Any other value
  // therefore makes a record that does not hold together.
  std::uint64_t header[5] = {textOffset, textBytes, 40 + textBytes, data.size(), kind};
  BYTE* p = nullptr;
  ASSERT_EQ(buffer->MapRegion(0, static_cast<LONG>(40 + textBytes + data.size()), &p), S_OK);
  std::memcpy(p, header, 40);
  std::memcpy(p + 40, text.c_str(), textBytes);
  if (!data.empty()) std::memcpy(p + 40 + textBytes, data.data(), data.size());
  buffer->UnmapRegion(p);
}

// A null buffer of size 0 asks for the length alone. The starting -1 would show a call that left
// it unset.
LONG StreamLength(IRasterBlocks* blocks, LONG side) {
  LONG length = -1;
  EXPECT_EQ(blocks->GetStream(side, nullptr, 0, &length), S_OK);
  return length;
}

// The caller owns the returned text and frees it. In these tests a payload without metadata reads
// as "null".
std::string Metadata(IRasterBlocks* blocks) {
  ComPtr<IRasterBlockDescriptor> descriptor;
  EXPECT_EQ(blocks->QueryInterface(IID_IRasterBlockDescriptor, descriptor.PpvArg()), S_OK);
  BSTR text = nullptr;
  EXPECT_EQ(descriptor->GetMetadata(&text), S_OK);
  std::string out = Narrow(text);
  SysFreeString(text);
  return out;
}

TEST_F(InProcPipeline, BufferDocumentsCarryTheNameEscapedAndTheServicesResult) {
  ComPtr<IQSNMemMgr> memMgr;
  ASSERT_EQ(hal_->QueryInterface(IID_IQSNMemMgr, memMgr.PpvArg()), S_OK);
  // Only the release code gets a failure, which shows that each method returns the result of its
  // own code.
  Script().controlResults[21] = static_cast<HRESULT>(0x80070002u);
  EXPECT_EQ(memMgr->CreateMMFile(BStr(u"Pool1"), 4096), S_OK);
  // The name holds all five characters that EscapedName replaces, and the size is negative to show
  // that it is sent unchanged.
  EXPECT_EQ(memMgr->CreateMMFile(BStr(u"A&B<C>\"'"), -1), S_OK);
  EXPECT_EQ(memMgr->ReleaseMMFile(BStr(u"Pool1")), static_cast<HRESULT>(0x80070002u));
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "control 20 in=<Parameters><MMFName>Pool1</MMFName><ReqSize>4096</ReqSize></Parameters> buf=vt0",
                        "control 20 in=<Parameters><MMFName>A&amp;B&lt;C&gt;&quot;&apos;</MMFName><ReqSize>-1</ReqSize>"
                        "</Parameters> buf=vt0",
                        "control 21 in=<Parameters><MMFName>Pool1</MMFName></Parameters> buf=vt0"}));
}

TEST_F(InProcPipeline, ConfigureRefusesPrecursorAndEmptySettingsAndMakesOneMetadataBuffer) {
  // Any non-null object will do as precursor, so the adapter itself is passed.
  EXPECT_EQ(Configure(hal_.Get(), u"<Settings/>"), E_INVALIDARG);
  EXPECT_EQ(Configure(nullptr, nullptr), E_INVALIDARG);
  EXPECT_TRUE(Sent().empty());

  // Before any Configure the read goes without a metadata buffer.
  auto payload = Payload();
  EXPECT_EQ(module_->Produce(payload.Get()), S_OK);
  // A failed code 8 of the first call is only logged once the buffer is made; later calls answer it.
  Script().controlResults[8] = 12;
  EXPECT_EQ(Configure(nullptr, u"<Settings/>"), S_OK);
  // The buffer exists now, so Configure returns the result of code 8 directly.
  EXPECT_EQ(Configure(nullptr, u"<Settings/>"), 12);
  Script().controlResults.erase(8);
  EXPECT_EQ(Configure(nullptr, u"<Settings/>"), S_OK);
  EXPECT_EQ(module_->Produce(payload.Get()), S_OK);

  // Expected are the first read, three settings calls and the second read. The two refused calls
  // sent nothing.
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], "read None 3");
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(sent[i], "control 8 in=<Settings/> buf=vt0");
  EXPECT_NE(sent[4], "read None 3");
  // rfind from position 0 tests for a prefix, as the rest of the buffer's name is not fixed.
  EXPECT_EQ(sent[4].rfind("read Global\\Meta-", 0), 0u) << sent[4];
}

TEST_F(InProcPipeline, ProduceHandsTheRecordsTextAndStreamsToThePayload) {
  ASSERT_EQ(Configure(nullptr, u"<Settings/>"), S_OK);
  std::vector<BYTE> data(1000);
  // The values repeat every 256 bytes, so data[500] is 244 while data[0] is 0. The check of the
  // back stream can therefore tell a correct split from one that starts again at the front.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i);
  struct Case {
    std::uint64_t kind;
    std::size_t bytes;
    LONG front, back;
  } cases[] = {{2, 1000, 500, 500}, {0, 1000, 1000, 0}, {1, 1000, 0, 1000}, {2, 0, 0, 0}};
  // The last case has kind 2 but no data: the text must still arrive while both streams stay
  // empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<BYTE> bytes(data.begin(), data.begin() + static_cast<long>(c.bytes));
    // Runs inside the service's read, after Produce has cleared the header and before it copies
    // the record. It captures the loop's locals by reference, so it must be replaced or unused
    // once the round ends.
    Script().onRead = [&](BSTR, BSTR meta) { WriteRecord(meta, u"<Operation><Result/></Operation>", bytes, c.kind); };
    auto payload = Payload();
    ASSERT_EQ(module_->Produce(payload.Get()), S_OK);
    EXPECT_EQ(Metadata(payload.Get()), "<Operation><Result/></Operation>");
    EXPECT_EQ(StreamLength(payload.Get(), 0), c.front);
    EXPECT_EQ(StreamLength(payload.Get(), 1), c.back);
    if (c.kind == 2 && c.bytes == 1000) {
      BYTE back[500];
      LONG length = 0;
      ASSERT_EQ(payload->GetStream(1, back, 500, &length), S_OK);
      EXPECT_EQ(back[0], data[500]);
    }
  }
}

TEST_F(InProcPipeline, ProduceCopiesNothingWhenTheReadLeftNoRecordThatHoldsTogether) {
  ASSERT_EQ(Configure(nullptr, u"<Settings/>"), S_OK);
  // A page with its record, then a read that writes none (it stopped early), then a broken record.
  Script().onRead = [](BSTR, BSTR meta) { WriteRecord(meta, u"<Operation/>", std::vector<BYTE>(64, 1), 0); };
  auto first = Payload();
  ASSERT_EQ(module_->Produce(first.Get()), S_OK);
  EXPECT_EQ(Metadata(first.Get()), "<Operation/>");

  // Without a writer the header stays as Produce cleared it, so the first page's record must not
  // show up again. S_FALSE still has to come through as the result.
  Script().onRead = nullptr;
  Script().readResult = S_FALSE;
  auto second = Payload();
  EXPECT_EQ(module_->Produce(second.Get()), S_FALSE);
  EXPECT_EQ(Metadata(second.Get()), "null");
  EXPECT_EQ(StreamLength(second.Get(), 0), 0);

  Script().readResult = S_OK;
  // 48 instead of 40 fails the first check of RecordHoldsTogether, although text and data are in
  // place. Produce still answers S_OK, because a broken record is not an error.
  Script().onRead = [](BSTR, BSTR meta) { WriteRecord(meta, u"<Operation/>", std::vector<BYTE>(64, 1), 0, 48); };
  auto third = Payload();
  EXPECT_EQ(module_->Produce(third.Get()), S_OK);
  EXPECT_EQ(Metadata(third.Get()), "null");
  EXPECT_EQ(StreamLength(third.Get(), 0), 0);
}

TEST_F(InProcPipeline, CancelledProgressSendsTheCancelAndEndsTheJob) {
  ComPtr<IPipelineProgress> progress;
  ASSERT_EQ(pipeline::CreateProgress(progress.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(Configure(nullptr, u"<Settings/>", progress.Get()), S_OK);
  auto payload = Payload();
  // The progress object is not yet cancelled, so this page goes through as usual and sends one
  // read.
  ASSERT_EQ(module_->Produce(payload.Get()), S_OK);
  ASSERT_EQ(pipeline::SetProgressCancelled(progress.Get(), true), S_OK);
  // The read still takes place before the cancel is noticed. The calls are therefore code 8, two
  // reads and code 11, four in all.
  EXPECT_EQ(module_->Produce(payload.Get()), E_ABORT);
  LONG level = 0;
  EXPECT_EQ(payload->GetJobBoundary(&level), S_OK);
  EXPECT_EQ(level, kBoundaryJobEnded);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3], "control 11 in=null buf=vt0");

  // Payload errors: nothing is read.
  ComPtr<IVBuffer> notBlocks;
  // A real COM object without IRasterBlocks, so the refusal comes from the missing interface and
  // not from a null pointer.
  ASSERT_EQ(CoCreateInstance(CLSID_VBuffer, nullptr, CLSCTX_ALL, IID_IVBuffer, notBlocks.PpvArg()), S_OK);
  EXPECT_EQ(module_->Produce(notBlocks.Get()), E_INVALIDARG);
  EXPECT_EQ(module_->Produce(nullptr), E_INVALIDARG);
  // The count is unchanged because both payloads are refused before raw_Read.
  EXPECT_EQ(Sent().size(), 4u);
}

}  // namespace
}  // namespace inproc_test
