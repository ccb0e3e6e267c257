/*
 * Checks the block descriptor in its two forms, the free-standing scratch object and the one a
 * RasterBlocks object offers for its current block, and at the end the progress object's cancel
 * flag. Values are set through one descriptor, moved with CopyFrom and read back through another,
 * so each getter and setter is checked against its partner. The fixture supplies COM and the
 * registered classes, and failures inside a copy are provoked with Force.
 */
#include <string>

#include "PipelineTestSupport.h"

using namespace platform;
using namespace outside;
using pipeline_test::Force;

namespace {

class DescriptorTest : public pipeline_test::FrameworkTest {
 protected:
  // An absent text and an empty one both come back as an empty string; only `present` tells them
  // apart, by whether the BSTR was null. SysFreeString accepts null, so neither case needs a
  // branch.
  static std::u16string Metadata(IRasterBlockDescriptor* d, bool* present = nullptr) {
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, d->GetMetadata(&text));
    if (present) *present = text != nullptr;
    std::u16string s = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    return s;
  }
};

// A scratch descriptor filled property by property and copied into the current block's descriptor
// carries every property, the error code, the boundary and the metadata text.
TEST_F(DescriptorTest, CopyIntoTheBlockDescriptorCarriesEverything) {
  auto scratch = Make<IRasterBlockDescriptor>(CLSID_RasterBlockDescriptor);
  for (LONG p = 0; p < kRasterPropertyCount; ++p) {
    LONG value = 1;
    ASSERT_EQ(S_OK, scratch->GetProperty(p, &value));
    EXPECT_EQ(0, value) << p;
    // Gives each property its own nonzero value (60 for property 0, 63 for 1, 66 for 2), so that a
    // property skipped or swapped by the copy shows up.
    ASSERT_EQ(S_OK, scratch->SetProperty(p, 100 + p * 3 - 40));
  }
  ASSERT_EQ(S_OK, scratch->SetErrorCode(0x800A));
  ASSERT_EQ(S_OK, scratch->SetBoundary(kBoundarySideEnded));
  bool present = true;
  EXPECT_EQ(u"", Metadata(scratch.Get(), &present));
  EXPECT_FALSE(present);
  ASSERT_EQ(S_OK, scratch->SetMetadata(u"<Operation><Result/></Operation>"));

  auto blocks = Make<IRasterBlocks>(CLSID_RasterBlocks);
  ASSERT_EQ(S_OK, blocks->Allocate(128, 2));
  ASSERT_EQ(S_OK, blocks->Begin());
  ComPtr<IRasterBlockDescriptor> block;
  ASSERT_EQ(S_OK, blocks.As(&block));
  ASSERT_EQ(S_OK, block->CopyFrom(scratch.Get()));

  for (LONG p = 0; p < kRasterPropertyCount; ++p) {
    LONG value = 0;
    ASSERT_EQ(S_OK, block->GetProperty(p, &value));
    EXPECT_EQ(100 + p * 3 - 40, value) << p;
  }
  LONG value = 0;
  ASSERT_EQ(S_OK, block->GetErrorCode(&value));
  EXPECT_EQ(0x800A, value);
  ASSERT_EQ(S_OK, block->GetBoundary(&value));
  EXPECT_EQ(kBoundarySideEnded, value);
  EXPECT_EQ(u"<Operation><Result/></Operation>", Metadata(block.Get()));

  // And back: a descriptor copies from a block, and from itself.
  auto other = Make<IRasterBlockDescriptor>(CLSID_RasterBlockDescriptor);
  // CopyFrom takes any IUnknown and asks it for the descriptor interface, so the block store
  // itself can be the source.
  ASSERT_EQ(S_OK, other->CopyFrom(blocks.Get()));
  ASSERT_EQ(S_OK, other->GetProperty(kRasterNumberOfLines, &value));
  EXPECT_EQ(100 + kRasterNumberOfLines * 3 - 40, value);
  // Source and target are the same object here: a copy that cleared the target before reading the
  // source would lose the text.
  ASSERT_EQ(S_OK, other->CopyFrom(other.Get()));
  EXPECT_EQ(u"<Operation><Result/></Operation>", Metadata(other.Get()));

  // The metadata text belongs to the block it was set on: the next block starts without one.
  ASSERT_EQ(S_OK, blocks->Next());
  // `block` was obtained before Next, yet now speaks for the second block; SelectBlock(0) below
  // brings the first block's text back through the same pointer.
  EXPECT_EQ(u"", Metadata(block.Get(), &present));
  EXPECT_FALSE(present);
  ASSERT_EQ(S_OK, blocks->SelectBlock(0));
  EXPECT_EQ(u"<Operation><Result/></Operation>", Metadata(block.Get()));
  ASSERT_EQ(S_OK, block->SetMetadata(nullptr));
  EXPECT_EQ(u"", Metadata(block.Get(), &present));
  EXPECT_FALSE(present);
}

TEST_F(DescriptorTest, BadPropertiesAndForcedFailures) {
  auto d = Make<IRasterBlockDescriptor>(CLSID_RasterBlockDescriptor);
  LONG value = 0;
  // Valid properties run from 0 to kRasterPropertyCount - 1, so the count itself is the first one
  // refused.
  EXPECT_EQ(E_INVALIDARG, d->GetProperty(kRasterPropertyCount, &value));
  EXPECT_EQ(E_INVALIDARG, d->SetProperty(-1, 0));
  EXPECT_EQ(E_POINTER, d->CopyFrom(nullptr));
  auto buffer = Make<IUnknown>(CLSID_VBuffer);
  EXPECT_EQ(E_NOINTERFACE, d->CopyFrom(buffer.Get()));

  // A source that fails half-way leaves the copy untouched.
  auto source = Make<IRasterBlockDescriptor>(CLSID_RasterBlockDescriptor);
  ASSERT_EQ(S_OK, source->SetProperty(kRasterWidth, 5));
  ASSERT_EQ(S_OK, d->SetProperty(kRasterWidth, 9));
  // The source fails while its text is being read. The width must still be 9 and not the source's
  // 5, which means that nothing may be written to the target until everything was read.
  Force("RasterBlockDescriptor.GetMetadata", E_FAIL);
  EXPECT_EQ(E_FAIL, d->CopyFrom(source.Get()));
  ASSERT_EQ(S_OK, d->GetProperty(kRasterWidth, &value));
  EXPECT_EQ(9, value);

  Force("RasterBlockDescriptor.SetMetadata", E_OUTOFMEMORY);
  EXPECT_EQ(E_OUTOFMEMORY, d->SetMetadata(u"x"));
}

TEST_F(DescriptorTest, ProgressReportsTheCancel) {
  ComPtr<IPipelineProgress> progress;
  ASSERT_EQ(S_OK, pipeline::CreateProgress(progress.ReleaseAndGetAddressOf()));
  // Starts as the opposite of the expected answer, so a call that returned S_OK without writing
  // would be noticed.
  VARIANT_BOOL cancelled = VARIANT_TRUE;
  ASSERT_EQ(S_OK, progress->IsCancelled(&cancelled));
  EXPECT_EQ(VARIANT_FALSE, cancelled);
  ASSERT_EQ(S_OK, pipeline::SetProgressCancelled(progress.Get(), true));
  ASSERT_EQ(S_OK, progress->IsCancelled(&cancelled));
  EXPECT_EQ(VARIANT_TRUE, cancelled);
}

}  // namespace
