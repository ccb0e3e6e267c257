/*
 * Exercises the block store from both ends of one shared buffer: blocks are filled through one
 * RasterBlocks object and read through another, in this process or in a helper process. The path
 * is the same throughout: Allocate lays out the blocks, Begin and Next take free ones, the data
 * and its description go in, and the reader finds the oldest filled block, selects it, reads it
 * and frees it. Further tests force results, pass values out of range and overwrite the table
 * through a raw mapping, to see that failures are reported and that pointers come back null. The
 * last one covers what is kept in the object against what travels with the buffer.
 */
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "PipelineTestSupport.h"
#include "platform/mapping.h"
#include "platform/sync.h"
#include "platform/text.h"

using namespace platform;
using namespace outside;
using pipeline_test::Force;
using pipeline_test::kInvalidData;

namespace {

class RasterBlocksTest : public pipeline_test::FrameworkTest {
 protected:
  ComPtr<IRasterBlocks> Allocated(LONG blockSize, LONG count) {
    auto blocks = Make<IRasterBlocks>(CLSID_RasterBlocks);
    EXPECT_EQ(S_OK, blocks->Allocate(blockSize, count));
    return blocks;
  }
  // A second, independent store over the same buffer, as the service makes over a client's.
  ComPtr<IRasterBlocks> Peer(IRasterBlocks* blocks) {
    // Opens the buffer by its full name instead of sharing the VBuffer object, so the two stores
    // have nothing in common but the memory. The first store must still be alive at this point,
    // because the name disappears with the last handle.
    auto buffer = Make<IVBuffer>(CLSID_VBuffer);
    EXPECT_EQ(S_OK, buffer->SetName(NameOf(BufferOf(blocks).Get()).c_str()));
    auto peer = Make<IRasterBlocks>(CLSID_RasterBlocks);
    EXPECT_EQ(S_OK, peer->Attach(buffer.Get()));
    return peer;
  }
  static LONG Used(IRasterBlocks* blocks) {
    LONG used = -1;
    EXPECT_EQ(S_OK, blocks->GetUsedBytes(&used));
    return used;
  }
  static LONG Property(IRasterBlocks* blocks, LONG property) {
    ComPtr<IRasterBlockDescriptor> d;
    // The raw pointer is wrapped in a temporary ComPtr just to reach As, which queries the
    // descriptor interface.
    EXPECT_EQ(S_OK, ComPtr<IRasterBlocks>(blocks).As(&d));
    LONG value = -1;
    EXPECT_EQ(S_OK, d->GetProperty(property, &value));
    return value;
  }
};

// What one store writes into the blocks (data, used count, descriptor, boundary) the other store
// reads, and the free or filled state decides what either may begin.
TEST_F(RasterBlocksTest, TwoStoresSeeTheSameBlocks) {
  auto client = Allocated(4096, 2);
  auto service = Peer(client.Get());

  ASSERT_EQ(S_OK, service->Begin());
  BYTE* p = nullptr;
  ASSERT_EQ(S_OK, service->MapRegion(1000, 96, &p));
  std::memset(p, 0xAB, 96);
  ASSERT_EQ(S_OK, service->UnmapRegion(p));
  // 1000 + 96 = 1096: the used count reaches up to the end of the region written, including the
  // untouched bytes before it.
  ASSERT_EQ(S_OK, service->SetUsedBytes(1096));
  ComPtr<IRasterBlockDescriptor> serviceDescriptor;
  ASSERT_EQ(S_OK, service.As(&serviceDescriptor));
  ASSERT_EQ(S_OK, serviceDescriptor->SetProperty(kRasterBytesPerLine, 1000));
  ASSERT_EQ(S_OK, service->SetBoundary(kBoundaryInImage));
  ASSERT_EQ(S_OK, service->Next());
  ASSERT_EQ(S_OK, service->SetUsedBytes(10));
  ASSERT_EQ(S_OK, service->SetBoundary(kBoundaryPageEnded));
  // With no free block left, Next leaves the second block current, which is why the client reads
  // 10 used bytes from it below.
  EXPECT_EQ(S_FALSE, service->Next());  // both blocks filled

  // The client's store follows: the current block is the second one.
  EXPECT_EQ(10, Used(client.Get()));
  LONG level = 0;
  ASSERT_EQ(S_OK, client->GetJobBoundary(&level));
  EXPECT_EQ(kBoundaryPageEnded, level);
  EXPECT_EQ(S_FALSE, client->Begin());

  LONG oldest = -1;
  ASSERT_EQ(S_OK, client->GetOldestFilled(&oldest));
  // Block 0 was begun first. Being current plays no part in the choice: the current block is 1
  // here.
  EXPECT_EQ(0, oldest);
  // The current index lies in the shared table, so this moves the service's store to block 0 as
  // well.
  ASSERT_EQ(S_OK, client->SelectBlock(oldest));
  EXPECT_EQ(1096, Used(client.Get()));
  EXPECT_EQ(1000, Property(client.Get(), kRasterBytesPerLine));
  ComPtr<IRasterBlockDescriptor> clientDescriptor;
  ASSERT_EQ(S_OK, client.As(&clientDescriptor));
  ASSERT_EQ(S_OK, clientDescriptor->GetBoundary(&level));
  EXPECT_EQ(kBoundaryInImage, level);
  ASSERT_EQ(S_OK, client->MapRegion(1000, 96, &p));
  EXPECT_EQ(0xAB, p[0]);
  // First and last byte of the 96 mapped, so both ends of the region are checked.
  EXPECT_EQ(0xAB, p[95]);
  ASSERT_EQ(S_OK, client->UnmapRegion(p));

  // Emptied blocks are taken again, freshly described.
  ASSERT_EQ(S_OK, client->FreeBlock(0));
  ASSERT_EQ(S_OK, client->GetOldestFilled(&oldest));
  EXPECT_EQ(1, oldest);
  ASSERT_EQ(S_OK, client->FreeBlock(1));
  // With both blocks freed there is nothing to report, which is S_FALSE and not an error.
  EXPECT_EQ(S_FALSE, client->GetOldestFilled(&oldest));
  ASSERT_EQ(S_OK, service->Begin());
  // The block taken may have held 1096 or 10 bytes before. Taking it has to reset the used count
  // and the properties, or the reader would see the earlier block's description.
  EXPECT_EQ(0, Used(service.Get()));
  EXPECT_EQ(0, Property(service.Get(), kRasterBytesPerLine));
}

// Looks beside the running test binary, not in the working directory, so the helper has to be
// built into the same directory as the tests.
std::string PeerPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pipeline_peer").string();
}

// The service's side in another process: what it writes, the client sees.
TEST_F(RasterBlocksTest, AnotherProcessFillsTheClientsBlocks) {
  auto client = Allocated(256, 3);
  std::string name = ToUtf8(NameOf(BufferOf(client.Get()).Get()));
  // The single quotes keep the shell from treating the backslash in "Global\" as an escape. The
  // time limit turns a hanging peer into a nonzero exit, and the error output is merged so that it
  // appears in the failure message.
  std::string command = "timeout 60 '" + PeerPath() + "' fill '" + name + "' 2>&1";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, out);
  std::array<char, 256> line{};
  std::string text;
  while (std::fgets(line.data(), line.size(), out)) text += line.data();
  // Called only after the output was read to its end: a peer blocked on a full pipe would
  // otherwise never exit. The client's store stays alive meanwhile, since it holds the buffer the
  // peer opens by name.
  int status = pclose(out);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  ASSERT_EQ(0, WEXITSTATUS(status)) << text;

  LONG oldest = -1;
  ASSERT_EQ(S_OK, client->GetOldestFilled(&oldest));
  ASSERT_EQ(S_OK, client->SelectBlock(oldest));
  // The five bytes of "hello" start at offset 3, so 8 bytes are in use.
  EXPECT_EQ(8, Used(client.Get()));
  EXPECT_EQ(1234, Property(client.Get(), kRasterWidth));
  ComPtr<IRasterBlockDescriptor> d;
  ASSERT_EQ(S_OK, client.As(&d));
  LONG code = 0;
  ASSERT_EQ(S_OK, d->GetErrorCode(&code));
  EXPECT_EQ(77, code);
  BYTE* p = nullptr;
  ASSERT_EQ(S_OK, client->MapRegion(3, 5, &p));
  EXPECT_EQ(0, std::memcmp(p, "hello", 5));
  ASSERT_EQ(S_OK, client->UnmapRegion(p));
  // The peer's Next took the second block; the third is still free.
  ASSERT_EQ(S_OK, client->Begin());
  // Three blocks in all: two went to the peer and Begin has just taken the third, so none is left.
  EXPECT_EQ(S_FALSE, client->Next());
}

TEST_F(RasterBlocksTest, ForcedResultsOfBeginNextAndMapping) {
  auto blocks = Allocated(100, 4);
  Force("RasterBlocks.Begin", S_FALSE);
  EXPECT_EQ(S_FALSE, blocks->Begin());
  // The forced result was used up by the call before, so this one really takes a block.
  ASSERT_EQ(S_OK, blocks->Begin());
  Force("RasterBlocks.Next", S_FALSE);
  EXPECT_EQ(S_FALSE, blocks->Next());
  Force("RasterBlocks.Next", E_FAIL);
  EXPECT_EQ(E_FAIL, blocks->Next());

  // A pointer that is neither null nor valid, so that the null expected afterwards proves the call
  // wrote it.
  BYTE* p = reinterpret_cast<BYTE*>(1);
  // Even a forced S_OK maps nothing, so a caller can meet success together with a null pointer.
  Force("RasterBlocks.MapRegion", S_OK);
  EXPECT_EQ(S_OK, blocks->MapRegion(0, 10, &p));
  EXPECT_EQ(nullptr, p);
  Force("RasterBlocks.MapRegion", E_OUTOFMEMORY);
  EXPECT_EQ(E_OUTOFMEMORY, blocks->MapRegion(0, 10, &p));
  EXPECT_EQ(nullptr, p);

  Force("RasterBlocks.Allocate", E_OUTOFMEMORY);
  EXPECT_EQ(E_OUTOFMEMORY, Make<IRasterBlocks>(CLSID_RasterBlocks)->Allocate(100, 1));
  // Forced results leave the blocks as they were.
  LONG oldest = -1;
  ASSERT_EQ(S_OK, blocks->GetOldestFilled(&oldest));
  // Block 0 was taken by the one real Begin. It counts as filled from then on, although no bytes
  // were recorded in it.
  EXPECT_EQ(0, oldest);
}

TEST_F(RasterBlocksTest, RefusesWhatLiesOutsideTheBlocks) {
  auto empty = Make<IRasterBlocks>(CLSID_RasterBlocks);
  EXPECT_EQ(E_UNEXPECTED, empty->Begin());
  LONG size = 0;
  EXPECT_EQ(E_UNEXPECTED, empty->GetBlockSize(&size));

  struct AllocateCase {
    LONG blockSize, count;
  } allocations[] = {{0, 1}, {1, 0}, {-1, 4}, {4, -1}, {0x7FFFFFFF, 2}, {0x10000000, 8}};
  for (const auto& a : allocations) {
    SCOPED_TRACE(testing::Message() << a.blockSize << " x " << a.count);
    EXPECT_EQ(E_INVALIDARG, empty->Allocate(a.blockSize, a.count));
  }

  auto blocks = Allocated(100, 2);
  ComPtr<IRasterBlockDescriptor> d;
  ASSERT_EQ(S_OK, blocks.As(&d));
  EXPECT_EQ(E_UNEXPECTED, d->SetErrorCode(1));  // no block begun yet
  EXPECT_EQ(E_UNEXPECTED, blocks->SetUsedBytes(0));
  ASSERT_EQ(S_OK, blocks->Begin());
  struct RegionCase {
    // Two blocks of 100 bytes lie in the buffer, so the last three cases stay inside the buffer
    // and only leave the block. The buffer's own range check would let them pass; the block store
    // has to refuse them itself.
    LONG offset, size;
  } regions[] = {{-1, 1}, {0, 0}, {0, 101}, {100, 1}, {50, 51}};
  for (const auto& r : regions) {
    SCOPED_TRACE(testing::Message() << r.offset << " + " << r.size);
    BYTE* p = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(E_INVALIDARG, blocks->MapRegion(r.offset, r.size, &p));
    EXPECT_EQ(nullptr, p);
  }
  EXPECT_EQ(E_INVALIDARG, blocks->SetUsedBytes(101));
  EXPECT_EQ(E_INVALIDARG, blocks->SetUsedBytes(-1));
  EXPECT_EQ(E_INVALIDARG, blocks->SelectBlock(2));
  EXPECT_EQ(E_INVALIDARG, blocks->FreeBlock(-1));
  EXPECT_EQ(E_INVALIDARG, d->SetProperty(kRasterPropertyCount, 1));
  EXPECT_EQ(E_INVALIDARG, d->SetProperty(-1, 1));

  // A buffer without blocks in it.
  auto plain = Make<IVBuffer>(CLSID_VBuffer);
  ASSERT_EQ(S_OK, plain->Create(4096, u"NoBlocks"));
  // A new mapping is filled with zeros, so there is no table magic to find.
  EXPECT_EQ(kInvalidData, empty->Attach(plain.Get()));
  EXPECT_EQ(E_POINTER, empty->Attach(nullptr));
  auto descriptor = Make<IUnknown>(CLSID_RasterBlockDescriptor);
  EXPECT_EQ(E_NOINTERFACE, empty->Attach(descriptor.Get()));
}

// The block table is written by another process: any field out of range makes the operations
// fail, before and after attaching, and never reaches memory outside the buffer.
TEST_F(RasterBlocksTest, ACorruptBlockTableGivesFailures) {
  // Offsets count from the start of the block table. The value is held in 64 bits so that one
  // field type covers signed and unsigned entries; only its low `width` bytes are written, which
  // relies on little-endian order.
  struct Case {
    const char* field;
    size_t offset;
    std::int64_t value;
    int width;
  } cases[] = {
      {"magic", 0, 0, 4},           {"version", 4, 2, 4},          {"block size", 8, -1, 4},
      {"block size", 8, 0x7FFFFFFF, 4}, {"block count", 12, 0, 4}, {"block count", 12, 1000000, 4},
      {"current", 16, 5, 4},        {"current", 16, -2, 4},        {"data offset", 44, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // Each case gets its own blocks, because the damage stays in the buffer. With three blocks the
    // valid indices are 0 to 2, which puts 5 and -2 outside.
    auto blocks = Allocated(512, 3);
    ASSERT_EQ(S_OK, blocks->Begin());
    auto buffer = BufferOf(blocks.Get());
    std::u16string name = NameOf(buffer.Get());
    // Opened directly, as a foreign process could, since the store offers no way to write a bad
    // header.
    UniqueHandle raw(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str()));
    ASSERT_TRUE(raw);
    auto* view = static_cast<BYTE*>(MapViewOfFile(raw.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(nullptr, view);
    BYTE* table = view + 64;  // behind the buffer's own header
    std::memcpy(table + c.offset, &c.value, static_cast<size_t>(c.width));

    BYTE* p = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(kInvalidData, blocks->MapRegion(0, 10, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(kInvalidData, blocks->Next());
    LONG value = 0;
    EXPECT_EQ(kInvalidData, blocks->GetUsedBytes(&value));
    EXPECT_EQ(kInvalidData, blocks->GetOldestFilled(&value));
    // The earlier calls cover a table damaged after it was accepted; this one covers a table
    // already bad when a store first meets it.
    auto late = Make<IRasterBlocks>(CLSID_RasterBlocks);
    EXPECT_EQ(kInvalidData, late->Attach(buffer.Get()));
    // The handle closes itself at the end of the loop body, but the view is a plain pointer and
    // has to be unmapped by hand.
    UnmapViewOfFile(view);
  }
}

TEST_F(RasterBlocksTest, ACorruptBlockRecordGivesFailures) {
  auto blocks = Allocated(512, 2);
  ASSERT_EQ(S_OK, blocks->Begin());
  std::u16string name = NameOf(BufferOf(blocks.Get()).Get());
  UniqueHandle raw(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str()));
  auto* view = static_cast<BYTE*>(MapViewOfFile(raw.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(nullptr, view);
  // 64 bytes of buffer header and 64 of table header put the first record at byte 128.
  BYTE* record = view + 64 + 64;  // the first block's record
  // The nearest values outside 0 to 512, the range a block of 512 bytes allows.
  for (std::int32_t used : {-1, 513}) {
    std::memcpy(record + 4, &used, sizeof used);
    LONG value = 0;
    EXPECT_EQ(kInvalidData, blocks->GetUsedBytes(&value));
  }
  std::uint32_t state = 7;
  std::memcpy(record, &state, sizeof state);
  LONG index = 0;
  EXPECT_EQ(kInvalidData, blocks->GetOldestFilled(&index));
  UnmapViewOfFile(view);
}

// Streams handed over with the blocks, and the values of the second block interface.
TEST_F(RasterBlocksTest, StreamsAndMinimumRoom) {
  auto blocks = Allocated(64, 2);
  ASSERT_EQ(S_OK, blocks->Begin());
  const BYTE front[] = {1, 2, 3, 4, 5};
  // Differs from the front stream in length and content, so mixed-up sides would be noticed.
  const BYTE back[] = {9, 8};
  ASSERT_EQ(S_OK, blocks->SetFrontStream(front, 5));
  ASSERT_EQ(S_OK, blocks->SetBackStream(back, 2));
  LONG length = 0;
  // Asks for the length only, as a caller does before providing memory.
  ASSERT_EQ(S_OK, blocks->GetStream(0, nullptr, 0, &length));
  EXPECT_EQ(5, length);
  BYTE copy[8] = {};
  // The buffer is larger than the stream; `length` tells how many of its 8 bytes were filled.
  ASSERT_EQ(S_OK, blocks->GetStream(1, copy, sizeof copy, &length));
  EXPECT_EQ(2, length);
  EXPECT_EQ(9, copy[0]);
  EXPECT_EQ(8, copy[1]);
  ASSERT_EQ(S_OK, blocks->SetFrontStream(nullptr, 0));  // replaced by nothing
  ASSERT_EQ(S_OK, blocks->GetStream(0, nullptr, 0, &length));
  EXPECT_EQ(0, length);
  // A null pointer is accepted only together with length 0.
  EXPECT_EQ(E_INVALIDARG, blocks->SetBackStream(nullptr, 3));
  EXPECT_EQ(E_INVALIDARG, blocks->SetBackStream(back, -1));
  EXPECT_EQ(E_INVALIDARG, blocks->GetStream(2, nullptr, 0, &length));

  ComPtr<IRasterBlocks2> second;
  ASSERT_EQ(S_OK, blocks.As(&second));
  ULONG value = 99;
  ASSERT_EQ(S_OK, second->GetExtraSize(&value));
  EXPECT_EQ(0u, value);
  ASSERT_EQ(S_OK, second->SetMinimumRoom(2000));
  ComPtr<IRasterBlocks2> peerSecond;
  auto peer = Peer(blocks.Get());
  ASSERT_EQ(S_OK, peer.As(&peerSecond));
  // The value was set through the first store and is read through the second, so it has to lie in
  // the shared buffer and not in the object.
  ASSERT_EQ(S_OK, peerSecond->GetMinimumRoom(&value));
  EXPECT_EQ(2000u, value);
}

}  // namespace
