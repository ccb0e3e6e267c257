// The icon of the application a button profile sends to, from the button application's link cache.
#pragma once

#include <string_view>

#include "platform/gdi.h"

// A 32 x 32 bitmap (32 bits per pixel, rows bottom-up) with the icon of the link named `linkName`
// (in the ANSI code page) drawn on white; none for the internal link, when the console user's link
// cache cannot be read or holds no such link.
platform::GdiObject LoadLinkIcons(std::string_view linkName);
