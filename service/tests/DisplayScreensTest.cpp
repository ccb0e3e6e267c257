// The display screens the button thread sends under the driver lock: the default screens when the
// console user has no profiles, a profile's screen with its pictures and texts in place, and the
// renderings forced by the application's update event and by the profiles going away.
#include <cstring>

#include "LcdProfileScreens.h"
#include "PollScannerTestSupport.h"
#include "platform/gdi.h"
#include "platform/test/gdi.h"

using namespace platform;
using namespace service_test;
namespace names = outside::buttonapp;

namespace {

constexpr int kWidth = 128;
constexpr int kHeight = 96;
constexpr size_t kImageBytes = kWidth * kHeight * 3 + 80;
constexpr char16_t kCachePath[] = u"C:\\ProgramData\\LinkCache.dat";
constexpr char16_t kLink[] = u"Send to {Mailer}";

struct Rgb {
  BYTE red, green, blue;
  bool operator==(const Rgb&) const = default;
};
constexpr Rgb kBlack{0, 0, 0};

DWORD Dword(const std::vector<BYTE>& image, size_t at) {
  DWORD v = 0;
  std::memcpy(&v, image.data() + at, 4);
  return v;
}

// The pixel (x, y from the top) of a screen image: 24-bit rows bottom-up after the 54 header bytes.
Rgb PixelOf(const std::vector<BYTE>& image, int x, int y) {
  const BYTE* p = image.data() + 54 + (static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 3;
  return {p[2], p[1], p[0]};
}

void ExpectScreenImage(const std::vector<BYTE>& image) {
  ASSERT_EQ(image.size(), kImageBytes);
  EXPECT_EQ(image[0], 'B');
  EXPECT_EQ(image[1], 'M');
  EXPECT_EQ(Dword(image, 2), static_cast<DWORD>(kWidth * kHeight * 3 + 54));
  EXPECT_EQ(Dword(image, 10), 54u);
  EXPECT_EQ(Dword(image, 14), 40u);
  EXPECT_EQ(Dword(image, 18), static_cast<DWORD>(kWidth));
  EXPECT_EQ(Dword(image, 22), static_cast<DWORD>(kHeight));
  EXPECT_EQ(image[26] | image[27] << 8, 1);
  EXPECT_EQ(image[28] | image[29] << 8, 24);
  EXPECT_EQ(Dword(image, 30), 0u);
  EXPECT_EQ(Dword(image, 34), static_cast<DWORD>(kWidth * kHeight * 3));
  for (size_t i = 54 + kWidth * kHeight * 3; i < kImageBytes; ++i) ASSERT_EQ(image[i], 0) << "zero tail at " << i;
}

// The extent of a text in the face and cell height the screens use for it.
SIZE TextExtent(const std::u16string& text, int height) {
  MemoryDC dc;
  GdiObject font(CreateFontW(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, u"Arial"));
  SelectObject(dc.Get(), font.Get());
  SIZE size{};
  GetTextExtentPoint32W(dc.Get(), text.c_str(), static_cast<int>(text.size()), &size);
  return size;
}

class DisplayScreensTest : public PollScannerTest {
 protected:
  // Runs the thread until it took the lock `locks` times.
  void RunCycles(size_t locks) {
    MakePollScanner();
    StartPolling();
    ASSERT_TRUE(WaitForCalls(LLD_CC_LOCK_SCANNER, locks));
    StopPolling();
  }
  std::vector<std::u16string> ScreenNames() {
    std::vector<std::u16string> out;
    for (const auto& call : CallsOf(LLD_CC_WRITE_TO_LCD)) out.push_back(call.text);
    return out;
  }
  buttonapp::UserProfiles User() {
    buttonapp::UserProfiles user;
    user.sid = kUserSid;
    user.friendlyName = kFriendlyName;
    return user;
  }

  // A profile named in Chinese or Japanese for a user of that locale: its name strip on the screen is
  // the name drawn in the locale's face, and that is the characters' glyphs, not the missing-glyph box.
  void ExpectProfileNameGlyphs(const char16_t* locale, DWORD localeId, const std::u16string& name) {
    buttonapp::UserProfiles user = User();
    user.locale = locale;
    user.eventProfiles = {{u"F1", name, 0x10008u, std::nullopt, std::nullopt}};
    ASSERT_EQ(buttonapp::SeedUserProfiles(user), ERROR_SUCCESS);
    RunCycles(3);
    ASSERT_EQ(ScreenNames(), std::vector<std::u16string>{u"F1N34"});
    const std::vector<BYTE> image = CallsOf(LLD_CC_WRITE_TO_LCD)[0].in;
    ExpectScreenImage(image);

    // The name strip (picture 216) sits at (36, 7) on the canvas.
    auto strip = [&](const std::u16string& text) {
      GdiObject picture = LoadLcdPicture(kLcdProfileNameStrip);
      DrawLcdText(static_cast<HBITMAP>(picture.Get()), 18, text, true, localeId);
      return picture;
    };
    auto differing = [&](const GdiObject& picture, int* ink) {
      BITMAP size{};
      EXPECT_EQ(GetObjectW(picture.Get(), sizeof size, &size), static_cast<int>(sizeof size));
      int count = 0;
      *ink = 0;
      for (int y = 0; y < size.bmHeight; ++y)
        for (int x = 0; x < size.bmWidth; ++x) {
          const COLORREF c = test::BitmapPixel(static_cast<HBITMAP>(picture.Get()), x, y);
          const Rgb want{GetRValue(c), GetGValue(c), GetBValue(c)};
          *ink += want == kBlack;
          count += PixelOf(image, 36 + x, 7 + y) != want;
        }
      return count;
    };
    int ink = 0;
    EXPECT_EQ(differing(strip(name), &ink), 0) << "the screen's strip is the name as drawn";
    EXPECT_GT(ink, 40);
    // The same number of characters no font has: the boxes a missing font would draw.
    std::u16string boxes;
    for (size_t i = 0; i < name.size(); ++i) boxes += u"\xDBFF\xDFFD";
    EXPECT_GT(differing(strip(boxes), &ink), 40) << "the screen shows boxes";
  }
};

TEST_F(DisplayScreensTest, WithoutProfilesTheDefaultScreensAreSentOnce) {
  RunCycles(4);
  EXPECT_EQ(ScreenNames(), (std::vector<std::u16string>{u"F1N34", u"F2N34", u"F3N34", u"F4N34", u"F5N34", u"F6N34",
                                                        u"F7N34", u"F8N34", u"F9N34"}));
  for (const auto& call : CallsOf(LLD_CC_WRITE_TO_LCD)) {
    ExpectScreenImage(call.in);
    EXPECT_EQ(call.in, CallsOf(LLD_CC_WRITE_TO_LCD)[0].in) << "one picture for every function number";
  }
}

TEST_F(DisplayScreensTest, ProfileScreenShowsItsPicturesAndTexts) {
  buttonapp::UserProfiles user = User();
  user.locale = u"00000409";
  user.linkCachePath = kCachePath;
  user.eventProfiles = {{u"F3", u"Invoices", 0x10008u, kLink, u"Colour200"}};
  buttonapp::ScanProfile scan;
  scan.subkey = u"Colour200";
  scan.dataType = 4;
  scan.xResolution = 200;
  scan.pageWidth = 8500;
  scan.pageHeight = 11000;
  scan.name = u"Colour letters";
  user.scanProfiles = {scan};
  ASSERT_EQ(buttonapp::SeedUserProfiles(user), ERROR_SUCCESS);
  ASSERT_EQ(buttonapp::WriteLinkCache(kCachePath, {{"Other", "C:\\Other.exe", 1, 2, 3},
                                                   {"Send to {Mailer}", "C:\\Mailer.exe", 200, 100, 10}}),
            S_OK);

  RunCycles(3);
  ASSERT_EQ(ScreenNames(), std::vector<std::u16string>{u"F3N34"});
  const std::vector<BYTE> image = CallsOf(LLD_CC_WRITE_TO_LCD)[0].in;
  ExpectScreenImage(image);

  EXPECT_EQ(PixelOf(image, 0, 46), kBlack) << "the canvas's line";
  EXPECT_EQ(PixelOf(image, 127, 46), kBlack);
  EXPECT_EQ(PixelOf(image, 21, 23), (Rgb{10, 100, 200})) << "the link's icon at (5, 7)";
  EXPECT_EQ(PixelOf(image, 108, 69), (Rgb{192, 0, 0})) << "the PDF icon's band at (98, 52)";

  // The profile name, centred on its 92 x 32 strip at (36, 7): black only inside the text's extent.
  const SIZE name = TextExtent(u"Invoices", 18);
  const int left = 36 + 46 - name.cx / 2, top = 7 + 16 - name.cy / 2;
  int inked = 0;
  for (int y = 7; y < 39; ++y)
    for (int x = 37; x < 128; ++x) {
      if (PixelOf(image, x, y) != kBlack) continue;
      ++inked;
      EXPECT_TRUE(x >= left && x < left + name.cx && y >= top && y < top + name.cy) << x << "," << y;
    }
  EXPECT_GT(inked, 20);

  // The left-aligned strips hold their texts as drawn on fresh strips.
  struct Strip {
    WORD picture;
    std::u16string text;
    int x, y;
  } strips[] = {{kLcdModeStrip, u"Color", 2, 47}, {kLcdResolutionStrip, u"200 DPI", 2, 63},
                {kLcdPaperStrip, u"Letter", 2, 80}, {kLcdFormatShortNameStrip, u"PDF", 100, 80}};
  for (const Strip& s : strips) {
    SCOPED_TRACE(std::string(s.text.begin(), s.text.end()));
    GdiObject expected = LoadLcdPicture(s.picture);
    ASSERT_TRUE(expected);
    const bool centred = s.picture == kLcdFormatShortNameStrip;
    DrawLcdText(static_cast<HBITMAP>(expected.Get()), centred ? 10 : 14, s.text, centred, 0x409);
    BITMAP size{};
    ASSERT_EQ(GetObjectW(expected.Get(), sizeof size, &size), static_cast<int>(sizeof size));
    int differing = 0, ink = 0;
    for (int y = 0; y < size.bmHeight; ++y)
      for (int x = 0; x < size.bmWidth; ++x) {
        const COLORREF c = test::BitmapPixel(static_cast<HBITMAP>(expected.Get()), x, y);
        const Rgb want{GetRValue(c), GetGValue(c), GetBValue(c)};
        ink += want == kBlack;
        differing += PixelOf(image, s.x + x, s.y + y) != want;
      }
    EXPECT_GT(ink, 5);
    EXPECT_EQ(differing, 0);
  }
}

TEST_F(DisplayScreensTest, ChineseProfileNameDrawsItsGlyphs) {
  ExpectProfileNameGlyphs(u"00000804", kChineseSimplifiedLocale, u"\u53D1\u7968\u626B\u63CF");  // 发票扫描
}

TEST_F(DisplayScreensTest, JapaneseProfileNameDrawsItsGlyphs) {
  ExpectProfileNameGlyphs(u"00000411", 0x411, u"\u8ACB\u6C42\u66F8\u30B9\u30AD\u30E3\u30F3");  // 請求書スキャン
}

TEST_F(DisplayScreensTest, OnlyTheFirstNineProfilesAreRendered) {
  buttonapp::UserProfiles user = User();
  for (int i = 1; i <= 10; ++i) {
    const std::string digits = std::to_string(i);
    const std::u16string key = u"F" + std::u16string(digits.begin(), digits.end());
    user.eventProfiles.push_back({key, u"Profile " + key, std::nullopt, std::nullopt, std::nullopt});
  }
  user.eventProfiles.push_back({u"G1", std::nullopt, 0x10u, std::nullopt, std::nullopt});  // no name: skipped
  ASSERT_EQ(buttonapp::SeedUserProfiles(user), ERROR_SUCCESS);
  RunCycles(3);
  // Subkeys come in the order of their upper-cased names; F10 takes an index but has no screen.
  EXPECT_EQ(ScreenNames(), (std::vector<std::u16string>{u"F1N34", u"F2N34", u"F3N34", u"F4N34", u"F5N34", u"F6N34",
                                                        u"F7N34", u"F8N34"}));
}

// A profile whose number names no screen of the display is skipped: in 32 bits "F4294967297" would
// be 1 and overwrite the screen of F1.
TEST_F(DisplayScreensTest, ProfilesOutsideTheDisplaysScreensAreSkipped) {
  buttonapp::UserProfiles user = User();
  for (const char16_t* key : {u"F4294967297", u"F0", u"F-3", u"F61537", u"Profile", u"F2"})
    user.eventProfiles.push_back({key, u"Profile " + std::u16string(key), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_EQ(buttonapp::SeedUserProfiles(user), ERROR_SUCCESS);
  RunCycles(3);
  EXPECT_EQ(ScreenNames(), std::vector<std::u16string>{u"F2N34"});
}

TEST_F(DisplayScreensTest, UpdateEventAndVanishedProfilesRenderAgain) {
  buttonapp::ApplicationOptions options;
  options.friendlyName = kFriendlyName;
  buttonapp::ButtonApplication app(options);
  ASSERT_TRUE(app.Start());
  buttonapp::UserProfiles user = User();
  user.eventProfiles = {{u"F1", u"Scan to file", 0x2000u, std::nullopt, std::nullopt}};
  ASSERT_EQ(buttonapp::SeedUserProfiles(user), ERROR_SUCCESS);

  MakePollScanner();
  StartPolling();
  ASSERT_TRUE(WaitForCalls(LLD_CC_LOCK_SCANNER, 3));
  EXPECT_EQ(ScreenNames(), std::vector<std::u16string>{u"F1N34"}) << "nothing changed, nothing sent again";

  ASSERT_TRUE(app.SignalProfilesChanged());
  ASSERT_TRUE(WaitForCalls(LLD_CC_WRITE_TO_LCD, 2));
  EXPECT_EQ(ScreenNames(), (std::vector<std::u16string>{u"F1N34", u"F1N34"}));
  EXPECT_EQ(CallsOf(LLD_CC_WRITE_TO_LCD)[0].in, CallsOf(LLD_CC_WRITE_TO_LCD)[1].in);

  ASSERT_EQ(RegDeleteTreeW(HKEY_USERS, names::EventProfilesKey(kUserSid, kFriendlyName).c_str()), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForCalls(LLD_CC_WRITE_TO_LCD, 11));
  const size_t locks = Count(LLD_CC_LOCK_SCANNER);
  ASSERT_TRUE(WaitForCalls(LLD_CC_LOCK_SCANNER, locks + 2));
  StopPolling();
  const auto screens = ScreenNames();
  ASSERT_EQ(screens.size(), 11u) << "the default screens once";
  EXPECT_EQ(screens[2], u"F1N34");
  EXPECT_EQ(screens[10], u"F9N34");
}

}  // namespace
