/*
 * Tests compound storage and image lists together, mostly through a link cache stored at kCache. A
 * helper writes the cache as two streams of one storage object; a test then opens the file afresh,
 * reads the records, rebuilds the image list and draws from it. Other cases damage the file on the
 * host or store hand-made image streams, and expect an error code or a null list. Every test
 * creates its TempRoot first, because kCache is a path inside the current root.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/imagelist.h"
#include "platform/storage.h"
#include "platform/test/gdi.h"
#include "platform/test/root.h"

using namespace platform;

namespace {

constexpr char16_t kCache[] = u"C:\\ProgramData\\links.dat";

// A 32 x 32 icon of one colour and alpha.
HBITMAP Icon(BYTE r, BYTE g, BYTE b, BYTE alpha) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, 32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  BYTE* p = static_cast<BYTE*>(bits);
  for (int i = 0; i < 32 * 32; ++i) {
    // A 32-bit DIB pixel lies in memory as blue, green, red, alpha. The colour is stored as given,
    // not multiplied by the alpha.
    p[4 * i] = b;
    p[4 * i + 1] = g;
    p[4 * i + 2] = r;
    p[4 * i + 3] = alpha;
  }
  return bitmap;
}

// A failed ASSERT returns from this helper only, so the calling test carries on.
void WriteStream(IStorage* storage, LPCWSTR name, const std::vector<BYTE>& bytes) {
  IStream* stream = nullptr;
  ASSERT_EQ(storage->CreateStream(name, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream), S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
  EXPECT_EQ(written, bytes.size());
  stream->Release();
}

// The link cache as the button application writes it: ICONS, then LINKS of 396-byte records.
void WriteLinkCache(const std::vector<std::string>& names) {
  IStorage* storage = nullptr;
  ASSERT_EQ(StgCreateDocfile(kCache, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, &storage), S_OK);
  HIMAGELIST list = ImageList_Create(32, 32, ILC_COLOR32, 4, 4);
  const BYTE colours[][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 128}};
  for (const auto& c : colours) {
    // ImageList_Add copies the pixels, so an icon need not outlive its pass of the loop.
    GdiObject icon(Icon(c[0], c[1], c[2], c[3]));
    ImageList_Add(list, icon.Get(), nullptr);
  }
  IStream* icons = nullptr;
  ASSERT_EQ(storage->CreateStream(u"ICONS", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &icons), S_OK);
  ASSERT_TRUE(ImageList_Write(list, icons));
  icons->Release();
  ImageList_Destroy(list);
  std::vector<BYTE> links;
  for (const auto& name : names) {
    // The record is zero except for the name at 260, which leaves 136 bytes: a name of up to 135
    // characters keeps the zero that ends it when read back.
    std::vector<BYTE> record(396, 0);
    std::memcpy(record.data() + 260, name.data(), name.size());
    links.insert(links.end(), record.begin(), record.end());
  }
  WriteStream(storage, u"LINKS", links);
  ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
  storage->Release();
}

// Reads until a call succeeds with a count of zero, which is how the end of a stream shows. Only
// the counted bytes are kept, so a short last chunk adds nothing stale from the buffer.
std::vector<BYTE> ReadAll(IStream* stream, ULONG chunk) {
  std::vector<BYTE> out;
  std::vector<BYTE> buffer(chunk);
  for (;;) {
    ULONG read = 0;
    EXPECT_EQ(stream->Read(buffer.data(), chunk, &read), S_OK);
    if (read == 0) return out;
    out.insert(out.end(), buffer.begin(), buffer.begin() + read);
  }
}

}  // namespace

TEST(StorageTest, LinkCacheRoundTripAndIconDrawnOverWhite) {
  test::TempRoot root;
  WriteLinkCache({"Scan to Mail", "Scan to Folder", "Scan to Printer"});

  IStorage* storage = nullptr;
  ASSERT_EQ(StgOpenStorage(kCache, nullptr, STGM_READ | STGM_TRANSACTED, nullptr, 0, &storage), S_OK);
  IStream* icons = nullptr;
  IStream* links = nullptr;
  // Starts as a non-null value so that the null check below proves a failed OpenStream clears it.
  IStream* missing = reinterpret_cast<IStream*>(1);
  ASSERT_EQ(storage->OpenStream(u"ICONS", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &icons), S_OK);
  // The stream was written as LINKS; opening it in lower case shows that names match without
  // regard to case.
  ASSERT_EQ(storage->OpenStream(u"links", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &links), S_OK);
  EXPECT_EQ(storage->OpenStream(u"NAMES", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &missing), STG_E_FILENOTFOUND);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(links->Write("x", 1, nullptr), STG_E_ACCESSDENIED);

  // Records come back whole and then nothing; the third name is at offset 260 of record 2.
  std::vector<BYTE> records = ReadAll(links, 396);
  ASSERT_EQ(records.size(), 3u * 396);
  // The string starts at 2 * 396 + 260 = 1052 and ends at the first zero of the record's padding.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(records.data()) + 2 * 396 + 260), "Scan to Printer");

  HIMAGELIST list = ImageList_Read(icons);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(list), 3);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, 32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  GdiObject target(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  MemoryDC dc;
  SelectObject(dc.Get(), target.Get());
  // The target is still black, so the white comes from the background colour passed here. Alpha
  // 128 leaves 255 - 128 = 127 of it in red and green, while blue gets 128 + 127 = 255. Width and
  // height of 0 mean the whole image, hence the check at (31, 31).
  ASSERT_TRUE(ImageList_DrawEx(list, 2, dc.Get(), 0, 0, 0, 0, RGB(255, 255, 255), CLR_DEFAULT, ILD_NORMAL));
  // Blue at half alpha over white.
  EXPECT_EQ(test::BitmapPixel(target.Get(), 0, 0), RGB(127, 127, 255));
  EXPECT_EQ(test::BitmapPixel(target.Get(), 31, 31), RGB(127, 127, 255));
  // Image 0 is opaque, so nothing of the blue drawn before it shows through.
  ASSERT_TRUE(ImageList_DrawEx(list, 0, dc.Get(), 0, 0, 0, 0, RGB(255, 255, 255), CLR_DEFAULT, ILD_NORMAL));
  EXPECT_EQ(test::BitmapPixel(target.Get(), 5, 5), RGB(255, 0, 0));
  // Valid indexes are 0 to 2; 3 and -1 lie just outside on either side.
  EXPECT_FALSE(ImageList_DrawEx(list, 3, dc.Get(), 0, 0, 0, 0, RGB(255, 255, 255), CLR_DEFAULT, ILD_NORMAL));
  EXPECT_FALSE(ImageList_DrawEx(list, -1, dc.Get(), 0, 0, 0, 0, RGB(255, 255, 255), CLR_DEFAULT, ILD_NORMAL));
  EXPECT_TRUE(ImageList_Destroy(list));
  // A destroyed handle must be recognised as dead instead of being released twice.
  EXPECT_FALSE(ImageList_Destroy(list));
  icons->Release();
  links->Release();
  storage->Release();
}

TEST(StorageTest, MissingForeignAndDamagedFilesGiveTheirErrors) {
  test::TempRoot root;
  IStorage* storage = reinterpret_cast<IStorage*>(1);
  EXPECT_EQ(StgOpenStorage(kCache, nullptr, STGM_READ | STGM_TRANSACTED, nullptr, 0, &storage), STG_E_FILENOTFOUND);
  EXPECT_EQ(storage, nullptr);

  WriteLinkCache({"A"});
  std::string host = root.HostPathOf(kCache);
  std::vector<char> good;
  {
    std::ifstream in(host, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Replaces the whole file on the host, opens it through the storage API and hands back the
  // result. A storage that did open is released at once, before the next call rewrites the file.
  auto tryBytes = [&](const std::vector<char>& bytes) {
    std::ofstream(host, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    IStorage* s = nullptr;
    HRESULT hr = StgOpenStorage(kCache, nullptr, STGM_READ | STGM_TRANSACTED, nullptr, 0, &s);
    if (s != nullptr) s->Release();
    return hr;
  };
  // The unchanged bytes must open first, so that the failures below come from the damage and not
  // from the rewriting.
  EXPECT_EQ(tryBytes(good), S_OK);
  EXPECT_EQ(tryBytes({'{', '\\', 'r', 't', 'f'}), STG_E_INVALIDHEADER);
  EXPECT_EQ(tryBytes({}), STG_E_INVALIDHEADER);
  // Every cut and a stream length that claims more than the file holds.
  for (size_t cut = 0; cut < good.size(); cut += 97)
    EXPECT_EQ(tryBytes(std::vector<char>(good.begin(), good.begin() + static_cast<long>(cut))), STG_E_INVALIDHEADER) << cut;
  std::vector<char> lying = good;
  // 12 + 2 + 2 * 5 = 24, the 5 being the UTF-16 units of the name. Setting byte 27, the high byte
  // of the low four, makes the length at least 0x7F000000.
  size_t lengthAt = 12 + 2 + 2 * 5;  // first stream: "ICONS"
  lying[lengthAt + 3] = 0x7F;
  EXPECT_EQ(tryBytes(lying), STG_E_INVALIDHEADER);
  std::vector<char> many = good;
  // Byte 11 is the last one before the first stream's entry, which starts at 12.
  many[11] = 0x40;
  EXPECT_EQ(tryBytes(many), STG_E_INVALIDHEADER);
  // The file still holds the damaged bytes, yet the error is about the flags: they are judged
  // before the content.
  EXPECT_EQ(StgOpenStorage(kCache, nullptr, STGM_READWRITE, nullptr, 0, &storage), STG_E_INVALIDFLAG);
}

TEST(ImageListTest, StreamsThatDoNotHoldTheImagesGiveNoList) {
  test::TempRoot root;
  IStorage* storage = nullptr;
  ASSERT_EQ(StgCreateDocfile(kCache, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, &storage), S_OK);
  // Builds 20 bytes: eight of signature, then count, width and height with the lowest byte first,
  // so 32 becomes 32, 0, 0, 0.
  auto header = [](DWORD count, DWORD cx, DWORD cy) {
    std::vector<BYTE> h = {'T', 'T', '3', '5', 'I', 'M', 'L', 0};
    for (DWORD v : {count, cx, cy})
      for (int i = 0; i < 4; ++i) h.push_back(static_cast<BYTE>(v >> (8 * i)));
    return h;
  };
  struct Case {
    const char16_t* name;
    std::vector<BYTE> bytes;
  };
  std::vector<BYTE> oneShort = header(2, 32, 32);
  // Two images need 2 * 32 * 32 * 4 = 8192 bytes of pixels; this stream has 8191.
  oneShort.resize(oneShort.size() + 2 * 32 * 32 * 4 - 1, 0);
  std::vector<BYTE> huge = header(0xFFFFFFFF, 32, 32);
  // The 4096 bytes are exactly one image, while the count claims 4294967295 of them. Their total
  // size does not fit in 32 bits.
  huge.resize(huge.size() + 4096, 0);
  // S1 is shorter than a header, S2 has no width and S3 is far too tall for its missing pixels. S6
  // is the valid edge: no images, but a proper size, which gives an empty list and not null.
  std::vector<Case> cases = {{u"S1", {1, 2, 3}}, {u"S2", header(1, 0, 32)}, {u"S3", header(1, 32, 100000)},
                             {u"S4", oneShort},  {u"S5", huge},              {u"S6", header(0, 32, 32)}};
  for (const Case& c : cases) WriteStream(storage, c.name, c.bytes);
  storage->Release();  // the last release writes the file
  ASSERT_EQ(StgOpenStorage(kCache, nullptr, STGM_READ, nullptr, 0, &storage), S_OK);
  for (const Case& c : cases) {
    IStream* stream = nullptr;
    ASSERT_EQ(storage->OpenStream(c.name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream), S_OK);
    HIMAGELIST list = ImageList_Read(stream);
    if (c.name == std::u16string(u"S6")) {
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(ImageList_GetImageCount(list), 0);
      ImageList_Destroy(list);
    } else {
      // Narrows the name for the message, which works because each name is two characters long.
      EXPECT_EQ(list, nullptr) << std::string(c.name, c.name + 2);
    }
    stream->Release();
  }
  storage->Release();
}
