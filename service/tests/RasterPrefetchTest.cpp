// The raster buffer's pages on a thread of their own: brought in from the block being filled on,
// no further ahead than the blocks filled allow, then written without a fault each; a filled
// block's pages let go of with its bytes kept.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "RasterPrefetch.h"
#include "platform/mapping.h"
#include "platform/test/root.h"
#include "testsupport/Polling.h"

using namespace platform;

namespace {

constexpr std::size_t kPiece = 0x40000;
constexpr unsigned kPieces = RasterPrefetch::kAhead + 4;
constexpr std::size_t kPagesPerPiece = kPiece / 4096;

long ThreadMinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// The faults this thread takes writing every page of one piece.
long FaultsWriting(BYTE* piece) {
  const long before = ThreadMinorFaults();
  for (std::size_t i = 0; i < kPiece; i += 4096) piece[i] = static_cast<BYTE>(i >> 12);
  return ThreadMinorFaults() - before;
}

TEST(RasterPrefetchTest, PagesComeInFromTheFirstBlockRoundTheBufferAndNoFurtherThanTheFilledBlocksAllow) {
  test::TempRoot root;
  UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kPieces * kPiece,
                                          u"Global\\Raster"));
  ASSERT_TRUE(mapping);
  auto* view = static_cast<BYTE*>(MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  auto piece = [&](unsigned i) { return view + i * kPiece; };

  // The Read starts at the buffer's last blocks: the first pieces in are those, then the start.
  const unsigned first = kPieces - 2;
  RasterPrefetch prefetch;
  ASSERT_TRUE(prefetch.Start(view, kPieces * kPiece, piece(first), kPiece));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return prefetch.Done() == RasterPrefetch::kAhead; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(prefetch.Done(), RasterPrefetch::kAhead);  // waits for a block to be filled

  // In: the two last pieces and the first ones after the wrap; beyond the window: not yet.
  const unsigned in[] = {first, first + 1, 0, RasterPrefetch::kAhead - 3};
  for (unsigned i : in) EXPECT_LT(FaultsWriting(piece(i)), static_cast<long>(kPagesPerPiece / 4)) << i;
  EXPECT_GE(FaultsWriting(piece(RasterPrefetch::kAhead - 1)), static_cast<long>(kPagesPerPiece / 2));

  // The first block is filled: one piece more comes in, and the filled block's pages go.
  prefetch.Advance(piece(first), kPiece);
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return prefetch.Done() == RasterPrefetch::kAhead + 1 && prefetch.Released() == 1; }));
  EXPECT_LT(FaultsWriting(piece(RasterPrefetch::kAhead - 2)), static_cast<long>(kPagesPerPiece / 4));
  EXPECT_GE(FaultsWriting(piece(first)), static_cast<long>(kPagesPerPiece / 2));
  prefetch.Stop();
  EXPECT_FALSE(prefetch.Running());
  EXPECT_EQ(prefetch.Done(), RasterPrefetch::kAhead + 1);
  // The contents are what was written.
  for (unsigned i = 0; i < kPieces; ++i) {
    if (i < RasterPrefetch::kAhead || i >= first) {
      EXPECT_EQ(piece(i)[kPiece - 4096], static_cast<BYTE>((kPiece - 4096) >> 12)) << i;
    }
  }

  EXPECT_FALSE(prefetch.Start(view, kPieces * kPiece, view + kPieces * kPiece, kPiece));  // outside the buffer
  EXPECT_FALSE(prefetch.Running());
  EXPECT_TRUE(UnmapViewOfFile(view));
}

}  // namespace
