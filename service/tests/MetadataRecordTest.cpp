// The metadata record's layout and side kind, and the descriptor numbers of the metadata words.
#include <gtest/gtest.h>

#include <vector>

#include "RasterDescriptorWords.h"
#include "tt35sdk/MetadataRecord.h"

using namespace platform;

namespace {

// Checks the metadata record byte for byte: a 40-byte header of five little-endian 64-bit numbers,
// then UTF-16 text with its zero, then the stream. Expected offsets are written out as numbers, so
// a change in the header's shape shows up here even if writer and parser still agree. The parser
// test starts from a record made by the writer and damages copies of it through PutU64At, the
// inverse of this reader. The last test is separate and checks the word-to-number tables of the
// raster descriptor.
ULONGLONG U64At(const std::vector<BYTE>& b, size_t at) {
  ULONGLONG v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

// Text length counts bytes and includes the terminating zero: 100 characters give (100 + 1) * 2 =
// 202, and the stream offset is 40 + 202 = 242. Without a stream the total equals that offset.
TEST(MetadataRecordTest, LayoutOfTextAndStream) {
  const std::u16string text(100, u'x');
  const metadatarecord::Layout plain = metadatarecord::LayoutFor(text.size(), 0);
  EXPECT_EQ(plain.textLength, 202u);
  EXPECT_EQ(plain.dataOffset, 242u);
  EXPECT_EQ(plain.total, 242u);

  const BYTE stream[3] = {0xA1, 0xB2, 0xC3};
  const metadatarecord::Layout layout = metadatarecord::LayoutFor(2, 3);
  // Four spare bytes filled with 0xEE follow the 49-byte record (40 + 6 + 3), so a write past its
  // end changes a known value.
  std::vector<BYTE> bytes(layout.total + 4, 0xEE);
  metadatarecord::Write(bytes.data(), u"\u00C4z", stream, 3, metadatarecord::kSimplexBack);
  EXPECT_EQ(U64At(bytes, 0), 40u);
  EXPECT_EQ(U64At(bytes, 8), 6u);
  EXPECT_EQ(U64At(bytes, 16), 46u);
  EXPECT_EQ(U64At(bytes, 24), 3u);
  EXPECT_EQ(U64At(bytes, 32), 1u);
  EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 40, bytes.begin() + 49),
            (std::vector<BYTE>{0xC4, 0x00, 'z', 0x00, 0x00, 0x00, 0xA1, 0xB2, 0xC3}))
      << "UTF-16 little-endian text, its zero, then the stream";
  EXPECT_EQ(bytes[49], 0xEE) << "nothing written past the record";
}

// Only an exact "Simplex" leads to kinds 0 and 1, where the side decides and a null side counts as
// not back. A null or differently cased mode gives 2, whatever the side.
TEST(MetadataRecordTest, SideKindFromScanModeAndSide) {
  const std::u16string simplex = u"Simplex", duplex = u"Duplex", back = u"Back", front = u"Front", lower = u"simplex";
  struct Case {
    const std::u16string* mode;
    const std::u16string* side;
    ULONGLONG kind;
  } cases[] = {
      {&simplex, &front, 0}, {&simplex, nullptr, 0}, {&simplex, &back, 1}, {&duplex, &back, 2},
      {nullptr, &back, 2},   {&lower, &front, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(metadatarecord::SideKind(c.mode, c.side), c.kind);
}

// Overwrites eight bytes in place, lowest first, without growing the vector, so at + 8 must not
// exceed its size.
void PutU64At(std::vector<BYTE>& b, size_t at, ULONGLONG value) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<BYTE>(value >> (8 * i));
}

// The reader of the record the writer leaves: what it wrote comes back, and a header that does not
// hold together (a cleared buffer, numbers from elsewhere, lengths past the buffer or so large that
// their sums wrap) gives nothing instead of a text read out of bounds.
TEST(MetadataRecordTest, TheParserTakesWhatTheWriterWroteAndNothingThatDoesNotHoldTogether) {
  const std::u16string text = u"<Operation><Result><ErrorCode>0</ErrorCode></Result></Operation>";
  const BYTE stream[5] = {1, 2, 3, 4, 5};
  const metadatarecord::Layout layout = metadatarecord::LayoutFor(text.size(), sizeof stream);
  // The text has 64 characters, so its length is 130, the stream starts at 170 and the record ends
  // at 175. The 16 extra bytes show that a buffer may be larger than its record.
  std::vector<BYTE> written(layout.total + 16, 0);
  metadatarecord::Write(written.data(), text, stream, sizeof stream, metadatarecord::kSimplexBack);
  const auto parsed = metadatarecord::Parse(written.data(), written.size());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->text, text);
  EXPECT_EQ(parsed->dataOffset, layout.dataOffset);
  EXPECT_EQ(parsed->dataLength, sizeof stream);
  EXPECT_EQ(parsed->sideKind, metadatarecord::kSimplexBack);
  EXPECT_TRUE(metadatarecord::Parse(written.data(), layout.total).has_value()) << "a record that fills its buffer";
  EXPECT_FALSE(metadatarecord::Parse(written.data(), layout.total - 1).has_value()) << "a stream cut by the buffer";
  EXPECT_FALSE(metadatarecord::Parse(written.data(), 39).has_value()) << "no room for the header";

  const ULONGLONG huge = ~ULONGLONG{0};
  // Each case sets a field (by its byte offset) and, when `second` is not 0, another one with it.
  struct Case {
    // Where two fields change, the second keeps the stream offset equal to text offset plus text
    // length, leaving the bounds or overflow check to reject the record. With huge - 39 the sum 40
    // + (2^64 - 40) wraps to 0. With huge - 100 the stream's end, 170 + (2^64 - 101), wraps to 69,
    // which would seem to fit the 191-byte buffer.
    const char* what;
    size_t field;
    ULONGLONG value;
    size_t second;
    ULONGLONG secondValue;
  } cases[] = {
      {"a cleared header", 0, 0, 0, 0},
      {"the text elsewhere", 0, 48, 0, 0},
      {"an odd text length", 8, 131, 0, 0},
      {"a text length without its zero", 8, 0, 0, 0},
      {"a text past the buffer", 8, 1u << 20, 16, 40 + (1u << 20)},
      {"a text length whose sum with the offset wraps to the stream's offset", 8, huge - 39, 16, 0},
      {"the stream not behind the text", 16, 41, 0, 0},
      {"a stream past the buffer", 24, 1u << 20, 0, 0},
      {"a stream length whose sum with its offset wraps", 24, huge - 100, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps one case's damage out of the next.
    std::vector<BYTE> broken = written;
    PutU64At(broken, c.field, c.value);
    if (c.second != 0) PutU64At(broken, c.second, c.secondValue);
    EXPECT_FALSE(metadatarecord::Parse(broken.data(), broken.size()).has_value()) << c.what;
  }
}

TEST(RasterDescriptorWordsTest, WordsAreExactAndCaseSensitive) {
  struct Case {
    // Numbers are per converter, so the same value recurs with different meanings. Unknown words
    // give -1, and a trailing space or other casing makes a word unknown. Interleave maps the
    // empty word to 2, like "Plane", while PixelOrder rejects it.
    LONG (*convert)(std::u16string_view);
    std::u16string_view word;
    LONG value;
  } cases[] = {
      {rasterwords::Compression, u"None", 0},        {rasterwords::Compression, u"JPG", 1},
      {rasterwords::Compression, u"Group4", 2},      {rasterwords::Compression, u"none", -1},
      {rasterwords::Pixels, u"RGB", 0},              {rasterwords::Pixels, u"BGR", 1},
      {rasterwords::Pixels, u"SingleChannel", 2},    {rasterwords::Pixels, u"RGB ", -1},
      {rasterwords::Interleave, u"Pixel", 0},        {rasterwords::Interleave, u"Line", 1},
      {rasterwords::Interleave, u"Plane", 2},        {rasterwords::Interleave, u"", 2},
      {rasterwords::LineOrder, u"TopDown", 0},       {rasterwords::LineOrder, u"BottomUp", 1},
      {rasterwords::LineOrder, u"Top", -1},          {rasterwords::PixelOrder, u"LeftRight", 0},
      {rasterwords::PixelOrder, u"RightLeft", 1},    {rasterwords::PixelOrder, u"", -1},
      {rasterwords::PixelGender, u"BlackIsZero", 0}, {rasterwords::PixelGender, u"WhiteIsZero", 1},
      {rasterwords::PixelGender, u"whiteiszero", -1}, {rasterwords::BitOrder, u"MSBFirst", 0},
      {rasterwords::BitOrder, u"LSBFirst", 1},       {rasterwords::BitOrder, u"MSB", -1},
      {rasterwords::Side, u"Front", 0},              {rasterwords::Side, u"Back", 1},
      {rasterwords::Side, u"Both", 2},               {rasterwords::Side, u"Left", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.convert(c.word), c.value) << std::string(c.word.begin(), c.word.end());
}

}  // namespace
