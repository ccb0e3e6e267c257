/*
 * Checks how a link's name becomes its 32 x 32 bitmap. A test seeds a console user whose registry
 * profile may name a cache file, and writes that file either through WriteLinkCache or, for
 * damaged layouts, stream by stream through WriteRawCache. LoadLinkIcons takes only the name, so
 * it depends on both pieces of seeded state, and a lookup that should succeed needs both in place
 * first. The position of a name among the link records selects the image in the icon list, and
 * PixelOf reads the colour back to show which image came out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "LinkIcons.h"
#include "buttonapp/ButtonApplication.h"
#include "outside/ScanButtonApplication.h"
#include "platform/com.h"
#include "platform/gdi.h"
#include "platform/imagelist.h"
#include "platform/storage.h"
#include "platform/test/registry.h"
#include "platform/test/root.h"

using namespace platform;
namespace names = outside::buttonapp;

namespace {

constexpr char16_t kSid[] = u"S-1-5-21-7-8-9-1001";
constexpr char16_t kCachePath[] = u"C:\\ProgramData\\LinkCache.dat";

// The members follow the byte order of a 32-bit DIB pixel, because PixelOf fills them by position
// from bytes 0 to 2.
struct Colour {
  BYTE blue, green, red;
  bool operator==(const Colour&) const = default;
};

// Each link has its own colour, so an icon taken from the wrong position shows up as a wrong
// pixel.
std::vector<buttonapp::LinkRecord> ThreeLinks() {
  return {{"Mail", "C:\\Mail.exe", 10, 20, 30}, {"Editor", "C:\\Edit.exe", 40, 50, 60},
          {"Archive", "C:\\Store.exe", 70, 80, 90}};
}

// The colour of the bitmap's pixel (x, y from the top), read back through the device context.
Colour PixelOf(const GdiObject& bitmap, int x, int y) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 32;
  // A positive height means bottom-up rows, hence the 31 - y below: pixel (0, 0) is read at byte
  // (31 * 32 + 0) * 4 = 3968.
  info.bmiHeader.biHeight = 32;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<BYTE> bits(32 * 32 * 4);
  MemoryDC dc;
  EXPECT_EQ(GetDIBits(dc.Get(), bitmap.Get(), 0, 32, bits.data(), &info, DIB_RGB_COLORS), 32);
  const BYTE* p = &bits[((31 - y) * 32 + x) * 4];
  return {p[0], p[1], p[2]};
}

// A cache file written byte by byte: an image list of one icon per colour and the given LINKS bytes.
void WriteRawCache(const std::vector<Colour>& icons, const std::vector<BYTE>& links, bool withIcons = true) {
  ComPtr<IStorage> storage;
  // STGM_CREATE replaces an existing file, so one test can write several caches in turn at the
  // same path.
  ASSERT_EQ(StgCreateDocfile(kCachePath, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0,
                             storage.ReleaseAndGetAddressOf()),
            S_OK);
  if (withIcons) {
    ComPtr<IStream> stream;
    ASSERT_EQ(storage->CreateStream(names::kIconsStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                    stream.ReleaseAndGetAddressOf()),
              S_OK);
    HIMAGELIST list = ImageList_Create(32, 32, ILC_COLOR32, 1, 1);
    ASSERT_NE(list, nullptr);
    // Images are added in the order of the vector, so icon i pairs with record i of the links
    // bytes.
    for (const auto& c : icons) {
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      info.bmiHeader.biWidth = 32;
      info.bmiHeader.biHeight = 32;
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      void* bits = nullptr;
      GdiObject image(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
      ASSERT_TRUE(image && bits);
      auto* p = static_cast<BYTE*>(bits);
      for (int i = 0; i < 32 * 32; ++i, p += 4) {
        p[0] = c.blue;
        p[1] = c.green;
        p[2] = c.red;
        p[3] = 0xFF;
      }
      // The list takes a copy of the pixels, so the section may be released at the end of each
      // pass.
      ASSERT_GE(ImageList_Add(list, static_cast<HBITMAP>(image.Get()), nullptr), 0);
    }
    ASSERT_TRUE(ImageList_Write(list, stream.Get()));
    ImageList_Destroy(list);
  }
  ComPtr<IStream> stream;
  ASSERT_EQ(storage->CreateStream(names::kLinksStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                  stream.ReleaseAndGetAddressOf()),
            S_OK);
  ULONG written = 0;
  if (!links.empty()) {
    ASSERT_EQ(stream->Write(links.data(), static_cast<ULONG>(links.size()), &written), S_OK);
  }
  ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
}

std::vector<BYTE> Record(const std::string& nameField) {
  // The zero fill is what terminates a short name; a name as long as the field leaves no zero, and
  // the min keeps a longer one inside the record.
  std::vector<BYTE> record(names::kLinkRecordSize, 0);
  std::memcpy(record.data() + names::kLinkNameOffset, nameField.data(),
              std::min<size_t>(nameField.size(), names::kLinkRecordSize - names::kLinkNameOffset));
  return record;
}

class LinkIconsTest : public ::testing::Test {
 protected:
  void SeedUser(bool linkCache = true) {
    buttonapp::UserProfiles user;
    user.sid = kSid;
    user.friendlyName = u"TT35 Scanner";
    if (linkCache) user.linkCachePath = kCachePath;
    ASSERT_EQ(buttonapp::SeedUserProfiles(user), ERROR_SUCCESS);
  }
  test::TempRoot root_;
};

TEST_F(LinkIconsTest, LinkNameChoosesTheIconAtTheRecordsPosition) {
  SeedUser();
  ASSERT_EQ(buttonapp::WriteLinkCache(kCachePath, ThreeLinks()), S_OK);
  const std::pair<const char*, Colour> cases[] = {
      {"Mail", {10, 20, 30}}, {"Editor", {40, 50, 60}}, {"Archive", {70, 80, 90}}};
  for (const auto& [name, colour] : cases) {
    GdiObject icon = LoadLinkIcons(name);
    ASSERT_TRUE(icon) << name;
    BITMAP info{};
    ASSERT_EQ(GetObjectW(icon.Get(), sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 32);
    EXPECT_EQ(info.bmHeight, 32);
    EXPECT_EQ(info.bmBitsPixel, 32);
    EXPECT_EQ(PixelOf(icon, 0, 0), colour) << name;
    EXPECT_EQ(PixelOf(icon, 31, 31), colour) << name;
  }
}

TEST_F(LinkIconsTest, NamesMatchExactlyAndTheInternalLinkHasNoIcon) {
  SeedUser();
  auto links = ThreeLinks();
  // The internal link gets a record and an icon of its own, so only its name can be the reason
  // that no icon comes back.
  links.push_back({names::kInternalLink, "", 1, 2, 3});
  ASSERT_EQ(buttonapp::WriteLinkCache(kCachePath, links), S_OK);
  for (const char* name : {"mail", "Mai", "Mail ", "", names::kInternalLink})
    EXPECT_FALSE(LoadLinkIcons(name)) << name;
}

TEST_F(LinkIconsTest, NoIconWithoutTheUsersCache) {
  // The cache exists from the start and each step changes only the user's registry data, so every
  // refusal has a single cause. The last lookup succeeds with the same untouched file.
  ASSERT_EQ(buttonapp::WriteLinkCache(kCachePath, ThreeLinks()), S_OK);
  EXPECT_FALSE(LoadLinkIcons("Mail"));  // no console user
  SeedUser(false);
  EXPECT_FALSE(LoadLinkIcons("Mail"));  // no "LinkCache"
  ASSERT_EQ(test::SeedRegistry({test::SeedSz(names::LinkManagerKey(std::u16string(u"HKU\\") + kSid),
                                             names::kLinkCacheValue, u"C:\\ProgramData\\Missing.dat")}),
            ERROR_SUCCESS);
  EXPECT_FALSE(LoadLinkIcons("Mail"));  // no such file
  SeedUser();
  EXPECT_TRUE(LoadLinkIcons("Mail"));
}

// The cache is written by a user-level program: whatever it holds gives an icon or none, never an
// over-read.
TEST_F(LinkIconsTest, DamagedCachesGiveNoIcon) {
  SeedUser();
  const std::vector<Colour> twoIcons = {{1, 1, 1}, {2, 2, 2}};
  std::vector<BYTE> unterminated = Record(std::string(136, 'A'));
  std::vector<BYTE> both = unterminated;
  auto named = Record("Viewer");
  // The unterminated record is number 0 and "Viewer" number 1, so "Viewer" must give the second
  // icon, {2, 2, 2}.
  both.insert(both.end(), named.begin(), named.end());

  // A name filling its whole field has no terminator and matches nothing; the next record still does.
  WriteRawCache(twoIcons, both);
  EXPECT_FALSE(LoadLinkIcons(std::string(136, 'A')));
  // With 135 letters the lookup would succeed if the reader forced a terminator onto the last byte
  // of the field.
  EXPECT_FALSE(LoadLinkIcons(std::string(135, 'A')));
  GdiObject icon = LoadLinkIcons("Viewer");
  ASSERT_TRUE(icon);
  EXPECT_EQ(PixelOf(icon, 5, 5), (Colour{2, 2, 2}));

  // A last record cut short is no record.
  std::vector<BYTE> cut = Record("Viewer");
  // Seven bytes keep "Viewer" and its terminator whole, so the name itself is readable and only
  // the short record length rules it out.
  cut.resize(names::kLinkNameOffset + 7);
  WriteRawCache(twoIcons, cut);
  EXPECT_FALSE(LoadLinkIcons("Viewer"));

  // More records than icons.
  std::vector<BYTE> third = both;
  // "Third" is record 2 while the list holds only icons 0 and 1; "Viewer" at 1 must still load.
  auto extra = Record("Third");
  third.insert(third.end(), extra.begin(), extra.end());
  WriteRawCache(twoIcons, third);
  EXPECT_FALSE(LoadLinkIcons("Third"));
  EXPECT_TRUE(LoadLinkIcons("Viewer"));

  // No image list stream.
  WriteRawCache(twoIcons, both, false);
  EXPECT_FALSE(LoadLinkIcons("Viewer"));

  // Not a storage file at all.
  ASSERT_EQ(buttonapp::WriteLinkCache(kCachePath, ThreeLinks()), S_OK);
  std::string host = root_.HostPathOf(kCachePath);
  // Opening with r+b keeps the rest of the valid file: only its first 8 bytes, the compound file
  // signature, are overwritten. It is closed before the lookup so that the change has reached the
  // file.
  FILE* f = std::fopen(host.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fputs("garbage!", f);
  std::fclose(f);
  EXPECT_FALSE(LoadLinkIcons("Mail"));
}

}  // namespace
