// The values of one block's Result document, worked out from what the driver knows of the block and
// what was read of the current settings before anything is written: the same values then go into
// the template through the XML store, or into the text kept for the settings.
#pragma once

#include <array>
#include <bitset>
#include <string>
#include <string_view>
#include <utility>

#include "WindowRecords.h"
#include "platform/base.h"
#include "tt35sdk/ResultElements.h"

struct MetadataInputs;

// What a block's document takes of the current settings of its side: the same for every block
// while the settings, the document source and the side stay.
struct SettingsValues {
  std::u16string documentSource, imageSource, stream;
  std::u16string backImageSource, backStream;  // of an interleaved block
  std::u16string pixels, interleave, lineOrder, pixelOrder, pixelGender, bitOrder;
  platform::LONG alignment = 1, bitsPerPixel = 0, frameLeft = 0, frameTop = 0;
  bool gammaApplied = false;
};

// What the driver knows of one block.
struct BlockFacts {
  const WindowDescription& window;
  platform::DWORD lines;
  platform::ULONGLONG bytes;
  bool endOfImage;
  platform::DWORD engineWidth, engineLength;
  bool blank;
  platform::DWORD jpegBlockCount;
  bool interleaved;
  platform::LPCWSTR sourceId;  // the document source
  platform::DWORD bytesPerLine;  // the driver object's, before the block (BlockBytesPerLine)
  const MetadataInputs& in;
};

// The text of each element the block writes; an element without one keeps the template's.
class ResultValues {
 public:
  void SetText(resultelements::Id id, std::u16string text) {
    m_text[id] = std::move(text);
    m_has.set(id);
    m_number.reset(id);
  }
  void SetNumber(resultelements::Id id, platform::ULONGLONG value);

  bool Has(resultelements::Id id) const { return m_has.test(id); }
  // Written as a number (a failed write names it so).
  bool IsNumber(resultelements::Id id) const { return m_number.test(id); }
  const std::u16string& Text(resultelements::Id id) const { return m_text[id]; }

 private:
  std::array<std::u16string, resultelements::kElementCount> m_text;
  std::bitset<resultelements::kElementCount> m_has, m_number;
};

// The window scans both sides of the page.
bool ScansBothSides(const WindowDescription& window);

// The block's bytes per line: at the end of an automatic-size image, those of the engine's width.
platform::DWORD BlockBytesPerLine(const WindowDescription& window, bool endOfImage, platform::DWORD engineWidth,
                                  platform::DWORD bytesPerLine);

// Every value the block writes. The settings' bit depth is positive.
ResultValues ComputeResultValues(const BlockFacts& block, const SettingsValues& settings);
