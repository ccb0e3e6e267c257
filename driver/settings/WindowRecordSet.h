// One record set of the settings object: everything the engine needs to scan from one document
// source, computed from the current settings.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base.h"

constexpr std::size_t kWindowDescriptorSize = 147;  // the descriptor after the 8-byte record header
constexpr std::size_t kGammaAreaSize = 512;         // one channel
constexpr std::size_t kGammaBufferSize = 3 * kGammaAreaSize;  // red, green, blue in turn
constexpr std::size_t kMatrixSize = 18;             // nine 16-bit values in host order

// The colour matrix as the engine takes it.
struct ColorMatrix {
  platform::BYTE bytes[kMatrixSize] = {};
};

struct WindowRecordSet {
  platform::BYTE Descriptor[kWindowDescriptorSize] = {};
  platform::BYTE Gamma[kGammaBufferSize] = {};
  platform::BYTE Matrix[kMatrixSize] = {};
  std::u16string ID;
  platform::LONG TopMargin = 0;  // 1/600 inch
  platform::LONG BottomMargin = 0;
};
