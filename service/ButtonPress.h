// A press of the scanner's function buttons as the service's button thread hands it to the scan-button
// application: read from the driver's Buttons document, filtered by the "DisableButtons" mask and
// signalled through the application's named objects.
#pragma once

#include <string>

#include "platform/base.h"

struct ButtonPress {
  bool simplex = false;
  bool duplex = false;
  bool isLong = false;
  platform::DWORD function = 1;
};

// Bits of "DisableButtons".
inline constexpr platform::DWORD kDisableSimplex = 0x1;
inline constexpr platform::DWORD kDisableDuplex = 0x2;
inline constexpr platform::DWORD kDisableLongSimplex = 0x10000;
inline constexpr platform::DWORD kDisableLongDuplex = 0x20000;

// Fills the press from a Buttons document. The function number starts at 1. True when a press or
// a function number was recognised; a document that does not load answers false.
bool ParseButtonEventXml(const std::u16string& xml, ButtonPress* press);

// Clears the buttons the mask ignores.
void ApplyDisableButtons(platform::DWORD mask, ButtonPress* press);

// Signals a press of the simplex or duplex button to the application of the device's friendly name:
// the configure event for a long press, the channel semaphore drained and released by the function
// number, then the button's channel event. The channel event is set only when the semaphore
// opened; answers whether it was set. Missing objects drop the press silently.
bool HandOverButtonPress(const std::u16string& friendlyName, const ButtonPress& press);
