// Make and model written into JPEG files the engine frames itself, and engine data that does not
// hold together, which must leave the block as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CExifRewrite.h"
#include "CJpegFraming.h"
#include "enginesim/JpegProducer.h"
#include "testsupport/JpegDecoding.h"

using platform::BYTE;
using Bytes = std::vector<BYTE>;

namespace {

// Reads an ASCII entry of the first IFD, in the payload's own byte order (checked accesses).
std::string EntryText(const Bytes& file, unsigned tag) {
  // The end pointer leaves out the literal's terminating zero, so just the four letters are
  // matched.
  const auto exif = std::search(file.begin(), file.end(), "Exif", "Exif" + 4);
  if (exif == file.end()) return "<no exif>";
  // Two zero bytes follow "Exif", hence 6. Offsets inside the payload count from this TIFF header,
  // not from the start of the file.
  const std::size_t tiff = static_cast<std::size_t>(exif - file.begin()) + 6;
  const bool be = file.at(tiff) == 'M';
  // Gathers n bytes, least significant first; for big-endian data the index runs from the last
  // byte back. Bytes 01 0F after an 'M' header give 0x0F, then 0x01 << 8, so 0x010F. On a cut file
  // at() throws and the test fails instead of reading past the end.
  auto get = [&](std::size_t at, int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) v |= unsigned{file.at(at + (be ? n - 1 - i : i))} << (8 * i);
    return v;
  };
  const std::size_t ifd = tiff + get(tiff + 4, 4);
  for (unsigned i = 0; i < get(ifd, 2); ++i) {
    // An IFD is a two-byte count followed by 12-byte entries, with tag, type, count and value
    // field at offsets 0, 2, 4 and 8.
    const std::size_t e = ifd + 2 + 12 * i;
    if (get(e, 2) != tag) continue;
    // The value field is taken as an offset whatever the count. TIFF lets values of up to four
    // bytes sit in the field itself, so this reader suits blocks that keep short texts in the
    // value area too, as LittleEndianBlock does.
    const std::size_t value = tiff + get(e + 8, 4), count = get(e + 4, 4);
    std::string text;
    // Stopping at the first zero keeps the terminator and any padding out of the result.
    for (std::size_t k = 0; k < count && file.at(value + k) != 0; ++k) text.push_back(static_cast<char>(file.at(value + k)));
    return text;
  }
  return "<no entry>";
}

// Whether the whole file decodes without warnings to the given size.
bool DecodesTo(const Bytes& file, unsigned width, unsigned height) {
  const auto image = testsupport::DecodeJpeg(file);
  return image && image->width == width && image->height == height && image->warnings == 0;
}

Bytes EngineFile(const std::string& make, const std::string& model) {
  enginesim::JpegParams p;
  p.width = 256;
  p.height = 128;
  p.components = 3;
  p.sampling = 2;
  std::fill(std::begin(p.luminance), std::end(p.luminance), BYTE{8});
  std::fill(std::begin(p.chrominance), std::end(p.chrominance), BYTE{12});
  p.make = make;
  p.model = model;
  std::string why;
  Bytes f = enginesim::EncodeJpeg(p, [](std::uint32_t x, std::uint32_t y) { return static_cast<BYTE>(x ^ y); }, &why);
  // EXPECT and not ASSERT, which needs a function returning void; after a failure the caller goes
  // on with an empty file.
  EXPECT_FALSE(f.empty()) << why;
  return f;
}

// A trailing " #n" is dropped, even when repeated, and the model keeps the rest of the name. The
// make falls back to Zendrel when the name begins with no maker, as with "T35 ..." and the empty
// name.
TEST(JpegExifRewrite, FriendlyNameGivesMakeAndModel) {
  struct Case {
    const char16_t* friendlyName;
    const char* make;
    const char* model;
  } const cases[] = {
      {u"Zendrel Tolvin T35", "Zendrel", "Zendrel Tolvin T35"},
      {u"Zendrel Tolvin T35 #2", "Zendrel", "Zendrel Tolvin T35"},
      {u"Kestu S700 #3 #4", "Kestu", "Kestu S700"},
      {u"T35 d\u00e9j\u00e0 #1", "Zendrel", "T35 d\xe9j\xe0"},  // code page 1252 bytes
      {u"", "Zendrel", ""},
  };
  for (const Case& c : cases) {
    std::string make, model;
    CExifRewrite::MakeAndModel(c.friendlyName, make, model);
    EXPECT_EQ(make, c.make);
    EXPECT_EQ(model, c.model);
  }
}

TEST(JpegExifRewrite, FirstBlockTakesTheHostTextsInPlaceOrAppended) {
  struct Case {
    const char* name;
    std::string engineMake, engineModel, make, model;
    bool grows;
  } const cases[] = {
      {"both in place", "Engine Maker Co", "Engine Model Name 1", "Zendrel", "Tolvin T35", false},
      {"both appended", "E", "M", "Zendrel", "Zendrel Tolvin T35", true},
      {"make in place, model appended", "Engine Maker Co", "M", "Kestu", "Kestu S700 duplex", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = EngineFile(c.engineMake, c.engineModel);
    const std::size_t storages = CJpegFraming::ExifTextStorage(c.make) + CJpegFraming::ExifTextStorage(c.model);
    // In the first case the texts take 8 + 12 = 20 bytes, so 1492 is rounded down to 1472. The
    // other two need 28 and also end at 1472. Appending both texts in full then gives at most
    // 1500, within the 1512 checked below.
    const std::size_t first = (1512 - storages) / 64 * 64;  // as the read path sizes the block
    Bytes block(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(first));
    block.resize(1536);
    // In and out: the valid bytes before the call, the valid bytes after it. The buffer's capacity
    // is passed separately.
    std::size_t size = first;
    ASSERT_TRUE(CExifRewrite::RewriteMakeAndModel(block.data(), block.size(), &size, c.make, c.model));
    EXPECT_EQ(size > first, c.grows);
    EXPECT_LE(size, 1512u);
    Bytes rewritten(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
    // The rest of the engine's file follows the possibly longer block unchanged, so the decode
    // below also shows that appended texts did not disturb the segments behind them.
    rewritten.insert(rewritten.end(), file.begin() + static_cast<std::ptrdiff_t>(first), file.end());
    EXPECT_EQ(EntryText(rewritten, 0x010F), c.make);
    EXPECT_EQ(EntryText(rewritten, 0x0110), c.model);
    EXPECT_TRUE(DecodesTo(rewritten, 256, 128));
  }
}

// A minimal little-endian APP1 with both entries, padded with a 0xFF run after the value area.
Bytes LittleEndianBlock() {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0};
  const Bytes payload = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0, 2, 0,
                         0x0F, 0x01, 2, 0, 4, 0, 0, 0, 38, 0, 0, 0,  // Make "Abc"
                         0x10, 0x01, 2, 0, 2, 0, 0, 0, 42, 0, 0, 0,  // Model "X"
                         0, 0, 0, 0, 'A', 'b', 'c', 0, 'X', 0, 0, 0};
  b.insert(b.end(), payload.begin(), payload.end());
  b[4] = 0;
  // The segment length counts its own two bytes but not the marker: 52 + 2 = 54. One byte is
  // enough while the payload stays this small.
  b[5] = static_cast<BYTE>(payload.size() + 2);
  // Start of a quantization table segment. Its length 0x43 is 67: two length bytes, one table byte
  // and the 64 entries appended next.
  b.insert(b.end(), {0xFF, 0xDB, 0, 0x43, 0});
  b.resize(b.size() + 64, 1);
  return b;
}

TEST(JpegExifRewrite, LittleEndianEntriesAreWrittenInTheirOrder) {
  Bytes block = LittleEndianBlock();
  const std::size_t before = block.size();
  block.resize(before + 64);
  std::size_t size = before;
  ASSERT_TRUE(CExifRewrite::RewriteMakeAndModel(block.data(), block.size(), &size, "Zen", "Tolvin"));
  EXPECT_EQ(size, before + 8);  // "Zen" fits the old four bytes; "Tolvin" takes 8 more
  block.resize(size);
  EXPECT_EQ(EntryText(block, 0x010F), "Zen");
  EXPECT_EQ(EntryText(block, 0x0110), "Tolvin");
  // The old payload of 44 + 8 bytes, the 8 appended ones and the two length bytes: 62, up from 54.
  EXPECT_EQ(block[5], 44 + 8 + 8 + 2) << "APP1 length grew";
  // The five bytes of the table segment's start stand just before its 64 entries, hence 69 and 64
  // from the end.
  EXPECT_EQ(Bytes(block.end() - 69, block.end() - 64), (Bytes{0xFF, 0xDB, 0, 0x43, 0})) << "the rest moved back intact";
}

TEST(JpegExifRewrite, EngineDataThatDoesNotHoldTogetherLeavesTheBlockUnchanged) {
  const Bytes good = LittleEndianBlock();
  // These come to 12, 20, 22 and 34. Within an entry, +2 is the type, +6 the third byte of the
  // count and +9 the second byte of the offset: 0x10 at make + 6 turns the count 4 into 1048580,
  // and 0x7F at make + 9 moves the offset from 38 to 32550.
  const std::size_t tiff = 12, ifd = tiff + 8, make = ifd + 2, model = make + 12;
  struct Case {
    const char* name;
    std::size_t at;  // byte to change (or the length to cut to, for truncations)
    BYTE value;
    bool truncate;
  } const cases[] = {
      {"no Exif", 6, 'X', false},
      {"IFD beyond the block", tiff + 5, 0x40, false},
      {"IFD at the very end", tiff + 4, static_cast<BYTE>(good.size() - tiff), false},
      {"model outside the counted entries", ifd, 1, false},
      {"make value beyond the block", make + 9, 0x7F, false},
      {"make count beyond the block", make + 6, 0x10, false},
      {"no make entry", make, 0x33, false},
      {"model not ASCII", model + 2, 7, false},
      {"cut inside the IFD", ifd + 10, 0, true},
      {"cut before the first 0xFF after the IFD", 56, 0, true},
      {"cut inside the TIFF header", tiff + 3, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block = good;
    if (c.truncate) {
      block.resize(c.at);
    } else {
      block[c.at] = c.value;
    }
    const Bytes original = block;
    std::size_t size = block.size();
    // "Zen" fits the make's four bytes (its value offset is used), "T" is appended to the model.
    EXPECT_FALSE(CExifRewrite::RewriteMakeAndModel(block.data(), block.size(), &size, "Zen", "T"));
    EXPECT_EQ(size, original.size());
    // The make alone could be written in place in several of these cases, so a rewrite that stored
    // it before checking the model would show up here.
    EXPECT_EQ(block, original);
  }
  // No room for the appended model.
  Bytes block = good;
  // "T" takes four bytes of storage with its terminator and padding, so three spare bytes are one
  // too few.
  block.resize(good.size() + 3, 0);
  std::size_t size = good.size();
  EXPECT_FALSE(CExifRewrite::RewriteMakeAndModel(block.data(), block.size(), &size, "Zen", "T"));
  EXPECT_EQ(size, good.size());
  EXPECT_EQ(Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(good.size())), good);
  EXPECT_FALSE(CExifRewrite::RewriteMakeAndModel(nullptr, 100, &size, "Zendrel", "T35"));
}

}  // namespace
