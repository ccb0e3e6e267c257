// IQSNHAL::Read of a locked client scanner: a driver-library double delivers the image bytes and
// metadata, the framework stand-in's buffers (made as a client makes them) receive the blocks and
// the metadata record.
#include <cstring>
#include <vector>

#include "ScannerProcessState.h"
#include "ScannerTestSupport.h"
#include "outside/PipelineFramework.h"
#include "pipeline/PipelineClasses.h"
#include "platform/com.h"
#include "platform/faults.h"
#include "platform/mapping.h"
#include "platform/sync.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;
using namespace outside;
using namespace service_test;

namespace {

void* const kOpenHandle = reinterpret_cast<void*>(0x5CA22E11);
constexpr DWORD kClientPid = 0x5151;

// One image's metadata as the driver writes it.
struct Meta {
  std::u16string scanMode = u"Simplex";
  std::u16string side = u"Front";
  int bytesPerLine = 1000;
  int lines = 3;
  int lineOffset = 0;
  int fromStream = 0;       // -1: no ImageFromTheStream element
  bool withBitOrder = true;

  std::u16string Text() const {
    auto n = [](long long v) {
      const std::string s = std::to_string(v);
      return std::u16string(s.begin(), s.end());
    };
    std::u16string t = u"<Result><Address><Page>1</Page><Image>1</Image><Side>" + side + u"</Side><ScanMode>" + scanMode +
                       u"</ScanMode><LinesPerSide>16</LinesPerSide><SideOrder>0</SideOrder><LineOffset>" +
                       n(lineOffset) + u"</LineOffset><NumberOfLines>" + n(lines) + u"</NumberOfLines>";
    if (fromStream >= 0) t += u"<ImageFromTheStream>" + n(fromStream) + u"</ImageFromTheStream>";
    t += u"</Address><Format><Compression>None</Compression><Pixels>SingleChannel</Pixels>"
         u"<Interleave>Pixel</Interleave><LineOrder>TopDown</LineOrder><PixelOrder>LeftRight</PixelOrder>"
         u"<PixelGender>BlackIsZero</PixelGender>";
    if (withBitOrder) t += u"<BitOrder>MSBFirst</BitOrder>";
    t += u"<BytesPerLine>" + n(bytesPerLine) + u"</BytesPerLine><BitsPerPixel>8</BitsPerPixel></Format>"
         u"<ImageDimensions><Left>0</Left><Top>0</Top><Width>" + n(bytesPerLine) +
         u"</Width><Length>100</Length></ImageDimensions><Resolutions><X>300</X><Y>200</Y></Resolutions></Result>";
    return t;
  }
};

lld_double::ReadReply Delivers(size_t bytes, BYTE fill, DWORD boundary, const Meta& meta = Meta()) {
  lld_double::ReadReply reply;
  reply.data.assign(bytes, fill);
  reply.boundary = boundary;
  reply.meta = meta.Text();
  return reply;
}

lld_double::ReadReply Fails(int code) {
  lld_double::ReadReply reply;
  reply.result = 0;
  reply.meta = ErrorResult(code);
  return reply;
}

struct Record {
  ULONGLONG fields[5] = {};
  std::u16string text;
  std::vector<BYTE> data;
};

class ImageTransferTest : public DoubleScannerTest {
 protected:
  void SetUp() override {
    DoubleScannerTest::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    pipeline::RegisterClassesInProcess();
    scanner_ = Make();
    ASSERT_NE(state_, nullptr);
    scanner_->SetOpened(kOpenHandle);
    scanner_->SetClientSession(1);
    LONG status = 0;
    ASSERT_EQ(scanner_->raw_LockScanner(kClientPid, &status, 100), S_OK);
    state_->Clear();
  }
  void TearDown() override {
    blocks_.Reset();
    meta_.Reset();
    scanner_.reset();
    EndReadSessionOf(kClientPid);
    test::ClearFaults();
    pipeline::UnregisterClassesInProcess();
    CoUninitialize();
  }

  // The client's raster blocks and metadata buffer.
  void MakeBuffers(LONG blockSize, LONG blockCount, LONG metaSize = 0x10000) {
    ASSERT_EQ(S_OK, CreateInstance(CLSID_RasterBlocks, CLSCTX_INPROC_SERVER, &blocks_));
    ASSERT_EQ(S_OK, blocks_->Allocate(blockSize, blockCount));
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(S_OK, blocks_->GetBuffer(unknown.ReleaseAndGetAddressOf()));
    ComPtr<IVBuffer> raster;
    ASSERT_EQ(S_OK, unknown.As(&raster));
    rasterName_ = NameOf(raster.Get());
    ASSERT_EQ(S_OK, CreateInstance(CLSID_VBuffer, CLSCTX_INPROC_SERVER, &meta_));
    ASSERT_EQ(S_OK, meta_->Create(metaSize, u"Meta"));
    metaName_ = NameOf(meta_.Get());
  }
  static std::u16string NameOf(IVBuffer* buffer) {
    BStr name;
    EXPECT_EQ(S_OK, buffer->GetName(name.Out()));
    return name.Str();
  }

  HRESULT Read(LONG level, const std::u16string* metaName = nullptr) {
    BStr raster(rasterName_), meta(metaName ? *metaName : metaName_);
    return scanner_->raw_Read(raster.Get(), meta.Get(), level);
  }

  Record ReadRecord() {
    LONG size = 0;
    EXPECT_EQ(S_OK, meta_->GetSize(&size));
    BYTE* p = nullptr;
    EXPECT_EQ(S_OK, meta_->MapRegion(0, size, &p));
    Record r;
    if (!p) return r;
    std::memcpy(r.fields, p, sizeof r.fields);
    if (r.fields[0] == 40 && r.fields[1] >= 2 && r.fields[2] + r.fields[3] <= static_cast<ULONGLONG>(size)) {
      for (ULONGLONG i = 0; i + 2 < r.fields[1]; i += 2)
        r.text.push_back(static_cast<char16_t>(p[40 + i] | (p[41 + i] << 8)));
      r.data.assign(p + r.fields[2], p + r.fields[2] + r.fields[3]);
    }
    meta_->UnmapRegion(p);
    return r;
  }

  // The filled blocks, oldest first: used bytes, boundary, error code and properties; never more
  // than the buffer holds (a block that comes back after it was freed ends the drain as a failure).
  struct Block {
    LONG used = 0, boundary = 0, error = 0;
    std::vector<BYTE> bytes;
    LONG property[kRasterPropertyCount] = {};
  };
  std::vector<Block> FilledBlocks() {
    std::vector<Block> out;
    LONG count = 0;
    EXPECT_EQ(S_OK, blocks_->GetBlockCount(&count));
    for (;;) {
      LONG index = -1;
      if (blocks_->GetOldestFilled(&index) != S_OK) break;
      if (static_cast<LONG>(out.size()) >= count) {
        ADD_FAILURE() << "more filled blocks than the buffer's " << count;
        break;
      }
      EXPECT_EQ(S_OK, blocks_->SelectBlock(index));
      ComPtr<IRasterBlockDescriptor> d;
      EXPECT_EQ(S_OK, blocks_.As(&d));
      Block b;
      blocks_->GetUsedBytes(&b.used);
      d->GetBoundary(&b.boundary);
      d->GetErrorCode(&b.error);
      for (LONG i = 0; i < kRasterPropertyCount; ++i) d->GetProperty(i, &b.property[i]);
      BYTE* p = nullptr;
      if (b.used > 0 && blocks_->MapRegion(0, b.used, &p) == S_OK && p) {
        b.bytes.assign(p, p + b.used);
        blocks_->UnmapRegion(p);
      }
      out.push_back(b);
      EXPECT_EQ(S_OK, blocks_->FreeBlock(index));
    }
    return out;
  }
  std::vector<lld_double::Call> Reads() {
    std::vector<lld_double::Call> reads;
    for (const lld_double::Call& c : state_->Calls())
      if (c.word == lld_double::kReadWord) reads.push_back(c);
    return reads;
  }
  static DWORD BoundaryIn(const lld_double::Call& read) {
    DWORD v = 0;
    if (read.in.size() == 4) std::memcpy(&v, read.in.data(), 4);
    return v;
  }

  // Makes the buffer `name` again, as a byte copy of `model` (its header and content): what a client
  // does that let its buffer go and makes one of another size under the same name.
  static UniqueHandle MakeAgain(const std::u16string& name, IVBuffer* model) {
    constexpr DWORD kHeader = 64;  // the buffer's own header before its bytes
    LONG size = 0;
    EXPECT_EQ(S_OK, model->GetSize(&size));
    const DWORD total = kHeader + static_cast<DWORD>(size);
    SetLastError(0);
    UniqueHandle made(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, total, name.c_str()));
    if (!made || GetLastError() == ERROR_ALREADY_EXISTS) {
      ADD_FAILURE() << "the old buffer is still held by someone";
      return UniqueHandle();
    }
    UniqueHandle from(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, NameOf(model).c_str()));
    void* to = MapViewOfFile(made.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, total);
    void* source = from ? MapViewOfFile(from.get(), FILE_MAP_READ, 0, 0, total) : nullptr;
    EXPECT_TRUE(to && source);
    if (to && source) std::memcpy(to, source, total);
    if (source) UnmapViewOfFile(source);
    if (to) UnmapViewOfFile(to);
    return made;
  }

  std::unique_ptr<TestScanner> scanner_;
  ComPtr<IRasterBlocks> blocks_;
  ComPtr<IVBuffer> meta_;
  std::u16string rasterName_, metaName_;
};

TEST_F(ImageTransferTest, RefusedBeforeTouchingTheBuffers) {
  MakeBuffers(4096, 2);
  for (LONG level : {0, 7}) EXPECT_EQ(Read(level), QSNHAL_E_BAD_SESSION_LEVEL);
  LONG status = 0;
  ASSERT_EQ(scanner_->raw_UnlockScanner(&status), S_OK);
  EXPECT_EQ(Read(3), QSNHAL_E_NOT_LOCKED);
  EXPECT_TRUE(Reads().empty());
  EXPECT_FALSE(IsReadSessionActive());
  EXPECT_EQ(ReadRecord().fields[0], 0u) << "no record";
}

// Block 4096 and 1000 bytes per line: after 3000 bytes the next read may bring at most 1096; after
// 3500 the room left (596) is below one line, so the next read goes into the next block.
TEST_F(ImageTransferTest, SimplexPageFillsBlocksByLinesAndWritesTheRecord) {
  MakeBuffers(4096, 3);
  Meta first;
  first.lines = 3;
  first.lineOffset = 7;
  Meta second = first;
  second.lines = 1;
  second.lineOffset = 99;
  state_->reads = {Delivers(3000, 0x11, 1, first), Delivers(500, 0x22, 1, second), Delivers(1000, 0x33, 3, first)};
  ASSERT_EQ(Read(3), S_OK);

  const std::vector<lld_double::Call> reads = Reads();
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].outCapacity, 4096u);
  EXPECT_EQ(reads[1].outCapacity, 1096u);
  EXPECT_EQ(reads[2].outCapacity, 4096u);
  for (const auto& r : reads) {
    EXPECT_EQ(r.handle, kOpenHandle);
    EXPECT_EQ(BoundaryIn(r), 3u) << "the requested level goes in";
  }
  EXPECT_TRUE(IsReadSessionActive());

  const std::vector<Block> blocks = FilledBlocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].used, 3500);
  std::vector<BYTE> expected(3000, 0x11);
  expected.insert(expected.end(), 500, 0x22);
  EXPECT_EQ(blocks[0].bytes, expected);
  EXPECT_EQ(blocks[0].boundary, 1);
  EXPECT_EQ(blocks[0].property[kRasterNumberOfLines], 4) << "lines of the later read are added";
  EXPECT_EQ(blocks[0].property[kRasterLineOffset], 7) << "taken from the block's first read";
  EXPECT_EQ(blocks[0].property[kRasterPixels], 2);
  EXPECT_EQ(blocks[0].property[kRasterInterleave], 0);
  EXPECT_EQ(blocks[0].property[kRasterBytesPerLine], 1000);
  EXPECT_EQ(blocks[0].property[kRasterXResolution], 300);
  EXPECT_EQ(blocks[0].property[kRasterYResolution], 200);
  EXPECT_EQ(blocks[0].property[kRasterAlignment], -1) << "missing integer takes its default";
  EXPECT_EQ(blocks[1].used, 1000);
  EXPECT_EQ(blocks[1].boundary, 3);
  EXPECT_EQ(blocks[1].property[kRasterNumberOfLines], 3);

  const Record record = ReadRecord();
  EXPECT_EQ(record.fields[0], 40u);
  EXPECT_EQ(record.fields[1], 2 * record.text.size() + 2);
  EXPECT_EQ(record.fields[2], 40 + record.fields[1]);
  EXPECT_EQ(record.fields[3], 0u);
  EXPECT_EQ(record.fields[4], 0u) << "simplex front";
  EXPECT_EQ(record.text, u"<Operation>" + first.Text() + second.Text() + first.Text() + u"</Operation>");
}

TEST_F(ImageTransferTest, SideKindFromTheFirstResult) {
  struct Case {
    const char* name;
    std::vector<lld_double::ReadReply> reads;
    ULONGLONG sideKind;
    bool hasResult;
  };
  Meta back;
  back.side = u"Back";
  Meta duplex;
  duplex.scanMode = u"Duplex";
  duplex.side = u"Both";
  const std::vector<Case> cases = {
      {"simplex front", {Delivers(100, 1, 3)}, 0, true},
      {"simplex back", {Delivers(100, 1, 3, back)}, 1, true},
      {"duplex", {Delivers(100, 1, 3, duplex)}, 2, true},
      // The quiet end: nothing read, no Result in the Operation document.
      {"error 77 at once", {Fails(77)}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeBuffers(4096, 2);
    state_->Clear();
    state_->reads.assign(c.reads.begin(), c.reads.end());
    EXPECT_EQ(Read(3), S_OK);
    const Record record = ReadRecord();
    EXPECT_EQ(record.fields[4], c.sideKind);
    EXPECT_EQ(record.text.find(u"<Result>") != std::u16string::npos, c.hasResult) << std::string(record.text.begin(), record.text.end());
    if (!c.hasResult) {
      EXPECT_EQ(record.text, u"<Operation/>");
      EXPECT_EQ(record.fields[1], 26u);
      for (const Block& b : FilledBlocks()) EXPECT_EQ(b.used, 0);
    }
  }
}

TEST_F(ImageTransferTest, DriverAndMetadataFailures) {
  MakeBuffers(4096, 2);
  // A driver error other than 77: E_FAIL, the error in the block and in the record.
  state_->reads = {Delivers(1000, 5, 1), Fails(2)};
  EXPECT_EQ(Read(3), E_FAIL);
  std::vector<Block> blocks = FilledBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].used, 1000) << "data already delivered stays counted";
  EXPECT_EQ(blocks[0].error, 2);
  EXPECT_EQ(blocks[0].boundary, 6);
  Record record = ReadRecord();
  EXPECT_EQ(record.text, u"<Operation>" + Meta().Text() + ErrorResult(2) + u"</Operation>");

  // Metadata without a required text, and metadata that does not parse.
  Meta noBitOrder;
  noBitOrder.withBitOrder = false;
  for (const lld_double::ReadReply& reply : {Delivers(800, 6, 1, noBitOrder), [] {
         lld_double::ReadReply r = Delivers(800, 6, 1);
         r.meta = u"<Result><Address>";
         return r;
       }()}) {
    state_->Clear();
    state_->reads = {reply};
    EXPECT_EQ(Read(3), E_FAIL);
    blocks = FilledBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].used, 800);
    EXPECT_EQ(ReadRecord().fields[0], 40u) << "the record is still written";
  }
}

TEST_F(ImageTransferTest, MetadataBufferNamesAndRoom) {
  // "None" writes no record; "none" is a buffer name like any other.
  MakeBuffers(4096, 2, 64);
  state_->reads = {Delivers(100, 1, 3)};
  const std::u16string none = u"None", lower = u"none";
  EXPECT_EQ(Read(3, &none), S_OK);
  EXPECT_EQ(ReadRecord().fields[0], 0u);
  EXPECT_EQ(Read(3, &lower), static_cast<HRESULT>(0x80070002u));

  // A record larger than the buffer is not written; the image data stays counted.
  FilledBlocks();
  state_->Clear();
  state_->reads = {Delivers(100, 1, 3)};
  EXPECT_EQ(Read(3), E_OUTOFMEMORY);
  EXPECT_EQ(ReadRecord().fields[0], 0u);
  const std::vector<Block> blocks = FilledBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].used, 100);
}

TEST_F(ImageTransferTest, NoFreeBlockAtTheStart) {
  MakeBuffers(4096, 1);
  ASSERT_EQ(S_OK, blocks_->Begin());  // the client holds the one block
  state_->reads = {Delivers(100, 1, 3)};
  EXPECT_EQ(Read(3), S_FALSE);
  EXPECT_TRUE(Reads().empty());
  EXPECT_EQ(ReadRecord().fields[0], 0u);
}

TEST_F(ImageTransferTest, KeptImageStreamGoesBehindTheText) {
  MakeBuffers(4096, 2);
  // The size query learns 6 bytes; the fetch brings them.
  lld_double::Reply sizeQuery;
  sizeQuery.result = 0;
  sizeQuery.error = ErrorResult(0x8005);
  sizeQuery.outSize = 6;
  lld_double::Reply fetch;
  fetch.out = {1, 2, 3, 4, 5, 6};
  state_->once[LLD_CC_GET_BACKGROUND_DATA] = {sizeQuery, fetch};
  Meta meta;
  meta.fromStream = -1;  // missing: counts as 1
  state_->reads = {Delivers(1000, 1, 1, meta), Delivers(1000, 1, 3, meta)};
  ASSERT_EQ(Read(3), S_OK);
  std::vector<lld_double::Call> queries;
  for (const auto& c : state_->Calls())
    if (c.word == LLD_CC_GET_BACKGROUND_DATA) queries.push_back(c);
  ASSERT_EQ(queries.size(), 2u) << "asked once per call, then fetched";
  EXPECT_EQ(queries[0].outCapacity, 0u);
  EXPECT_EQ(queries[1].outCapacity, 6u);
  Record record = ReadRecord();
  EXPECT_EQ(record.fields[3], 6u);
  EXPECT_EQ(record.data, (std::vector<BYTE>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(record.fields[2], 40 + record.fields[1]);

  // No kept stream is no error; a fetch that fails after the size was learned is.
  FilledBlocks();
  state_->Clear();
  state_->replies[LLD_CC_GET_BACKGROUND_DATA].result = 0;
  state_->replies[LLD_CC_GET_BACKGROUND_DATA].error = ErrorResult(0x8007);
  state_->reads = {Delivers(1000, 1, 3, meta)};
  EXPECT_EQ(Read(3), S_OK);
  EXPECT_EQ(ReadRecord().fields[3], 0u);

  FilledBlocks();
  state_->Clear();
  lld_double::Reply failedFetch;
  failedFetch.result = 0;
  failedFetch.error = ErrorResult(0x8002);
  state_->once[LLD_CC_GET_BACKGROUND_DATA] = {sizeQuery, failedFetch};
  state_->reads = {Delivers(1000, 1, 1, meta), Delivers(1000, 1, 3, meta)};
  EXPECT_EQ(Read(3), E_FAIL);
  EXPECT_EQ(Reads().size(), 1u) << "the failed fetch ends the call";
  record = ReadRecord();
  EXPECT_NE(record.text.find(ErrorResult(0x8002)), std::u16string::npos);
}

// A duplex image whose blocks hold one side: each read fills its own block, and the second block
// interface is given the room two lines need.
TEST_F(ImageTransferTest, DuplexSidesInBlocksOfTheirOwn) {
  MakeBuffers(8192, 4);
  Meta front, back;
  front.scanMode = back.scanMode = u"Duplex";
  back.side = u"Back";
  state_->reads = {Delivers(2000, 1, 1, front), Delivers(2000, 2, 2, back), Delivers(1000, 3, 3, front)};
  ASSERT_EQ(Read(3), S_OK);
  const std::vector<lld_double::Call> reads = Reads();
  ASSERT_EQ(reads.size(), 3u);
  for (const auto& r : reads) EXPECT_EQ(r.outCapacity, 8192u) << "every read starts a fresh block";
  const std::vector<Block> blocks = FilledBlocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].property[kRasterSide], 0);
  EXPECT_EQ(blocks[1].property[kRasterSide], 1);
  EXPECT_EQ(blocks[2].boundary, 3);
  ComPtr<IRasterBlocks2> blocks2;
  ASSERT_EQ(S_OK, blocks_.As(&blocks2));
  ULONG room = 0;
  ASSERT_EQ(S_OK, blocks2->GetMinimumRoom(&room));
  EXPECT_EQ(room, 2000u);
  EXPECT_EQ(ReadRecord().fields[4], 2u);
}

TEST_F(ImageTransferTest, JobEndRefreshesTheUsageCounters) {
  MakeBuffers(4096, 2);
  scanner_->SetUpdateCounters(true);
  state_->reads = {Delivers(100, 1, 6)};
  ASSERT_EQ(Read(6), S_OK);
  const std::vector<DWORD> words = state_->Words();
  ASSERT_GE(words.size(), 2u);
  EXPECT_EQ(words[0], lld_double::kReadWord);
  EXPECT_EQ(words[1], LLD_CC_INFO);
}

// A driver read that delivers nothing and stays inside the image changes nothing the loop looks
// at; a run of them ends the call with E_FAIL (and its record) instead of reading for ever, in a
// stream of both sides (same block) as in one side per block. Empty reads between data are fine.
TEST_F(ImageTransferTest, EmptyReadsInsideAnImageAreBounded) {
  Meta both, front;
  both.scanMode = front.scanMode = u"Duplex";
  both.side = u"Both";
  for (const Meta& meta : {both, front}) {
    SCOPED_TRACE(std::string(meta.side.begin(), meta.side.end()));
    state_->Clear();
    blocks_.Reset();
    meta_.Reset();
    MakeBuffers(0x10000, 64);
    state_->reads.assign(1000, Delivers(0, 0, 1, meta));
    EXPECT_EQ(Read(3), E_FAIL);
    EXPECT_EQ(Reads().size(), 16u);
    EXPECT_EQ(ReadRecord().fields[0], 40u) << "the record is still written";
  }

  state_->Clear();
  blocks_.Reset();
  meta_.Reset();
  MakeBuffers(0x10000, 4);
  state_->reads = {Delivers(2000, 1, 1, both)};
  for (int i = 0; i < 15; ++i) state_->reads.push_back(Delivers(0, 0, 1, both));
  state_->reads.push_back(Delivers(2000, 2, 1, both));
  for (int i = 0; i < 15; ++i) state_->reads.push_back(Delivers(0, 0, 1, both));
  state_->reads.push_back(Delivers(2000, 3, 3, both));
  ASSERT_EQ(Read(3), S_OK);
  const std::vector<Block> blocks = FilledBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].used, 6000);
  EXPECT_EQ(blocks[0].boundary, 3);
}

}  // namespace

// A client reads a page in several calls, emptying its blocks in between: every call goes on in
// the block table as the client left it, and a call that names other buffers fills those.
TEST_F(ImageTransferTest, CallsOverTheSameBuffersFollowTheClientsBlockTable) {
  MakeBuffers(4096, 2);
  state_->reads = {Delivers(4000, 0x11, 1), Delivers(4000, 0x22, 1), Delivers(4000, 0x33, 1), Delivers(1000, 0x44, 3)};
  ASSERT_EQ(Read(3), S_OK) << "the buffer fills up";
  std::vector<Block> blocks = FilledBlocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].bytes, std::vector<BYTE>(4000, 0x11));
  EXPECT_EQ(blocks[1].bytes, std::vector<BYTE>(4000, 0x22));

  // The client holds one block across the next call: one block is left for it.
  ASSERT_EQ(S_OK, blocks_->Begin());
  LONG held = -1;
  ASSERT_EQ(S_OK, blocks_->GetOldestFilled(&held));
  ASSERT_EQ(Read(3), S_OK);
  ASSERT_EQ(S_OK, blocks_->FreeBlock(held));
  blocks = FilledBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].bytes, std::vector<BYTE>(4000, 0x33));
  EXPECT_EQ(blocks[0].boundary, 1);

  // New buffers under other names take the rest; the old ones stay as the client left them.
  ComPtr<IRasterBlocks> first = blocks_;
  ComPtr<IVBuffer> firstMeta = meta_;
  MakeBuffers(4096, 2);
  ASSERT_EQ(Read(3), S_OK);
  blocks = FilledBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].bytes, std::vector<BYTE>(1000, 0x44));
  EXPECT_EQ(blocks[0].boundary, 3);
  EXPECT_NE(ReadRecord().text.find(u"<NumberOfLines>3</NumberOfLines>"), std::u16string::npos);
  LONG index = -1;
  EXPECT_EQ(first->GetOldestFilled(&index), S_FALSE) << "nothing went into the first buffers";
  EXPECT_EQ(Reads().size(), 4u);
}

// A client may let its buffers go between two Reads and make them again under the same names with
// another size: the next Read fills the new buffers, by their own block size, and nothing else.
TEST_F(ImageTransferTest, BuffersMadeAgainUnderTheSameNamesAreTheOnesFilled) {
  MakeBuffers(4096, 2);
  state_->reads = {Delivers(4000, 0x11, 1), Delivers(4000, 0x22, 1), Delivers(8000, 0x33, 1),
                   Delivers(8000, 0x44, 1), Delivers(8000, 0x55, 3)};
  ASSERT_EQ(Read(3), S_OK);
  ASSERT_EQ(FilledBlocks().size(), 2u);
  const std::u16string firstRecord = ReadRecord().text;

  // Models of the new buffers, copied by hand under the old names once the old ones are gone.
  ComPtr<IRasterBlocks> rasterModel;
  ASSERT_EQ(S_OK, CreateInstance(CLSID_RasterBlocks, CLSCTX_INPROC_SERVER, &rasterModel));
  ASSERT_EQ(S_OK, rasterModel->Allocate(8192, 3));
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(S_OK, rasterModel->GetBuffer(unknown.ReleaseAndGetAddressOf()));
  ComPtr<IVBuffer> rasterModelBuffer, metaModel;
  ASSERT_EQ(S_OK, unknown.As(&rasterModelBuffer));
  ASSERT_EQ(S_OK, CreateInstance(CLSID_VBuffer, CLSCTX_INPROC_SERVER, &metaModel));
  ASSERT_EQ(S_OK, metaModel->Create(0x20000, u"Meta"));
  blocks_.Reset();
  meta_.Reset();
  UniqueHandle raster = MakeAgain(rasterName_, rasterModelBuffer.Get());
  UniqueHandle meta = MakeAgain(metaName_, metaModel.Get());
  ASSERT_TRUE(raster && meta);
  unknown.Reset();
  rasterModelBuffer.Reset();
  rasterModel.Reset();
  metaModel.Reset();

  ComPtr<IVBuffer> rasterBuffer;
  ASSERT_EQ(S_OK, CreateInstance(CLSID_VBuffer, CLSCTX_INPROC_SERVER, &rasterBuffer));
  ASSERT_EQ(S_OK, rasterBuffer->SetName(rasterName_.c_str()));
  ASSERT_EQ(S_OK, CreateInstance(CLSID_RasterBlocks, CLSCTX_INPROC_SERVER, &blocks_));
  ASSERT_EQ(S_OK, blocks_->Attach(rasterBuffer.Get()));
  ASSERT_EQ(S_OK, CreateInstance(CLSID_VBuffer, CLSCTX_INPROC_SERVER, &meta_));
  ASSERT_EQ(S_OK, meta_->SetName(metaName_.c_str()));

  ASSERT_EQ(Read(3), S_OK);
  const std::vector<lld_double::Call> reads = Reads();
  ASSERT_EQ(reads.size(), 5u);
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(reads[i].outCapacity, 8192u) << "read " << i << " by the new block size";
  const std::vector<Block> blocks = FilledBlocks();
  ASSERT_EQ(blocks.size(), 3u) << "every block of the new buffer";
  const BYTE fills[] = {0x33, 0x44, 0x55};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(blocks[i].bytes, std::vector<BYTE>(8000, fills[i])) << "block " << i;
  EXPECT_EQ(blocks[2].boundary, 3);
  const Record record = ReadRecord();
  const std::u16string result = Meta().Text();
  EXPECT_EQ(record.text, u"<Operation>" + result + result + result + u"</Operation>");
  EXPECT_EQ(firstRecord, u"<Operation>" + result + result + u"</Operation>");
}
