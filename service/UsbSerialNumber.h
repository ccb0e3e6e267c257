// The scanner's USB serial number, read from its device descriptor's serial-number string through the
// host-controller and hub query interface.
#pragma once

#include <string>

#include "platform/base.h"

// Walks the host controllers "\\.\HCD0" to "\\.\HCD9", their root hubs and every hub below them, and
// answers the serial-number string of the device with the given ids whose driver key name equals
// driverKeyName (without regard to case); empty when no such device answers one. Each call keeps its
// own walk state, so concurrent walks do not disturb each other.
std::u16string FindUsbSerialNumber(platform::USHORT vendorId, platform::USHORT productId,
                                   const std::u16string& driverKeyName);
