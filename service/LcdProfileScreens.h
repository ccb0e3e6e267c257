// The scanner's display screens rendered from the scan-button application's event profiles of the
// console user: one 128 x 96 screen per profile (name, output format, receiving application, colour
// mode, resolution and paper size), or the default picture for all nine function numbers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/gdi.h"

// Bitmap resources of the service program.
inline constexpr platform::WORD kLcdCanvasPicture = 202;
inline constexpr platform::WORD kLcdResolutionStrip = 206;
inline constexpr platform::WORD kLcdFormatShortNameStrip = 213;
inline constexpr platform::WORD kLcdProfileNameStrip = 216;
inline constexpr platform::WORD kLcdModeStrip = 218;
inline constexpr platform::WORD kLcdPaperStrip = 220;
inline constexpr platform::WORD kLcdDefaultPicture = 221;

// What the display cache holds after the default screens were sent.
inline constexpr char16_t kLcdDefaultMarker[] = u"!@#$TWAIN$%^&*";

inline constexpr platform::DWORD kChineseSimplifiedLocale = 2052;

// Takes one screen image under its name ("F1N34" ...).
using LcdScreenSink = std::function<void(const std::u16string& name, std::vector<platform::BYTE>& image)>;

// The format text and icon picture of a profile's "Transfer" value ("BMP" and 208 for other values).
struct LcdOutputFormat {
  const char16_t* text;
  platform::WORD icon;
};
LcdOutputFormat LcdOutputFormatOf(platform::DWORD transfer);

// Renders and sends one screen per event profile of the console user for the device of that
// friendly name; answers the summary text of the last profile rendered, empty when none was.
// *localeId receives the user's locale (0 when unknown).
std::u16string BuildLcdProfileScreens(const std::u16string& friendlyName, const LcdScreenSink& send,
                                      platform::DWORD* localeId);

// Sends the default picture as the screens of the function numbers 1 to 9; answers the default marker.
std::u16string SendDefaultLcdScreen(const LcdScreenSink& send);

// Draws a text in black on white onto a strip picture, centred or from x = 1, vertically centred.
void DrawLcdText(platform::HBITMAP picture, int fontHeight, const std::u16string& text, bool centred,
                 platform::DWORD localeId);

// The service program's picture of that id, or none.
platform::GdiObject LoadLcdPicture(platform::WORD id);
