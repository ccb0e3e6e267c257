/*
 * Turns registry profiles into screen bitmaps and a text summary. BuildLcdProfileScreens finds the
 * console user's SID and locale, adds private fonts, then hands each usable profile subkey to
 * RenderProfile, which reads the settings and pastes icons and text strips onto a freshly loaded
 * canvas. Drawing and summary are built side by side, so the summary still comes out when no
 * canvas could be made. The finished canvas leaves its device context before its pixels are
 * converted and given to the sink. SendDefaultLcdScreen bypasses the profiles and sends one stored
 * picture under nine names.
 */
#include "LcdProfileScreens.h"

#include <cstring>
#include <optional>

#include "ConsoleUser.h"
#include "DisplayTexts.h"
#include "LcdScreenImage.h"
#include "LinkIcons.h"
#include "common/MakerFolders.h"
#include "outside/ScanButtonApplication.h"
#include "platform/files.h"
#include "common/FormatC.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "tt35ld/DisplayScreenName.h"

using namespace platform;
namespace names = outside::buttonapp;

namespace {

constexpr int kFirstScreen = 1;
constexpr int kLastScreen = 9;
// For 128 x 96 pixels the BMP has 14 + 40 + 36864 = 36918 bytes, which rounds up to 34 units
// (36924). The number is fixed and goes into the screen's name, so a canvas of another size would
// need another value.
constexpr int kScreenUnits = 34;  // 1086-byte units of a 128 x 96 screen image
constexpr DWORD kTransferMask = 0xFFFFF;
constexpr DWORD kDefaultResolution = 300;
constexpr size_t kSummaryNameChars = 255;
constexpr int kNameFontHeight = 18;
constexpr int kFormatFontHeight = 10;
constexpr DWORD kSubkeyChars = 256;

struct Point {
  int x, y;
};
// Top-left corners in canvas pixels. The left column stacks colour mode (y 47), resolution (y 63)
// and paper size (y 80).
constexpr Point kNameAt{36, 7};
constexpr Point kFormatIconAt{98, 52};
constexpr Point kFormatNameAt{100, 80};
constexpr Point kLinkIconAt{5, 7};
constexpr Point kResolutionAt{2, 63};
constexpr Point kModeAt{2, 47};
constexpr Point kPaperAt{2, 80};

// Matched by equality, not bit by bit: the last three entries need both of their bits, and a value
// that combines two formats, such as 0x30, matches no entry.
constexpr struct {
  DWORD transfer;
  LcdOutputFormat format;
} kFormats[] = {
    {0x10, {u"TXT", 215}},     {0x20, {u"RTF", 215}},     {0x40, {u"DOC", 215}},     {0x80, {u"CSV", 215}},
    {0x100, {u"XLS", 215}},    {0x200, {u"HTML", 215}},   {0x400, {u"sPDF", 211}},   {0x800, {u"nPDF", 211}},
    {0x1000, {u"GIF", 209}},   {0x2000, {u"PNG", 212}},   {0x4000, {u"DOCX", 215}},  {0x8000, {u"PDFA", 211}},
    {0x10008, {u"PDF", 211}},  {0x20002, {u"JPEG", 210}}, {0x30004, {u"TIFF", 214}},
};
constexpr LcdOutputFormat kBitmapFormat{u"BMP", 208};

// A REG_SZ value read whole, whatever its length; any other type counts as missing.
std::optional<std::u16string> ReadText(const RegKey& key, const char16_t* name) {
  std::vector<BYTE> bytes;
  DWORD type = REG_NONE;
  // An empty REG_SZ is not missing: it gives an empty string, so a profile with an empty name is
  // still rendered.
  if (key.QueryBinary(name, &bytes, &type) != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  // The division drops an odd last byte. The cut at the first zero below is needed because
  // registry text may be stored with or without its terminator.
  std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
  if (size_t end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
  return text;
}

std::optional<DWORD> ReadDword(const RegKey& key, const char16_t* name) {
  DWORD value = 0;
  if (key.QueryDword(name, &value) != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// The summary uses backslash codes such as \c and \r, so a backslash inside a name is doubled to
// keep it from reading as a code: "A\B" becomes "A\\B".
std::u16string DoubleBackslashes(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    out += c;
    if (c == u'\\') out += u'\\';
  }
  return out;
}

DWORD UserLocale(const std::u16string& sid) {
  RegKey key;
  if (key.Open(HKEY_USERS, names::InternationalKey(sid), KEY_QUERY_VALUE) != ERROR_SUCCESS) return 0;
  auto text = ReadText(key, names::kLocaleValue);
  unsigned int locale = 0;
  // The value is hexadecimal text: "00000804" gives 2052, which is kChineseSimplifiedLocale.
  // Missing or unreadable text gives 0.
  if (!text || swscanf(text->c_str(), u"%X", &locale) != 1) return 0;
  return locale;
}

// The fonts added for the display's texts while one rendering runs, removed at its end.
class PrivateFonts {
 public:
  explicit PrivateFonts(DWORD localeId) {
    std::u16string folder;
    // files_ stays empty when the folder is not found, so the destructor then has nothing to
    // remove.
    if (!GetProgramFilesX86Folder(u"TT35", folder)) return;
    const std::u16string fonts = folder + u"\\Fonts\\";
    files_ = {fonts + u"SIMSUN.TTC", fonts + u"CALIBRI.TTF", fonts + u"CALIBRIB.TTF"};
    if (localeId == kChineseSimplifiedLocale) {
      AddFontResourceExW(files_[0].c_str(), FR_PRIVATE, nullptr);
    } else {
      AddFontResourceExW(files_[1].c_str(), FR_PRIVATE, nullptr);
      AddFontResourceExW(files_[2].c_str(), FR_PRIVATE, nullptr);
    }
  }
  ~PrivateFonts() {
    // The flag must be the one used when adding, or the font is not removed.
    for (const auto& file : files_) RemoveFontResourceExW(file.c_str(), FR_PRIVATE, nullptr);
  }
  // A copy would remove the fonts at its own end, while the other object's rendering still needs
  // them.
  PrivateFonts(const PrivateFonts&) = delete;
  PrivateFonts& operator=(const PrivateFonts&) = delete;

 private:
  std::vector<std::u16string> files_;
};

// A picture copied whole onto the canvas with its top-left corner at `at`.
void CopyOnto(HDC canvas, HBITMAP picture, Point at) {
  BITMAP size{};
  if (picture == nullptr || GetObjectW(picture, sizeof size, &size) != sizeof size) return;
  MemoryDC dc;
  if (!dc) return;
  HGDIOBJ previous = SelectObject(dc.Get(), picture);
  // A bitmap can be selected into only one device context at a time, so this also ends the copy
  // when the picture is still selected elsewhere.
  if (previous == nullptr) return;
  BitBlt(canvas, at.x, at.y, size.bmWidth, size.bmHeight, dc.Get(), 0, 0, SRCCOPY);
  SelectObject(dc.Get(), previous);
}

// A strip picture with its text, copied onto the canvas.
void DrawStrip(HDC canvas, WORD strip, const std::u16string& text, int fontHeight, bool centred, DWORD localeId,
               Point at) {
  GdiObject picture = LoadLcdPicture(strip);
  if (!picture) return;
  // DrawLcdText releases the strip from its own device context before it returns; otherwise
  // CopyOnto could not select it.
  DrawLcdText(picture.Get(), fontHeight, text, centred, localeId);
  CopyOnto(canvas, picture.Get(), at);
}

// The application a link sends to: the text between its last "{" and its final character.
std::u16string LinkText(const std::u16string& link) {
  // "Mail{App}" gives "App". A link that ends in its brace gives an empty text, and one without a
  // brace gives "?".
  const size_t brace = link.rfind(u'{');
  if (brace == std::u16string::npos) return u"?";
  const size_t begin = brace + 1;
  if (link.size() < begin + 1) return {};
  return link.substr(begin, link.size() - 1 - begin);
}

// The defaults stand when the profile names no scan configuration or its key cannot be opened; the
// summary then shows "Ready" and 300.
struct ScanSettings {
  int mode = 0;
  DWORD resolution = kDefaultResolution;
  LONG pageWidth = 0;
  LONG pageHeight = 0;
  bool autoSize = false;
  std::u16string name = u"Ready";
};

bool LucettaInstalled() {
  std::u16string folder;
  if (!GetCommonFilesX86Folder(folder)) return false;
  // Tests only that the file exists, not that it can be loaded.
  return GetFileAttributesW((folder + u"Lucetta.dll").c_str()) != INVALID_FILE_ATTRIBUTES;
}

// One profile's screen drawn onto the canvas and sent; answers its summary text.
std::u16string RenderProfile(const RegKey& profile, const std::u16string& subkey, const std::u16string& name,
                             const std::u16string& sid, const std::u16string& friendlyName, DWORD localeId,
                             const DisplayLanguage& language, const LcdScreenSink& send) {
  const int leftFontHeight = localeId == kChineseSimplifiedLocale ? 12 : 14;
  GdiObject canvasPicture = LoadLcdPicture(kLcdCanvasPicture);
  MemoryDC canvas;
  HGDIOBJ previous = canvasPicture && canvas ? SelectObject(canvas.Get(), canvasPicture.Get()) : nullptr;
  // A null dc turns off all drawing below, while the registry is still read and the summary still
  // built.
  HDC dc = previous ? canvas.Get() : nullptr;

  if (dc) DrawStrip(dc, kLcdProfileNameStrip, name, kNameFontHeight, true, localeId, kNameAt);

  // Without a transfer value the summary says BMP but no format icon or name is drawn; an unknown
  // value draws the BMP ones.
  LcdOutputFormat format = kBitmapFormat;
  if (auto transfer = ReadDword(profile, names::kProfileTransfer)) {
    format = LcdOutputFormatOf(*transfer);
    if (dc) {
      GdiObject icon = LoadLcdPicture(format.icon);
      CopyOnto(dc, static_cast<HBITMAP>(icon.Get()), kFormatIconAt);
      DrawStrip(dc, kLcdFormatShortNameStrip, format.text, kFormatFontHeight, true, localeId, kFormatNameAt);
    }
  }

  std::u16string linkText = u"Unknown";
  if (auto link = ReadText(profile, names::kProfileLink)) {
    // The icon is looked up by the whole link text, whereas the summary shows only the part
    // LinkText cuts out.
    GdiObject icon = LoadLinkIcons(ToAnsi(*link));
    if (dc && icon) CopyOnto(dc, static_cast<HBITMAP>(icon.Get()), kLinkIconAt);
    linkText = LinkText(*link);
  }

  ScanSettings scan;
  if (auto scanConfig = ReadText(profile, names::kProfileScanConfig)) {
    RegKey settings;
    if (settings.Open(HKEY_USERS, names::ScanProfileKey(sid, friendlyName, *scanConfig), KEY_READ) == ERROR_SUCCESS) {
      const auto dataType = ReadDword(settings, names::kScanDataType);
      // Data type 2 gives grey and 4 gives colour; any other or missing value gives black and
      // white.
      scan.mode = dataType == 2u ? 1 : dataType == 4u ? 2 : 0;
      scan.resolution = ReadDword(settings, names::kScanXResolution).value_or(0);
      scan.pageHeight = static_cast<LONG>(ReadDword(settings, names::kScanPageHeight).value_or(0));
      scan.pageWidth = static_cast<LONG>(ReadDword(settings, names::kScanPageWidth).value_or(0));
      // Once the key is open, a missing value has replaced the default with 0, so 300 is put back
      // here for both the strip and the summary.
      if (scan.resolution == 0) scan.resolution = kDefaultResolution;
      if (dc)
        DrawStrip(dc, kLcdResolutionStrip, FormatStringC(u"%d DPI", static_cast<int>(scan.resolution)), leftFontHeight,
                  false, localeId, kResolutionAt);
      // Has to follow the data type, because automatic colour detection replaces the mode chosen
      // there. Automatic cropping makes the paper name below ignore the page width and height.
      if (LucettaInstalled()) {
        if (auto lucetta = ReadText(settings, names::kScanLucettaConfig)) {
          if (lucetta->find(u"AutoColorDetect=1") != std::u16string::npos) scan.mode = 3;
          scan.autoSize = lucetta->find(u"AutoCrop=1") != std::u16string::npos;
        }
      }
      if (auto scanName = ReadText(settings, names::kScanName)) scan.name = *scanName;
    }
  }

  const std::u16string modeName(DisplayModeName(language.row, scan.mode));
  if (dc) DrawStrip(dc, kLcdModeStrip, modeName, leftFontHeight, false, localeId, kModeAt);
  const std::u16string paper(scan.autoSize ? AutoPaperSizeName(language.row)
                                           : PaperSizeName(scan.pageWidth, scan.pageHeight, language.row));
  if (dc) DrawStrip(dc, kLcdPaperStrip, paper, leftFontHeight, false, localeId, kPaperAt);

  if (dc) {
    // GetDIBits needs a bitmap that is in no device context, so drawing ends here and the pixels
    // are read through a second one.
    SelectObject(dc, previous);
    const BITMAPINFO info = CreateBitmapInfo(canvasPicture.Get());
    std::vector<BYTE> image;
    MemoryDC reader;
    if (reader && BitmapToBmpBytes(&image, info, canvasPicture.Get(), reader.Get()))
      send(subkey + FormatStringC(u"N%d", kScreenUnits), image);
  }

  // The plain layout leaves out the \b codes but keeps \c and \r. In the styled layout they come
  // in pairs: one around the profile name, one from the link text to the scan name.
  const bool plain = language.plainText;
  std::u16string summary = plain ? u"\\c" : u"\\c\\b";
  // The cut to 255 characters comes before the doubling, so a doubled pair is not split; a name
  // full of backslashes can still take 510.
  summary += DoubleBackslashes(std::u16string_view(name).substr(0, kSummaryNameChars));
  summary += plain ? u"\\r" : u"\\b\\r";
  summary += format.text;
  summary += plain ? u"\\r\n\\c " : u"\\r\n\\c\\b ";
  summary += linkText + u"\n";
  summary += u" " + DoubleBackslashes(scan.name);
  summary += plain ? u"\n -" : u"\\b\n -";
  summary += modeName + FormatStringC(u" %d", static_cast<int>(scan.resolution)) +
             std::u16string(DisplayResolutionUnit(language.row));
  summary += u"\n -";
  summary += paper;
  return summary;
}

}  // namespace

LcdOutputFormat LcdOutputFormatOf(DWORD transfer) {
  // Bits above the low 20 are ignored: 0x110008 is masked to 0x10008 and gives PDF.
  const DWORD masked = transfer & kTransferMask;
  for (const auto& entry : kFormats)
    if (entry.transfer == masked) return entry.format;
  return kBitmapFormat;
}

GdiObject LoadLcdPicture(WORD id) {
  // Each call loads a new bitmap, so text drawn onto a strip does not show up in the next use of
  // the same id.
  return GdiObject(LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id)));
}

void DrawLcdText(HBITMAP picture, int fontHeight, const std::u16string& text, bool centred, DWORD localeId) {
  BITMAP size{};
  if (picture == nullptr || GetObjectW(picture, sizeof size, &size) != sizeof size) return;
  MemoryDC dc;
  if (!dc) return;
  HGDIOBJ previousBitmap = SelectObject(dc.Get(), picture);
  if (previousBitmap == nullptr) return;
  GdiObject font(CreateFontW(fontHeight, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                             localeId == kChineseSimplifiedLocale ? u"simsun" : u"Arial"));
  // If the font cannot be created, the text is drawn in the device context's default font.
  HGDIOBJ previousFont = font ? SelectObject(dc.Get(), font.Get()) : nullptr;
  SIZE extent{};
  const int count = static_cast<int>(text.size());
  if (GetTextExtentPoint32W(dc.Get(), text.c_str(), count, &extent)) {
    // On a strip 60 wide, text 24 wide starts at 30 - 12 = 18. Text 100 wide starts at -20, so it
    // loses both ends.
    const int x = centred ? size.bmWidth / 2 - extent.cx / 2 : 1;
    const int y = size.bmHeight / 2 - extent.cy / 2;
    SetTextColor(dc.Get(), RGB(0, 0, 0));
    TextOutW(dc.Get(), x, y, text.c_str(), count);
  }
  // The font must leave the device context before it is deleted, as GDI does not delete a selected
  // object.
  if (previousFont) SelectObject(dc.Get(), previousFont);
  SelectObject(dc.Get(), previousBitmap);
}

std::u16string SendDefaultLcdScreen(const LcdScreenSink& send) {
  GdiObject picture = LoadLcdPicture(kLcdDefaultPicture);
  std::vector<BYTE> image;
  MemoryDC dc;
  if (picture && dc && BitmapToBmpBytes(&image, CreateBitmapInfo(picture.Get()), picture.Get(), dc.Get())) {
    for (int screen = kFirstScreen; screen <= kLastScreen; ++screen) {
      // The sink takes the image by non-const reference and may change it, so each screen gets its
      // own copy.
      std::vector<BYTE> copy = image;
      send(FormatStringC(u"F%dN%d", screen, kScreenUnits), copy);
    }
  }
  // Returned even when the picture could not be loaded and nothing was sent.
  return kLcdDefaultMarker;
}

std::u16string BuildLcdProfileScreens(const std::u16string& friendlyName, const LcdScreenSink& send,
                                      DWORD* localeId) {
  std::u16string summary;
  *localeId = 0;
  const std::u16string sid = GetConsoleUserSid();
  if (sid.empty()) return summary;
  *localeId = UserLocale(sid);
  // Must exist before the first text is drawn and outlive the loop, so it is a local of this
  // function rather than of RenderProfile.
  PrivateFonts fonts(*localeId);
  const DisplayLanguage language = DisplayLanguageOf(*localeId);

  RegKey profiles;
  if (profiles.Open(HKEY_USERS, names::EventProfilesKey(sid, friendlyName), KEY_READ) != ERROR_SUCCESS)
    return summary;
  for (DWORD index = 0; index < static_cast<DWORD>(names::kMaxEventProfiles); ++index) {
    char16_t subkey[kSubkeyChars] = {};
    // RegEnumKeyExW overwrites this with the length of the name, so it is set again on each pass.
    // Key names have at most 255 characters, which fit with their terminator.
    DWORD chars = kSubkeyChars;
    if (RegEnumKeyExW(profiles.get(), index, subkey, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    // The subkey names the function number whose screen the profile is; a number the display has no
    // screen for would land on another one's.
    const std::u16string screen = std::u16string(subkey, chars);
    const auto number = display_screen::Parse(screen.c_str());
    if (!number || !display_screen::IsDisplayBlock(number->block)) continue;
    RegKey profile;
    if (profile.Open(profiles.get(), screen, KEY_READ) != ERROR_SUCCESS) continue;
    auto name = ReadText(profile, names::kProfileName);
    if (!name) continue;
    // Overwritten by each rendered profile; a later one that is skipped leaves the earlier summary
    // in place.
    summary = RenderProfile(profile, screen, *name, sid, friendlyName, *localeId, language, send);
  }
  return summary;
}
