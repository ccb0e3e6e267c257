// The USB identity of the model's scanner.
#pragma once

#include "platform/base.h"

constexpr platform::DWORD TT35_VENDOR_ID = 0x1E7A;
constexpr platform::DWORD TT35_PRODUCT_ID = 0x0351;
